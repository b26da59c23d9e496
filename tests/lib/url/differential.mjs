// Runs url_probe and Node's URL on the same corpus and lists every entry on
// which they differ. Exit status 0 when all agree, 1 otherwise.
// Usage: node differential.mjs PROBE CORPUS
import { execFileSync } from 'node:child_process';
import { isDeepStrictEqual } from 'node:util';
import { oracleLines } from './node_oracle.mjs';

const [probe, corpus] = process.argv.slice(2);
if (!probe || !corpus) {
  console.error('usage: node differential.mjs PROBE CORPUS');
  process.exit(2);
}

const ours = execFileSync(probe, [corpus], { encoding: 'utf8', maxBuffer: 64 << 20 })
  .split('\n')
  .filter((l) => l !== '')
  .map((l) => JSON.parse(l));
const node = oracleLines(corpus);

if (ours.length !== node.length) {
  console.error(`url_probe printed ${ours.length} entries, Node ${node.length}`);
  process.exit(1);
}

// The echoed input is only for reading; Node's copy is the reference.
const strip = ({ input, base, ...rest }) => rest;
let passed = 0;
let failed = 0;
for (let i = 0; i < node.length; i++) {
  const mine = strip(ours[i]);
  const theirs = strip(node[i]);
  if (isDeepStrictEqual(mine, theirs)) {
    passed++;
    continue;
  }
  failed++;
  const where = node[i].base === undefined || node[i].base === null ? '' : ` against ${JSON.stringify(node[i].base)}`;
  console.log(`MISMATCH ${JSON.stringify(node[i].input)}${where}`);
  for (const key of new Set([...Object.keys(mine), ...Object.keys(theirs)])) {
    if (!isDeepStrictEqual(mine[key], theirs[key])) {
      console.log(`  ${key}: ours ${JSON.stringify(mine[key])}, node ${JSON.stringify(theirs[key])}`);
    }
  }
}
console.log(`url differential: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
