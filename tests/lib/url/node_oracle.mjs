// Prints, for every corpus entry, what Node's URL and URLSearchParams make
// of it, one JSON line each, in the same shape as url_probe.
// Usage: node node_oracle.mjs CORPUS
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

// "\xHH" is the byte HH; other backslashes are literal. Lines are bytes
// read as UTF-8 (invalid sequences become U+FFFD).
function unescape(latin1) {
  const bytes = latin1.replace(/\\x([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  return Buffer.from(bytes, 'latin1').toString('utf8');
}

// The corpus entries: { section: 'url', input, base } or { section: 'form', input }.
export function readCorpus(path) {
  const entries = [];
  let section = 'url';
  for (const raw of readFileSync(path, 'latin1').split('\n')) {
    if (raw === '') continue;
    if (raw.startsWith('@@')) {
      if (raw === '@@ url' || raw === '@@ form') section = raw.slice(3);
      continue;
    }
    if (section === 'form') {
      entries.push({ section, input: unescape(raw) });
    } else {
      const tab = raw.indexOf('\t');
      const input = unescape(tab < 0 ? raw : raw.slice(0, tab));
      const base = tab < 0 ? null : unescape(raw.slice(tab + 1));
      entries.push({ section, input, base });
    }
  }
  return entries;
}

function describeUrl(input, base) {
  const line = { input, base };
  let u;
  try {
    u = base === null ? new URL(input) : new URL(input, base);
  } catch {
    line.failure = true;
    return line;
  }
  for (const key of ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search',
    'hash', 'origin']) {
    line[key] = u[key];
  }
  return line;
}

function describeForm(input) {
  // A leading '&' adds only an empty piece, which the reader skips; it keeps
  // the constructor from dropping a leading '?' that belongs to the input.
  const params = new URLSearchParams('&' + input);
  return { input, pairs: [...params], serialized: params.toString() };
}

export function oracleLines(corpusPath) {
  return readCorpus(corpusPath).map((e) => (e.section === 'form' ? describeForm(e.input) : describeUrl(e.input, e.base)));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  if (process.argv.length !== 3) {
    console.error('usage: node node_oracle.mjs CORPUS');
    process.exit(2);
  }
  for (const line of oracleLines(process.argv[2])) console.log(JSON.stringify(line));
}
