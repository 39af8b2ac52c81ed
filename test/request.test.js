'use strict';
// The `request` entry point through the module: one JSON text in, one JSON
// text out, never a rejection for an engine error.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { engine } = require('./helpers/modules');
const { createRepo, commit, git, tempDir } = require('./helpers/fixture');

const e = engine();

const repo = createRepo();
commit(repo, 'first', { files: { 'sub/file.txt': 'x\n' } });
const notARepo = tempDir();

test.beforeEach(() => e.closeAllRepositories());

async function ask(repoPath, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  const answer = await e.request(repoPath, text);
  assert.equal(typeof answer, 'string');
  return JSON.parse(answer);
}

test('engineVersion answers for any path, even one that is no repository', async () => {
  assert.equal(await e.request(notARepo, '{"method":"engineVersion"}'), JSON.stringify(require('../package.json').version));
  assert.equal(await ask(repo, { method: 'engineVersion', params: { ignored: true } }), require('../package.json').version);
  assert.equal(e.openRepositoryCount(), 0);
});

test('openCount answers with a bare number', async () => {
  assert.equal(await e.request(notARepo, '{"method":"openCount"}'), '0');
  await e.openRepository(repo);
  await e.openRepository(path.join(repo, 'sub'));
  assert.equal(await e.request(notARepo, '{"method":"openCount"}'), '2');
});

test('open answers with the root and registers the path', async () => {
  assert.deepEqual(await ask(path.join(repo, 'sub'), { method: 'open' }), { root: repo });
  assert.equal(e.openRepositoryCount(), 1);
});

test('close of a path not yet open opens and removes it; closeAll answers null', async () => {
  assert.equal(await ask(repo, { method: 'close' }), null);
  assert.equal(e.openRepositoryCount(), 0);
  await e.openRepository(repo);
  assert.equal(await ask(notARepo, { method: 'closeAll' }), null);
  assert.equal(e.openRepositoryCount(), 0);
});

test('repoRoot answers with the root as a JSON string and registers nothing', async () => {
  assert.equal(await ask(path.join(repo, 'sub'), { method: 'repoRoot' }), repo);
  assert.equal(e.openRepositoryCount(), 0);
});

test('failures resolve with an error object', async (t) => {
  const cases = [
    ['unknown method on a repository', repo, '{"method":"x"}', 'Unsupported: unsupported method: x'],
    ['method names match exactly', repo, '{"method":"Open"}', 'Unsupported: unsupported method: Open'],
    ['method that is not a string', repo, '{"method":5}', 'Unsupported: unsupported method: '],
    ['envelope without a method', repo, '{}', 'Unsupported: unsupported method: '],
    ['array envelope', repo, '["open"]', 'Unsupported: unsupported method: '],
    ['string envelope', repo, '"open"', 'Unsupported: unsupported method: '],
  ];
  for (const [name, repoPath, body, message] of cases) {
    await t.test(name, async () => {
      e.closeAllRepositories();
      assert.deepEqual(await ask(repoPath, body), { error: message });
      // The repository was opened before the method was looked up.
      assert.equal(e.openRepositoryCount(), 1);
    });
  }
});

test('an unknown method on a path that is no repository answers NotARepository', async () => {
  const answer = await ask(notARepo, { method: 'x' });
  assert.ok(answer.error.startsWith(`NotARepository: ${notARepo}: `), answer.error);
  assert.equal(e.openRepositoryCount(), 0);
});

test('malformed JSON answers InvalidArgument before touching the repository', async (t) => {
  for (const body of ['{', '', '{"method":"open"} trailing', '{"method":"open",}']) {
    await t.test(JSON.stringify(body), async () => {
      const answer = await ask(notARepo, body);
      assert.match(answer.error, /^InvalidArgument: invalid request JSON: .+/);
    });
  }
});

test('graph, refs and info answer about the repository named, also when its core.worktree is another repository\'s', async () => {
  const other = createRepo();
  commit(other, 'other', { files: { 'o.txt': 'o\n' } });
  git(other, 'branch', 'other-only');
  const named = createRepo();
  commit(named, 'named', { files: { 'n.txt': 'n\n' } });
  git(named, 'branch', 'named-only');
  git(named, 'config', 'core.worktree', other);

  const refs = await ask(named, { method: 'refs', params: {} });
  const branchNames = refs.refData.heads.map((h) => h.name);
  assert.ok(branchNames.includes('named-only'), JSON.stringify(branchNames));
  assert.ok(!branchNames.includes('other-only'));
  assert.deepEqual(refs.refData, JSON.parse(await e.loadRefs(named, '{}')));

  const graph = await ask(named, { method: 'graph', params: { maxCommits: 5 } });
  assert.deepEqual(graph.commits.filter((c) => c.hash !== '*').map((c) => c.message), ['named']);
  const info = await ask(named, { method: 'info', params: {} });
  assert.ok(info.branches.includes('named-only'));
  assert.ok(!info.branches.includes('other-only'));
});
