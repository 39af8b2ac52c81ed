'use strict';
// The request methods and their parameters, for --help. They come from the
// operation table that the build writes to build/operations.json, with the
// more precise types of the package's declarations where those know a
// member; without that file the declarations' method map alone serves, so
// the list is never written out a second time by hand.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

function fromOperationTable() {
  let table;
  try {
    table = JSON.parse(fs.readFileSync(path.join(ROOT, 'build', 'operations.json'), 'utf8'));
  } catch {
    return null;
  }
  if (!Array.isArray(table)) return null;
  return table
    .filter((op) => op && op.method && typeof op.name === 'string')
    .map((op) => ({
      name: op.name,
      params: (Array.isArray(op.params) ? op.params : []).map((p) => ({ name: String(p.name), type: String(p.type) })),
      result: op.result === undefined ? '' : String(op.result),
    }));
}

// The members of every interface block of the declarations: name -> [{ name, type }].
function interfaces(source) {
  const found = new Map();
  const block = /export interface (\w+)\s*\{([^{}]*(?:\{[^{}]*\}[^{}]*)*)\}/g;
  for (const [, name, body] of source.matchAll(block)) {
    const members = [];
    const withoutComments = body.replace(/\/\*\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
    for (const [, member, optional, type] of withoutComments.matchAll(/(\w+)(\??):\s*([^;]+);/g)) {
      members.push({ name: member + optional, type: type.trim() });
    }
    found.set(name, members);
  }
  return found;
}

function fromDeclarations() {
  let source;
  try {
    source = fs.readFileSync(path.join(ROOT, 'index.d.ts'), 'utf8');
  } catch {
    return [];
  }
  const records = interfaces(source);
  const map = /export interface RequestMethods \{([\s\S]*?)\n\}/.exec(source);
  if (!map) return [];
  const methods = [];
  for (const [, name, params, result] of map[1].matchAll(/^\s*(\w+): \{ params: ([^;]+); result: (.+) \};$/gm)) {
    methods.push({ name, params: params === 'null' ? [] : records.get(params) || [{ name: 'params', type: params }], result });
  }
  return methods;
}

/** [{ name, params: [{ name, type }], result }] of every request method. */
function requestMethods() {
  const declared = fromDeclarations();
  const table = fromOperationTable();
  if (!table) return declared;
  const byName = new Map(declared.map((m) => [m.name, m]));
  return table.map((op) => {
    const known = byName.get(op.name);
    if (!known) return op;
    const params = op.params.map((p) => known.params.find((d) => d.name.replace(/\?$/, '') === p.name) || p);
    return { name: op.name, params, result: known.result };
  });
}

module.exports = { requestMethods, declaredMethods: fromDeclarations };
