'use strict';
// Search, commit text and statistics through the module: the exported
// functions and the request methods of the same names answer alike.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine } = require('./helpers/modules');
const { createRepo, commit, git, BASE_TIME } = require('./helpers/fixture');

const e = engine();

const repo = createRepo();
const first = commit(repo, 'Fix the parser', { files: { 'a.txt': '1\n' }, time: 0 });
const second = commit(repo, 'Add docs\n\nLonger body', { files: { 'b.txt': '2\n' }, time: 3600 });

async function ask(method, params) {
  return JSON.parse(await e.request(repo, JSON.stringify({ method, params })));
}

test('search, subject, bodies and summaries', async () => {
  const hits = JSON.parse(await e.searchHistory(repo, 'fix'));
  assert.deepEqual(hits, [{ hash: first, author: 'A U Thor', date: BASE_TIME, message: 'Fix the parser' }]);
  assert.deepEqual(await ask('searchHistory', { query: 'fix' }), hits);
  const bad = await ask('searchHistory', { query: '(' });
  assert.match(bad.error, /^InvalidArgument: Invalid search query: /);
  await assert.rejects(e.searchHistory(repo, '('), /InvalidArgument: Invalid search query: /);

  assert.equal(await e.loadCommitSubject(repo, 'HEAD'), 'Add docs');
  assert.equal(await ask('loadCommitSubject', { hash: 'HEAD~1' }), 'Fix the parser');
  const bodies = JSON.parse(await e.loadCommitBodies(repo, ['HEAD', second]));
  assert.deepEqual(bodies, { [second]: 'Add docs\n\nLonger body' });
  assert.deepEqual(await ask('loadCommitBodies', { hashes: ['HEAD'] }), bodies);
  const summaries = JSON.parse(await e.loadCommitSummaries(repo, [first]));
  assert.deepEqual(Object.keys(summaries[first]), ['hash', 'author', 'email', 'date', 'message']);
  assert.deepEqual(await ask('loadCommitSummaries', { hashes: [first] }), summaries);
});

test('statistics and counting', async () => {
  const stats = JSON.parse(await e.authorStats(repo));
  assert.deepEqual(stats, [{ name: 'A U Thor', email: 'author@example.com', commits: 2 }]);
  assert.deepEqual(await ask('authorStats', null), stats);
  assert.deepEqual(JSON.parse(await e.authors(repo)), [{ name: 'A U Thor', email: 'author@example.com' }]);
  const cells = JSON.parse(await e.activityHeatmap(repo));
  assert.deepEqual(cells.sort((a, b) => a.hour - b.hour),
    [{ weekday: 3, hour: 0, count: 1 }, { weekday: 3, hour: 1, count: 1 }]);
  assert.equal(await e.countCommitsBefore(repo, null, first, false, false), 1);
  assert.equal(await e.countCommitsBefore(repo, undefined, first, false, false), 1);
  assert.equal(await ask('countCommitsBefore', { hash: first, showRemoteBranches: false, includeReflogs: false }), 1);
  await assert.rejects(e.countCommitsBefore(repo, [], first, false, false),
    /Unsupported: An empty branch list counts from HEAD; the engine does not guess that/);
  git(repo, 'commit-graph', 'write', '--reachable');
  assert.equal(await e.countCommitsBefore(repo, ['main'], first, false, false), 1);
  assert.deepEqual(JSON.parse(await e.authorStats(repo)), stats);
});
