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
  assert.equal(e.engineVersion(), require('../package.json').version);
  assert.equal(e.openRepositoryCount(), 0);
});

test('the package exports the native functions unchanged, each in the operation table', () => {
  const table = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'build', 'operations.json'), 'utf8'));
  const exported = new Set(table.filter((op) => op.exported).map((op) => op.name));
  const native = require(path.join(__dirname, '..', 'build', 'engine.node'));
  assert.ok(Object.keys(native).includes('request') && Object.keys(native).includes('engineVersion'));
  for (const [name, fn] of Object.entries(native)) {
    assert.ok(exported.has(name), `${name} is not in the operation table`);
    assert.equal(e[name], fn, `${name} is not the native function`);
  }
  // The helpers beside them.
  const helpers = Object.keys(e).filter((name) => !(name in native)).sort();
  assert.deepEqual(helpers, ['ERROR_CODES', 'ERROR_KINDS', 'EngineError', 'errorKind', 'parseEngineError', 'parsed']);
  assert.equal(e.openRepository.name, 'openRepository');
});
