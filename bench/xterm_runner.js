// The xterm.js reference of vt_bench: feeds one byte stream to xterm.js's headless terminal (the engine of
// the Electron clients) the way vt_bench feeds the other engines, and prints the best processor seconds.
//
//   node xterm_runner.js MODULES_DIR STREAM_FILE REPS
//
// MODULES_DIR holds node_modules/@xterm/headless (vt_bench installs it into the build folder). The stream
// is written in 64 KiB Uint8Array writes into an 80 x 24 terminal with 5000 lines of scrollback; one
// untimed pass fills the scrollback, then the best of REPS timed passes counts. A pass ends when xterm.js
// reports the last write parsed. Each pass counts the smaller of its wall time and its processor time
// (user + system of the process): both can only overstate the parsing, the first by the idle time of the
// yields between slices of a long write, the second by the work of node's helper threads (garbage
// collection, compilation), so the smaller is the fairer bound for xterm.js.
'use strict';
const fs = require('fs');
const path = require('path');

const [modulesDir, streamFile, repsText] = process.argv.slice(2);
const { Terminal } = require(path.join(modulesDir, 'node_modules', '@xterm', 'headless'));
const data = new Uint8Array(fs.readFileSync(streamFile));
const reps = Math.max(1, parseInt(repsText || '3', 10));
const chunk = 64 * 1024;

const term = new Terminal({ cols: 80, rows: 24, scrollback: 5000, allowProposedApi: true });

function feed() {
  return new Promise((resolve) => {
    for (let i = 0; i < data.length; i += chunk) term.write(data.subarray(i, Math.min(i + chunk, data.length)));
    term.write('', resolve);
  });
}

(async () => {
  await feed();
  let best = Infinity;
  for (let r = 0; r < reps; ++r) {
    const before = process.cpuUsage();
    const start = process.hrtime.bigint();
    await feed();
    const wall = Number(process.hrtime.bigint() - start) / 1e9;
    const used = process.cpuUsage(before);
    best = Math.min(best, wall, (used.user + used.system) / 1e6);
  }
  term.dispose();
  process.stdout.write(`${best}\n`);
})();
