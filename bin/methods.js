'use strict';
// The request methods and their parameters, for --help. They come from the
// operation table that the build writes to build/operations.json (the one
// source of the package's surface); without a build there is nothing to list.
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

function readTable() {
  try {
    const table = JSON.parse(fs.readFileSync(path.join(ROOT, 'build', 'operations.json'), 'utf8'));
    return Array.isArray(table) ? table : null;
  } catch {
    return null;
  }
}

/** [{ name, params: [{ name, type }], result }] of every request method; [] without a build. */
function requestMethods() {
  const table = readTable();
  if (!table) return [];
  return table
    .filter((op) => op && op.method && typeof op.name === 'string')
    .map((op) => ({
      name: op.name,
      params: (Array.isArray(op.params) ? op.params : []).map((p) => ({
        name: `${p.name}${p.optional ? '?' : ''}`,
        type: String(p.declared || p.type),
      })),
      result: op.answer === undefined ? '' : String(op.answer),
    }));
}

module.exports = { requestMethods };
