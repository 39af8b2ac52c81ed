'use strict';
// A fresh process: nothing opened yet.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { engine } = require('./helpers/modules');

const e = engine();

test('engineVersion answers at once, before any repository was opened', () => {
  assert.equal(e.openRepositoryCount(), 0);
  assert.equal(e.engineVersion(), '1.0.28');
  assert.equal(e.openRepositoryCount(), 0);
});

test('the package exports the native functions unchanged, each declared in index.d.ts', () => {
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const declared = new Set([...declarations.matchAll(/^export function (\w+)/gm)].map((m) => m[1]));
  const native = require(path.join(__dirname, '..', 'build', 'engine.node'));
  assert.ok(Object.keys(native).includes('request') && Object.keys(native).includes('engineVersion'));
  for (const [name, fn] of Object.entries(native)) {
    assert.ok(declared.has(name), `${name} is not declared`);
    assert.equal(e[name], fn, `${name} is not the native function`);
  }
  // The helpers beside them.
  const helpers = Object.keys(e).filter((name) => !(name in native)).sort();
  assert.deepEqual(helpers, ['ERROR_CODES', 'ERROR_KINDS', 'EngineError', 'errorKind', 'parseEngineError', 'parsed']);
  for (const name of ['errorKind', 'parseEngineError']) assert.ok(declared.has(name));
  assert.equal(e.openRepository.name, 'openRepository');
});

test('the operation table and the declarations agree: functions, methods and parameter names', () => {
  const tableFile = path.join(__dirname, '..', 'build', 'operations.json');
  const table = JSON.parse(fs.readFileSync(tableFile, 'utf8'));
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const functions = new Set([...declarations.matchAll(/^export function (\w+)/gm)].map((m) => m[1]));
  const { declaredMethods } = require('../bin/methods');
  const methods = new Map(declaredMethods().map((m) => [m.name, m]));
  for (const op of table) {
    if (op.exported) assert.ok(functions.has(op.name), `function ${op.name} is not declared`);
    if (!op.method) continue;
    assert.ok(methods.has(op.name), `method ${op.name} is not in RequestMethods`);
    const names = methods.get(op.name).params.map((p) => p.name.replace(/\?$/, ''));
    assert.deepEqual(names, op.params.map((p) => p.name), `parameters of ${op.name}`);
  }
});
