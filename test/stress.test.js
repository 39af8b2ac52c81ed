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

test('graph, references, stashes and status in flight together answer as when alone', async () => {
  const dir = createRepo();
  for (let i = 0; i < 20; i++) commit(dir, `commit ${i}`, { files: { [`f${i % 4}.txt`]: `${i}\n` }, time: i * 60 });
  require('node:fs').writeFileSync(path.join(dir, 'f0.txt'), 'changed\n');
  const options = JSON.stringify({ maxCommits: 10, showUncommittedChanges: true });
  const calls = [
    () => e.loadCommits(dir, options).then((s) => { const a = JSON.parse(s); a.commits[0].date = 0; return JSON.stringify(a); }),
    () => e.loadRefs(dir, '{}'),
    () => e.loadStashes(dir),
    () => e.countUncommittedChanges(dir, true),
    () => e.request(dir, '{"method":"status"}'),
  ];
  const alone = [];
  for (const call of calls) alone.push(await call());
  const pending = [];
  for (let i = 0; i < 300; i++) {
    pending.push(calls[i % calls.length]().then((answer) => assert.deepEqual(answer, alone[i % calls.length])));
    if (i % 29 === 0) e.closeAllRepositories();
    if (i % 31 === 0) e.closeRepository(dir);
  }
  await Promise.all(pending);
});
