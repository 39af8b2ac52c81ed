// The package by its name through import: the ES module entry, with named exports.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import engine, * as namespace from 'native-git-engine';
import { engineVersion, loadCommits, parsed, errorKind, EngineError } from 'native-git-engine';

const require = createRequire(import.meta.url);
const { createRepo, commit } = require('./helpers/fixture.js');

test('import gives named exports that are the CommonJS module\'s own', async () => {
  const cjs = require('native-git-engine');
  assert.equal(engine, cjs);
  for (const [name, value] of Object.entries(cjs)) assert.equal(namespace[name], value, name);
  assert.equal(engineVersion(), require('../package.json').version);
  const repo = createRepo();
  commit(repo, 'Only commit');
  const answer = JSON.parse(await loadCommits(repo, '{"maxCommits":5}'));
  assert.equal(answer.commits[0].message, 'Only commit');
  assert.equal((await parsed.loadCommits(repo, { maxCommits: 5 })).commits[0].message, 'Only commit');
  assert.equal(errorKind(new EngineError('NotFound', 'x')), 'NotFound');
});
