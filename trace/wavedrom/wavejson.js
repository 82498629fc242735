// Turns a traced run (the log that the tracing libgpio writes, and the
// waveform beside it) into WaveJSON for WaveDrom: one column per call, with
// the call, each port the run wrote as a byte with the bits its bit calls
// named, then each port it only read. The levels come from the waveform,
// the calls' names from the log.
//
//   node wavejson.js [--title TEXT] <trace log>  > run.json
'use strict';
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
let title;
if (args[0] === '--title') {
  title = args[1];
  args.splice(0, 2);
}
const logName = args[0];
if (title === undefined) title = 'gpio trace: ' + path.basename(logName);

const log = fs.readFileSync(logName, 'utf8');
const text = fs.readFileSync(logName + '.vcd', 'utf8');
const names = {}; // id -> signal name
const levels = {}; // signal name -> '0', '1' or 'x'
const columns = [];
let rising = [];

function snapshot() {
  for (const marker of rising) columns.push({ call: marker, levels: { ...levels } });
  rising = [];
}

for (const line of text.split('\n')) {
  let m = line.match(/^\$var wire 1 (\S+) (\S+) \$end$/);
  if (m) {
    names[m[1]] = m[2];
    continue;
  }
  if (line.startsWith('#')) {
    snapshot();
    continue;
  }
  m = line.match(/^([01xX])(\S+)$/);
  if (m && names[m[2]] !== undefined) {
    const name = names[m[2]];
    const was = levels[name];
    levels[name] = m[1].toLowerCase();
    if (/^[A-Z][a-z]/.test(name) && was === '0' && m[1] === '1') rising.push(name);
  }
}
snapshot();

// A short name for each call of the log, in order.
function label(line) {
  const m = line.match(/GPIO_(\w+)(.*) -> (\d+)/);
  if (!m) return '?';
  const arg = (name) => (m[2].match(new RegExp(name + "=(?:'(.)'|(\\S+))")) || []).slice(1).find((v) => v);
  switch (m[1]) {
    case 'ScanInterface': return 'scan';
    case 'OpenInterface': return 'open ' + arg('index');
    case 'Output': return arg('port') + ' = ' + arg('value').replace(/^0x/, '');
    case 'BitSet': return 'set ' + arg('port') + arg('bit');
    case 'BitReset': return 'clr ' + arg('port') + arg('bit');
    case 'Input': return 'read ' + arg('port');
    case 'BitTest': return 'test ' + arg('port') + arg('bit');
    case 'CloseInterface': return 'close';
    default: return m[1];
  }
}
// Only the eight calls have a marker in the waveform.
const eight = /^ *\d+ GPIO_(ScanInterface|OpenInterface|Output|BitSet|BitReset|Input|BitTest|CloseInterface) /;
const records = log.split('\n').filter((line) => eight.test(line));
const labels = records.map(label);

// The ports the run wrote, each with the bits its bit calls named, and the
// ports it only read, each group in letter order.
const written = {};
const read = new Set();
for (const line of records) {
  const m = line.match(/GPIO_(\w+) .*port='([A-D])'(?: bit=(\d))?/);
  if (!m) continue;
  if (m[1] === 'Output' || m[1] === 'BitSet' || m[1] === 'BitReset') {
    written[m[2]] = written[m[2]] || new Set();
    if (m[3] !== undefined) written[m[2]].add(Number(m[3]));
  } else {
    read.add(m[2]);
  }
}

function byte(levelsAt, port) {
  let value = 0;
  for (let bit = 0; bit < 8; ++bit) {
    const level = levelsAt[port + bit];
    if (level !== '0' && level !== '1') return null;
    if (level === '1') value |= 1 << bit;
  }
  return value.toString(16).padStart(2, '0');
}

// A bus lane: '=' with a label where the byte changes, '.' where it stays.
function bus(port) {
  let wave = '';
  const data = [];
  let last;
  for (const column of columns) {
    const value = byte(column.levels, port);
    if (value === last) wave += '.';
    else if (value === null) wave += 'x';
    else {
      wave += '=';
      data.push(value);
    }
    last = value;
  }
  return { name: 'port ' + port, wave, data };
}

function wire(name) {
  let wave = '';
  let last;
  for (const column of columns) {
    const level = column.levels[name];
    wave += level === last ? '.' : level;
    last = level;
  }
  return { name, wave };
}

const calls = { name: 'call', wave: '='.repeat(columns.length), data: columns.map((c, i) => labels[i] || c.call) };
const diagram = {
  signal: [calls],
  head: { text: title },
  foot: { text: 'one column per call; ports as the library wrote or read them' },
  config: { hscale: 2 },
};
for (const port of Object.keys(written).sort()) {
  diagram.signal.push({}, bus(port));
  for (const bit of [...written[port]].sort()) diagram.signal.push(wire(port + bit));
}
const onlyRead = [...read].filter((port) => !(port in written)).sort();
if (onlyRead.length > 0) diagram.signal.push({}, ...onlyRead.map(bus));
process.stdout.write(JSON.stringify(diagram, null, 1) + '\n');
