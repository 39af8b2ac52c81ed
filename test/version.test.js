'use strict';
// A fresh process: nothing opened yet.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine } = require('./helpers/modules');

const e = engine();

test('engineVersion answers at once, before any repository was opened', () => {
  assert.equal(e.openRepositoryCount(), 0);
  assert.equal(e.engineVersion(), '1.0.28');
  assert.equal(e.openRepositoryCount(), 0);
});

test('the module exports its functions and nothing else', () => {
  assert.deepEqual(Object.keys(e).sort(), [
    'closeAllRepositories', 'closeRepository', 'engineVersion', 'openRepository',
    'openRepositoryCount', 'repoRoot', 'request',
  ]);
  for (const fn of Object.values(e)) assert.equal(typeof fn, 'function');
  assert.equal(e.openRepository.name, 'openRepository');
});
