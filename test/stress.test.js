'use strict';
// Many calls in flight at once, on few repositories, racing with closeAll.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { engine } = require('./helpers/modules');
const { createRepo, commit, tempDir } = require('./helpers/fixture');

const e = engine();

const repo = createRepo();
commit(repo, 'first', { files: { 'sub/file.txt': 'x\n' } });
const bare = createRepo({ bare: true });
const notARepo = tempDir();

// [path, root it resolves to, or null for NotARepository]
const targets = [
  [repo, repo],
  [`${repo}/`, repo], // the same key as repo
  [path.join(repo, 'sub'), repo],
  [bare, bare],
  [notARepo, null],
];
const distinctKeys = 3;

test('1,000 concurrent opens interleaved with closeAll all settle correctly', async () => {
  const calls = [];
  const expected = [];
  for (let i = 0; i < 1000; i++) {
    const [target, root] = targets[i % targets.length];
    calls.push(e.openRepository(target));
    expected.push(root);
    if (i % 37 === 0) e.closeAllRepositories();
    if (i % 101 === 0) {
      calls.push(e.request(target, '{"method":"open"}').then(JSON.parse));
      expected.push(root === null ? 'error' : { root });
    }
  }
  const results = await Promise.allSettled(calls);
  results.forEach((result, i) => {
    const want = expected[i];
    if (want === null) {
      assert.equal(result.status, 'rejected');
      assert.equal(result.reason.code, 'GenericFailure');
      assert.match(result.reason.message, /^NotARepository: /);
    } else if (want === 'error') {
      assert.match(result.value.error, /^NotARepository: /);
    } else {
      assert.equal(result.status, 'fulfilled', result.reason && result.reason.message);
      assert.deepEqual(result.value, want);
    }
  });
  assert.ok(e.openRepositoryCount() <= distinctKeys);

  e.closeAllRepositories();
  assert.equal(e.openRepositoryCount(), 0);

  await Promise.all(targets.map(([target]) => e.openRepository(target).catch(() => null)));
  assert.equal(e.openRepositoryCount(), distinctKeys);
});
