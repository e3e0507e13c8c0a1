// The reference of the end-to-end benchmark: Node's WHATWG URL reader over
// the lines of a file, as a program from its start to its end. Prints how
// many lines it read as URLs.
'use strict';
const fs = require('fs');

const text = fs.readFileSync(process.argv[2], 'utf8');
let parsed = 0;
for (const line of text.split('\n')) {
  const link = line.trim();
  if (link === '') continue;
  try {
    new URL(link);
    parsed += 1;
  } catch {
    // Not a URL: counted out, as the import drops it.
  }
}
process.stdout.write(`${parsed}\n`);
