#!/usr/bin/env node
// Differential test of our version parser and precedence order against npm's
// `semver` package (Debian's node-semver).
//
// usage: node semver_differential.js <semver_probe> [semver package dir]
//
// A seeded generator makes version strings and pairs; the probe answers with
// our parse and compare results; npm semver gives its own. Where the two are
// meant to differ, this script states the product's rule and checks it:
//
// 1. Build metadata. semver.org (and npm's compare) ignore build metadata for
//    precedence. Our updater deliberately orders by it once everything else
//    is equal: a version without build metadata ranks below one with it, and
//    build identifiers are compared in turn (numeric by value and below
//    alphanumeric ones, alphanumeric in ASCII order, a shorter prefix list
//    lower; equal values spelt with more leading zeros rank higher). So
//    0.4.9+1 is newer than 0.4.9. For pairs npm calls equal but whose build
//    parts differ, we check our answer against buildOrder() below.
// 2. A leading "v". npm's valid() accepts one leading "v" itself; our parser
//    accepts none, and release versions go through strip_leading_v first,
//    which removes any number of lowercase "v"s. So for a string with a
//    leading "v" our plain parse must fail, and parsing the stripped string
//    must agree with npm on the stripped string.
// 3. Range of numbers. npm refuses major/minor/patch above 2^53 - 1 (the
//    largest exact JavaScript number); we take anything up to 2^64 - 1.
//    Strings longer than 256 characters are refused by npm only.
'use strict';

const { spawnSync } = require('child_process');
const path = require('path');

const probe = process.argv[2];
const semverDir = process.argv[3] || '/usr/share/nodejs/semver';
if (!probe) {
  console.error('usage: semver_differential.js <semver_probe> [semver package dir]');
  process.exit(2);
}
// The functions alone, so that the package's range support (and its extra
// dependencies) is not needed.
const semverCompare = require(path.join(semverDir, 'functions/compare'));
const semverValid = require(path.join(semverDir, 'functions/valid'));
const { re, t } = require(path.join(semverDir, 'internal/re'));

// ---- deterministic generator -------------------------------------------

let seed = 0x5eed1234;
function random() {  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let x = seed;
  x = Math.imul(x ^ (x >>> 15), x | 1);
  x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
  return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

const SAFE_NUMBERS = ['0', '1', '2', '3', '9', '10', '11', '42', '100', '4294967296', '9007199254740990'];
const NUMBERS_ANY = SAFE_NUMBERS.concat(['00', '01', '007', '9007199254740991', '9007199254740992',
  '18446744073709551615', '18446744073709551616', '99999999999999999999']);
const ALPHA = ['a', 'b', 'A', 'Z', 'alpha', 'beta', 'rc', '-', '--', 'x-y', '0a', 'a0', 'a-', '1a', 'z9', 'beta2'];
const BAD_IDENTIFIERS = ['', 'a_b', 'é', 'a b', '!', 'a+b'];
const PREFIXES = ['v', 'vv', 'vvv', 'V', '=', ' ', 'v ', 'vV'];
const SUFFIXES = [' ', '.', '-', '+', '.0', 'x'];

function identifier(numbers, allowBad) {
  if (allowBad && chance(0.04)) return pick(BAD_IDENTIFIERS);
  return chance(0.45) ? pick(numbers) : pick(ALPHA);
}

function identifiers(numbers, allowBad) {
  const count = 1 + Math.floor(random() * 3);
  return Array.from({ length: count }, () => identifier(numbers, allowBad));
}

// A version made of the given number pools, as parts.
function parts(numbers, allowBad) {
  return {
    main: [pick(numbers), pick(numbers), pick(numbers)],
    pre: chance(0.5) ? identifiers(numbers, allowBad) : [],
    build: chance(0.5) ? identifiers(numbers.concat(['00', '01', '007']), allowBad) : [],
  };
}

function text(p) {
  let s = p.main.join('.');
  if (p.pre.length) s += '-' + p.pre.join('.');
  if (p.build.length) s += '+' + p.build.join('.');
  return s;
}

// Any string, valid or not.
function anyVersionString() {
  const p = parts(NUMBERS_ANY, true);
  if (chance(0.05)) p.main.pop();
  if (chance(0.02)) p.main.push(pick(SAFE_NUMBERS));
  let s = text(p);
  if (chance(0.02)) s += chance(0.5) ? '-' : '+';
  if (chance(0.12)) s = pick(PREFIXES) + s;
  if (chance(0.04)) s += pick(SUFFIXES);
  if (chance(0.01)) s = s.repeat(30);
  return s;
}

// A valid version inside npm's number range, and a neighbour of it that
// differs in one chosen part, so that many pairs tie on everything but
// their build or pre-release parts.
function neighbour(p) {
  const q = { main: p.main.slice(), pre: p.pre.slice(), build: p.build.slice() };
  const numbers = SAFE_NUMBERS.slice(0, 6);
  switch (Math.floor(random() * 6)) {
    case 0: q.main[Math.floor(random() * 3)] = pick(numbers); break;
    case 1: q.pre = chance(0.3) ? [] : identifiers(numbers, false); break;
    case 2: if (q.pre.length) q.pre[q.pre.length - 1] = identifier(numbers, false); break;
    case 3: q.build = chance(0.3) ? [] : identifiers(numbers.concat(['01', '001']), false); break;
    case 4: q.build.push(identifier(numbers, false)); break;
    default: if (q.build.length) q.build[0] = identifier(numbers.concat(['01']), false); break;
  }
  return q;
}

const strings = [];
for (let i = 0; i < 3000; ++i) strings.push(anyVersionString());
const pairs = [];
for (let i = 0; i < 4000; ++i) {
  const p = parts(SAFE_NUMBERS.slice(0, 6), false);
  pairs.push([text(p), text(chance(0.85) ? neighbour(p) : parts(SAFE_NUMBERS.slice(0, 6), false))]);
}

// ---- our answers ----------------------------------------------------------

const requests = strings.map((s) => `p\t${s}`).concat(pairs.map(([a, b]) => `c\t${a}\t${b}`));
const run = spawnSync(probe, [], { input: requests.join('\n') + '\n', encoding: 'utf8', maxBuffer: 64 << 20 });
if (run.error || run.status !== 0) {
  console.error('probe failed:', run.error || run.stderr);
  process.exit(1);
}
const answers = run.stdout.split('\n').filter((line) => line.length > 0);
if (answers.length !== requests.length) {
  console.error(`probe gave ${answers.length} answers to ${requests.length} requests`);
  process.exit(1);
}

// ---- the product's rules where they differ from npm -----------------------

const UINT64_MAX = (1n << 64n) - 1n;
const numeric = (id) => /^[0-9]+$/.test(id);
const sign = (x) => (x > 0) - (x < 0);

// Validity by our grammar, from npm's answer: npm's grammar, with npm's
// number-size and length limits replaced by 64-bit numbers.
function validForUs(s) {
  if (s.startsWith('v')) return false;
  if (semverValid(s, { loose: false }) !== null) return true;
  const m = s.match(re[t.FULL]);
  return m !== null && m.slice(1, 4).every((n) => BigInt(n) <= UINT64_MAX);
}

// What npm's valid() gives, with the build part our text carries cut off.
function withoutBuild(canonical) {
  const plus = canonical.indexOf('+');
  return plus < 0 ? canonical : canonical.slice(0, plus);
}

function buildIdentifierOrder(a, b) {
  const an = numeric(a);
  const bn = numeric(b);
  if (an && bn) {
    const byValue = BigInt(a) - BigInt(b);
    return byValue !== 0n ? (byValue > 0n ? 1 : -1) : sign(a.length - b.length);
  }
  if (an !== bn) return an ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Build parts in turn; none (and a shorter prefix list) ranks lower.
function buildOrder(a, b) {
  const x = a.includes('+') ? a.slice(a.indexOf('+') + 1).split('.') : [];
  const y = b.includes('+') ? b.slice(b.indexOf('+') + 1).split('.') : [];
  for (let i = 0; i < Math.min(x.length, y.length); ++i) {
    const c = buildIdentifierOrder(x[i], y[i]);
    if (c !== 0) return c;
  }
  return sign(x.length - y.length);
}

// ---- comparison -----------------------------------------------------------

const mismatches = [];
let checks = 0;
function check(ok, describeFailure) {
  ++checks;
  if (!ok) mismatches.push(describeFailure());
}
const counts = { valid: 0, invalid: 0, vPrefixed: 0, ordered: 0, equalByNpm: 0, orderedByBuild: 0 };

strings.forEach((s, i) => {
  const [, plain, stripped] = answers[i].split('\t');
  const stripV = s.replace(/^v+/, '');
  const expectPlain = validForUs(s);
  const expectStripped = validForUs(stripV);
  expectPlain ? ++counts.valid : ++counts.invalid;
  if (s.startsWith('v')) ++counts.vPrefixed;
  check(plain.startsWith('ok:') === expectPlain,
    () => `parse ${JSON.stringify(s)}: ours ${plain}, expected ${expectPlain ? 'valid' : 'invalid'}`);
  check(stripped.startsWith('ok:') === expectStripped,
    () => `parse(strip_leading_v(${JSON.stringify(s)})): ours ${stripped}, expected ${expectStripped ? 'valid' : 'invalid'}`);
  if (stripped.startsWith('ok:')) {
    const npm = semverValid(stripV, { loose: false });
    const ourText = stripped.slice(3);
    check(ourText === stripV, () => `text of ${JSON.stringify(s)}: ours ${ourText}, written ${stripV}`);
    if (npm !== null) check(withoutBuild(ourText) === npm, () => `text of ${JSON.stringify(s)}: ours ${ourText}, npm ${npm}`);
  }
});

pairs.forEach(([a, b], i) => {
  const ours = answers[strings.length + i].split('\t')[1];
  const npm = semverCompare(a, b, { loose: false });
  let expected = npm;
  if (npm === 0) {
    ++counts.equalByNpm;
    expected = buildOrder(a, b);
    if (expected !== 0) ++counts.orderedByBuild;
  } else {
    ++counts.ordered;
  }
  check(ours === String(expected), () => `compare ${a} ${b}: ours ${ours}, npm ${npm}, expected ${expected}`);
});

console.log(`strings: ${strings.length} (valid ${counts.valid}, invalid ${counts.invalid}, with leading v ${counts.vPrefixed})`);
console.log(`pairs: ${pairs.length} (ordered by npm ${counts.ordered}, equal by npm ${counts.equalByNpm}, ` +
  `of which ordered by build ${counts.orderedByBuild})`);
for (const m of mismatches.slice(0, 30)) console.log('MISMATCH ' + m);
console.log(`semver differential: ${checks} checks, ${mismatches.length} mismatches`);
process.exit(mismatches.length === 0 ? 0 : 1);
