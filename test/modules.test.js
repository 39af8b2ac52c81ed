'use strict';
// The package by its name through require: the CommonJS entry.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { createRepo, commit } = require('./helpers/fixture');

test('require gives the same module by name and by path, and it works', async () => {
  const byName = require('native-git-engine');
  assert.equal(byName, require(path.join(__dirname, '..')));
  assert.equal(byName.engineVersion(), require('../package.json').version);
  const repo = createRepo();
  commit(repo, 'Only commit');
  const answer = JSON.parse(await byName.loadCommits(repo, '{"maxCommits":5}'));
  assert.deepEqual(answer.commits.map((c) => c.message), ['Only commit']);
  assert.equal(typeof byName.parsed.loadCommits, 'function');
});
