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
  assert.deepEqual(helpers, ['ERROR_KINDS', 'EngineError', 'errorKind', 'parseEngineError', 'parsed']);
  for (const name of ['errorKind', 'parseEngineError']) assert.ok(declared.has(name));
  assert.equal(e.openRepository.name, 'openRepository');
});
