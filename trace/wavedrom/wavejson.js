// Turns a traced run (the log that the tracing libgpio writes, and the
// waveform beside it) into WaveJSON for WaveDrom: one column per call, with
// the call, ports C and D as bytes, bits 0 and 7 of each, and ports A and B
// as read. The levels come from the waveform, the calls' names from the log.
//
//   node wavejson.js <trace log>  > run.json
'use strict';
const fs = require('fs');

const log = fs.readFileSync(process.argv[2], 'utf8');
const text = fs.readFileSync(process.argv[2] + '.vcd', 'utf8');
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
const labels = log.split('\n').filter((line) => /^ *\d+ GPIO_/.test(line)).map(label);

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
  signal: [calls, {}, bus('C'), wire('C0'), wire('C7'), {}, bus('D'), wire('D0'), wire('D7'), {}, bus('A'), bus('B')],
  head: { text: 'gpio-exerciser on the simulated board, traced' },
  foot: { text: 'one column per call; ports as the library wrote or read them' },
  config: { hscale: 2 },
};
process.stdout.write(JSON.stringify(diagram, null, 1) + '\n');
