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

test('the module exports exactly the functions that index.d.ts declares', () => {
  const declarations = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
  const declared = [...declarations.matchAll(/^export function (\w+)/gm)].map((m) => m[1]).sort();
  assert.ok(declared.includes('request') && declared.includes('engineVersion'));
  assert.deepEqual(Object.keys(e).sort(), declared);
  for (const fn of Object.values(e)) assert.equal(typeof fn, 'function');
  assert.equal(e.openRepository.name, 'openRepository');
});
