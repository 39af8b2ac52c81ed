'use strict';
// Commit details, comparisons, file diffs, contents and line counts through
// the module: the exported functions' argument shapes and the same answers
// through `request`.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine } = require('./helpers/modules');
const { createRepo, commit, git } = require('./helpers/fixture');

const e = engine();

const repo = createRepo();
const first = commit(repo, 'first', { files: { 'a.txt': 'one\ntwo\nthree\n', 'b.bin': Buffer.from([0, 1, 2]) } });
git(repo, 'mv', 'a.txt', 'c.txt');
const second = commit(repo, 'second\n\nbody\n', { files: { 'c.txt': 'one\ntwo\nthree\nfour\n' } });

async function ask(method, params) {
  return JSON.parse(await e.request(repo, JSON.stringify({ method, params })));
}

test('loadCommitDetails lists the rename and answers the same through request', async () => {
  const details = JSON.parse(await e.loadCommitDetails(repo, second));
  assert.equal(details.hash, second);
  assert.deepEqual(details.parents, [first]);
  assert.equal(details.body, 'second\n\nbody');
  assert.deepEqual(details.fileChanges, [
    { oldFilePath: 'a.txt', newFilePath: 'c.txt', type: 'R', additions: null, deletions: null },
  ]);
  assert.deepEqual(await ask('loadCommitDetails', { hash: second }), details);
  const missing = await ask('loadCommitDetails', { hash: 'no-such-revision' });
  assert.match(missing.error, /^NotFound: Could not resolve 'no-such-revision'/);
});

test('loadCommitFileDiff answers diff text, the same by old and new path', async () => {
  const text = await e.loadCommitFileDiff(repo, second, 'c.txt');
  assert.equal(text, 'diff --git a/a.txt b/c.txt\nrename from a.txt\nrename to c.txt\n--- a/a.txt\n+++ b/c.txt\n'
    + '@@ -1,3 +1,4 @@\n one\n two\n three\n+four\n');
  assert.equal(await e.loadCommitFileDiff(repo, second, 'a.txt'), text);
  assert.equal(await ask('loadCommitFileDiff', { commitHash: second, file: 'c.txt' }), text);
  assert.equal(await e.loadCommitFileDiff(repo, second, 'b.bin'), '');
});

test('loadLineCounts takes the paths as JSON text and from as null or absent', async () => {
  const expected = { 'c.txt': { additions: 1, deletions: 0 } };
  assert.deepEqual(JSON.parse(await e.loadLineCounts(repo, null, second, '["c.txt","b.bin"]')), expected);
  assert.deepEqual(JSON.parse(await e.loadLineCounts(repo, undefined, second, '["c.txt"]')), expected);
  const all = JSON.parse(await e.loadLineCounts(repo, null, first, '["a.txt","b.bin"]'));
  assert.deepEqual(all, { 'a.txt': { additions: 3, deletions: 0 }, 'b.bin': { additions: null, deletions: null } });
  assert.deepEqual(await ask('loadLineCounts', { to: second, paths: ['c.txt'] }), expected);
});

test('loadCommitFile, fileBytes, compareCommits and newPathOfRenamedFile', async () => {
  assert.deepEqual(JSON.parse(await e.loadCommitFile(repo, second, 'c.txt')),
    { contents: 'one\ntwo\nthree\nfour\n', binary: false });
  await assert.rejects(e.loadCommitFile(repo, second, 'a.txt'), { message: `NotFound: 'a.txt' is not in commit ${second}` });
  assert.deepEqual(await ask('fileBytes', { revision: first, path: 'b.bin' }), { bytes: 'AAEC' });
  assert.deepEqual(await ask('fileBytes', { revision: ':index', path: 'nothing' }), { bytes: null });
  assert.deepEqual(JSON.parse(await e.compareCommits(repo, first, '*')).map((c) => c.type), ['R']);
  assert.equal(await e.newPathOfRenamedFile(repo, first, 'a.txt'), 'c.txt');
  assert.equal(await e.newPathOfRenamedFile(repo, first, 'b.bin'), null);
});

test('loadStashDetails takes the stash record as JSON text', async () => {
  const stashRepo = createRepo();
  const base = commit(stashRepo, 'base', { files: { f: '1\n' } });
  require('node:fs').writeFileSync(`${stashRepo}/f`, '2\n');
  git(stashRepo, 'stash', 'push', '-q');
  const stash = git(stashRepo, 'rev-parse', 'stash@{0}');
  const details = JSON.parse(await e.loadStashDetails(stashRepo, stash,
    JSON.stringify({ selector: 'stash@{0}', baseHash: base, untrackedFilesHash: null })));
  assert.deepEqual(details.fileChanges.map((c) => `${c.type} ${c.newFilePath}`), ['M f']);
});
