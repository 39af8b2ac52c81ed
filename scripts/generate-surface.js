#!/usr/bin/env node
'use strict';
// Writes what the package declares and documents about each operation from
// the engine's operation table (build/operations.json, written by the build):
// the declarations of the native and the parsed functions and the request
// method map in index.d.ts, and the operation tables of docs/api.md. Each goes
// between the marker lines of a generated region; everything outside the
// regions (the records, the prose) is written by hand.
//
//   node scripts/generate-surface.js           rewrite the regions
//   node scripts/generate-surface.js --check   exit 1 when a checked-in region is stale
//
// A row's doc text is the comment of both its native and its parsed
// declaration, so that the two never drift apart.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

function readTable(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// ---- Types ------------------------------------------------------------------

const PLAIN = {
  json: 'string',
  string: 'string',
  'string?': 'string | null',
  'string[]': 'string[]',
  count: 'number',
  nothing: 'void',
};

function plainResult(op) {
  const type = PLAIN[op.result];
  if (type === undefined) throw new Error(`${op.name}: unknown result kind ${op.result}`);
  return type;
}

function parsedResult(op) {
  return op.result === 'json' ? op.answer : plainResult(op);
}

const returns = (op, type) => (op.mode === 'sync' ? type : `Promise<${type}>`);

// An argument may be left out when it and every argument after it may; an
// optional one before a required one takes undefined instead.
function parameterList(args, optionalAt, typeOf) {
  const optional = args.map((a, i) => optionalAt(a, i));
  return args.map((arg, i) => {
    const trailing = optional.slice(i).every(Boolean);
    const type = typeOf(arg);
    if (!optional[i]) return `${arg.name}: ${type}`;
    return trailing ? `${arg.name}?: ${type}` : `${arg.name}: ${type} | undefined`;
  });
}

// The native function takes JSON text as a string; an optional native
// argument is one the host reads as absent when undefined or null.
function nativeParameters(op) {
  const list = parameterList(op.args, (a) => a.type.endsWith('?'), (a) => (a.type === 'json' ? 'string' : a.declared));
  if (op.mode === 'async') list.push('signal?: CancelSignal');
  return list.join(', ');
}

function parsedParameters(op) {
  return parameterList(op.args, (a) => a.optional, (a) => a.declared).join(', ');
}

function comment(indent, lines) {
  const text = lines.filter(Boolean).join(' ');
  return text ? `${indent}/** ${text} */\n` : '';
}

function jsonNotes(op) {
  const notes = [];
  if (op.result === 'json') notes.push(`Answers the JSON text of \`${op.answer}\`.`);
  for (const arg of op.args) {
    if (arg.type === 'json') notes.push(`\`${arg.name}\` is the JSON text of \`${arg.declared}\`.`);
  }
  return notes.join(' ');
}

// ---- Regions of index.d.ts -------------------------------------------------------

function nativeDeclarations(table) {
  return table
    .filter((op) => op.exported)
    .map((op) =>
      comment('', [op.doc, jsonNotes(op)]) +
      `export function ${op.name}(${nativeParameters(op)}): ${returns(op, plainResult(op))};\n`)
    .join('\n');
}

// `request` (errors answered as values) has a parsed form of its own, written by hand.
function parsedDeclarations(table) {
  const body = table
    .filter((op) => op.exported && !op.errorsAsValues)
    .map((op) => comment('  ', [op.doc]) + `  ${op.name}(${parsedParameters(op)}): ${returns(op, parsedResult(op))};\n`)
    .join('');
  return `export interface ParsedFunctions {\n${body}}\n`;
}

function requestMap(table) {
  const methods = table.filter((op) => op.method);
  const body = methods
    .map((op) => `  ${op.name}: { params: ${op.paramsType ?? 'null'}; result: ${parsedResult(op)} };\n`)
    .join('');
  return (
    '/**\n' +
    ` * The ${methods.length} request methods: each one's parameter record (\`null\` when it takes\n` +
    ' * none) and its answer. Answers of `request` order object members by name.\n' +
    ' */\n' +
    `export interface RequestMethods {\n${body}}\n`
  );
}

// ---- Regions of docs/api.md --------------------------------------------------------

const cell = (text) => String(text).replace(/\|/g, '\\|');

function functionTable(table) {
  const rows = table
    .filter((op) => op.exported)
    .map((op) => {
      const args = op.args.map((a) => a.name).join(', ');
      const json = op.args.filter((a) => a.type === 'json').map((a) => ` Native \`${a.name}\`: JSON text of \`${a.declared}\`.`);
      const how = op.mode === 'sync' ? 'sync' : op.cost;
      return `| \`${op.name}(${args})\` | \`${cell(parsedResult(op))}\` | ${how} | ${cell(op.doc + json.join(''))} |`;
    });
  return ['| Function | Parsed answer | Call | What |', '|---|---|---|---|', ...rows].join('\n') + '\n';
}

function methodTable(table) {
  const rows = table
    .filter((op) => op.method)
    .map((op) => {
      const params = op.paramsType ?? '—';
      return `| \`${op.name}\` | ${params === '—' ? params : `\`${params}\``} | \`${cell(parsedResult(op))}\` | ${op.cost} |`;
    });
  return ['| Method | Params | Answer | Cost |', '|---|---|---|---|', ...rows].join('\n') + '\n';
}

// ---- Regions -------------------------------------------------------------------

const REGIONS = [
  { file: 'index.d.ts', id: 'native functions', make: nativeDeclarations, style: 'ts' },
  { file: 'index.d.ts', id: 'parsed functions', make: parsedDeclarations, style: 'ts' },
  { file: 'index.d.ts', id: 'request methods', make: requestMap, style: 'ts' },
  { file: 'docs/api.md', id: 'function table', make: functionTable, style: 'md' },
  { file: 'docs/api.md', id: 'method table', make: methodTable, style: 'md' },
];

function markers(region) {
  const what = `generated by scripts/generate-surface.js from the operation table: ${region.id}`;
  return region.style === 'ts'
    ? [`// <${what}>\n`, `// </generated: ${region.id}>\n`]
    : [`<!-- <${what}> -->\n`, `<!-- </generated: ${region.id}> -->\n`];
}

function fill(source, region, table, file) {
  const [open, close] = markers(region);
  const start = source.indexOf(open);
  const end = source.indexOf(close);
  if (start < 0 || end < start) throw new Error(`${file}: the markers of the region "${region.id}" are missing`);
  return source.slice(0, start + open.length) + region.make(table) + source.slice(end);
}

/** The generated files' contents from the table: Map(file -> text). */
function generate(table, root = ROOT) {
  const out = new Map();
  for (const region of REGIONS) {
    const file = path.join(root, region.file);
    const source = out.has(file) ? out.get(file) : fs.readFileSync(file, 'utf8');
    out.set(file, fill(source, region, table, region.file));
  }
  return out;
}

/** The files whose checked-in text differs from what the table generates. */
function stale(table, root = ROOT) {
  return [...generate(table, root)].filter(([file, text]) => fs.readFileSync(file, 'utf8') !== text).map(([f]) => f);
}

function main(argv) {
  const check = argv.includes('--check');
  const table = readTable(path.join(ROOT, 'build', 'operations.json'));
  if (check) {
    const files = stale(table);
    for (const file of files) console.error(`${path.relative(ROOT, file)} is stale: run node scripts/generate-surface.js`);
    return files.length === 0 ? 0 : 1;
  }
  for (const [file, text] of generate(table)) {
    if (fs.readFileSync(file, 'utf8') !== text) fs.writeFileSync(file, text);
  }
  return 0;
}

if (require.main === module) process.exitCode = main(process.argv.slice(2));

module.exports = { generate, stale };
