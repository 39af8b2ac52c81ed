'use strict';
// The registry as seen through the module: paths are keys, opening resolves
// with the repository root, closing takes the same key.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { engine } = require('./helpers/modules');
const { createRepo, commit, tempDir, git } = require('./helpers/fixture');

const e = engine();

const repo = createRepo();
commit(repo, 'first', { files: { 'sub/deeper/file.txt': 'x\n' } });
const sub = path.join(repo, 'sub');
const bare = createRepo({ bare: true });
const notARepo = tempDir();

test.beforeEach(() => e.closeAllRepositories());

async function assertNotARepository(promise, repoPath) {
  await assert.rejects(promise, (err) => {
    assert.equal(err.code, 'GenericFailure');
    assert.ok(err.message.startsWith(`NotARepository: ${repoPath}: `), err.message);
    return true;
  });
}

test('opening resolves with the root and adds one entry per key', async () => {
  assert.equal(await e.openRepository(sub), repo);
  assert.equal(e.openRepositoryCount(), 1);
  assert.equal(await e.openRepository(path.join(repo, 'sub', 'deeper')), repo);
  assert.equal(e.openRepositoryCount(), 2);
  assert.equal(await e.openRepository(repo), repo);
  assert.equal(e.openRepositoryCount(), 3);
  // The same key again adds nothing.
  assert.equal(await e.openRepository(repo), repo);
  assert.equal(e.openRepositoryCount(), 3);
});

test('keys compare by path components', async (t) => {
  const cases = [
    // [opened, closed, entries left]
    [repo, repo, 0],
    [repo, `${repo}/`, 0],
    [repo, `${repo}//`, 0],
    [`${repo}/`, repo, 0],
    [repo, `${repo}/.`, 0],
    [repo, `${repo}/./`, 0],
    [repo, repo.replace(/\//g, '//'), 0],
    [repo, `${repo}/sub/..`, 1],
    [repo, `${repo}/sub`, 1],
    [sub, repo, 1],
  ];
  for (const [opened, closed, left] of cases) {
    await t.test(`open ${opened.replace(repo, '<repo>')}, close ${closed.replace(repo, '<repo>')}`, async () => {
      e.closeAllRepositories();
      await e.openRepository(opened);
      e.closeRepository(closed);
      assert.equal(e.openRepositoryCount(), left);
    });
  }
});

test('"sub/.." opens a key of its own', async () => {
  await e.openRepository(repo);
  assert.equal(await e.openRepository(`${repo}/sub/..`), repo);
  assert.equal(e.openRepositoryCount(), 2);
});

test('a bare repository\'s root is its git directory', async () => {
  assert.equal(git(bare, 'rev-parse', '--is-bare-repository'), 'true');
  assert.equal(await e.openRepository(bare), bare);
  assert.equal(await e.repoRoot(bare), bare);
});

test('repoRoot answers without touching the registry', async () => {
  assert.equal(await e.repoRoot(path.join(repo, 'sub', 'deeper')), repo);
  assert.equal(e.openRepositoryCount(), 0);
  await e.openRepository(repo);
  assert.equal(await e.repoRoot(repo), repo);
  assert.equal(e.openRepositoryCount(), 1);
});

test('a path outside any repository rejects with NotARepository and registers nothing', async () => {
  await assertNotARepository(e.openRepository(notARepo), notARepo);
  await assertNotARepository(e.repoRoot(notARepo), notARepo);
  const missing = path.join(notARepo, 'missing');
  await assertNotARepository(e.openRepository(missing), missing);
  assert.equal(e.openRepositoryCount(), 0);
});

test('closing is silent for unknown keys and closeAll empties the registry', async () => {
  e.closeRepository(notARepo);
  e.closeRepository('');
  await e.openRepository(repo);
  await e.openRepository(sub);
  await e.openRepository(bare);
  assert.equal(e.openRepositoryCount(), 3);
  assert.equal(e.closeAllRepositories(), undefined);
  assert.equal(e.openRepositoryCount(), 0);
  // Reopening after closeAll works as the first open did.
  assert.equal(await e.openRepository(sub), repo);
  assert.equal(e.openRepositoryCount(), 1);
});

test('closeAll while opens are in flight lets every one of them finish', async () => {
  const opens = [repo, sub, bare, repo, sub].map((p) => e.openRepository(p));
  e.closeAllRepositories();
  assert.deepEqual(await Promise.all(opens), [repo, repo, bare, repo, repo]);
});
