'use strict';
// The engine's folders include one another in one direction only
// (scripts/check-layers.js holds the order).
const test = require('node:test');
const assert = require('node:assert/strict');
const { violations } = require('../scripts/check-layers');

test('no source includes a folder above its own or a peer', () => {
  assert.deepEqual(violations(), []);
});
