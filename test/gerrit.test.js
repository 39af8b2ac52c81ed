'use strict';
// The Gerrit functions as JavaScript sees them: change refs and NoteDb review
// state through the exported functions and through `request`.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createRepo, commit, git, write } = require('./helpers/fixture');
const { engine } = require('./helpers/modules');

const e = engine();
const EMPTY_TREE = '4b825dc642cb6eb9a060e54bf8d69288fbee4904';

// A meta chain (messages oldest first) written with git commit-tree.
function metaChain(dir, ref, messages) {
  git(dir, 'hash-object', '-w', '-t', 'tree', '/dev/null');
  let parent = null;
  messages.forEach((message, i) => {
    write(dir, '.git/meta-message', message);
    const date = `${1600000000 + 60 * i} +0000`;
    parent = git(dir, 'commit-tree', EMPTY_TREE, ...(parent ? ['-p', parent] : []), '-F', '.git/meta-message',
      { GIT_COMMITTER_NAME: 'Gerrit Code Review', GIT_COMMITTER_DATE: date });
  });
  git(dir, 'update-ref', ref, parent);
}

function fixture() {
  const dir = createRepo();
  const ps1 = commit(dir, 'patch set 1');
  git(dir, 'update-ref', 'refs/remotes/origin/changes/45/12345/1', ps1);
  metaChain(dir, 'refs/remotes/origin/changes/45/12345/meta', [
    `Create change\n\nUploaded patch set 1.\n\nPatch-set: 1\nStatus: new\nCommit: ${ps1}\n`,
    'Update patch set 1\n\nPatch Set 1: Code-Review+2\n\nPatch-set: 1\nLabel: Code-Review=+2\n',
  ]);
  return { dir, ps1 };
}

test('listChangeRefs and parseGerritMetas answer JSON text, the same through request', async () => {
  const { dir, ps1 } = fixture();
  const meta = git(dir, 'rev-parse', 'refs/remotes/origin/changes/45/12345/meta');
  const refs = JSON.parse(await e.listChangeRefs(dir, 'origin'));
  assert.deepEqual(refs, [['refs/remotes/origin/changes/45/12345/1', ps1], ['refs/remotes/origin/changes/45/12345/meta', meta]]);
  assert.deepEqual(JSON.parse(await e.listChangeRefs(dir, 'upstream')), []);

  const text = await e.parseGerritMetas(dir, 'origin', [12345, 0, 7], 'https://review.example.com/c/');
  const metas = JSON.parse(text);
  assert.equal(metas.length, 3);
  assert.deepEqual(Object.keys(metas[0]), ['change', 'patchset', 'codeReview', 'verified', 'status', 'wip', 'headHash', 'events', 'url']);
  assert.equal(metas[0].url, 'https://review.example.com/c/12345');
  assert.equal(metas[0].codeReview, 2);
  assert.equal(metas[0].headHash, ps1);
  assert.deepEqual(metas[0].events.map((ev) => [ev.type, 'labels' in ev]), [['vote', true], ['created', false]]);
  assert.equal(metas[1], null);
  assert.equal(metas[2], null);
  assert.equal(JSON.parse(await e.parseGerritMetas(dir, 'origin', [12345]))[0].url, null);

  const viaRequest = JSON.parse(await e.request(dir, JSON.stringify({
    method: 'parseGerritMetas', params: { remote: 'origin', changes: [12345, 0, 7], urlBase: 'https://review.example.com/c/' },
  })));
  assert.deepEqual(viaRequest, metas);
  assert.deepEqual(JSON.parse(await e.request(dir, JSON.stringify({ method: 'listChangeRefs', params: { remote: 'origin' } }))), refs);
});

test('parseGerritMetas refuses change numbers that are not integers, both ways', async () => {
  const { dir } = fixture();
  for (const n of [1.5, 1.9999, NaN, Infinity, -Infinity, 1e308]) {
    // An argument of the wrong kind: thrown at the call, as for every export.
    assert.throws(() => e.parseGerritMetas(dir, 'origin', [12345, n]), { code: 'napi_number_expected' }, String(n));
  }
  for (const n of ['1.5', '1.9999', '1e308']) {
    const answer = await e.request(dir, `{"method":"parseGerritMetas","params":{"remote":"origin","changes":[${n}]}}`);
    assert.match(answer, /^\{"error":"InvalidArgument: /, n);
  }
});

test('bad Gerrit input: parameter errors and failed meta refs', async () => {
  const { dir } = fixture();
  const ask = async (params) => JSON.parse(await e.request(dir, JSON.stringify({ method: 'parseGerritMetas', params })));
  for (const changes of [[12.5], ['12'], [1e30]]) {
    const answer = await ask({ remote: 'origin', changes });
    assert.match(answer.error, /^InvalidArgument: /, JSON.stringify(changes));
  }
  const tooBig = JSON.parse(await e.request(dir, '{"method":"parseGerritMetas","params":{"remote":"origin","changes":[9223372036854775808]}}'));
  assert.match(tooBig.error, /^InvalidArgument: /);

  git(dir, 'symbolic-ref', 'refs/remotes/origin/changes/07/7/meta', 'refs/heads/nowhere');
  await assert.rejects(e.parseGerritMetas(dir, 'origin', [12345, 7], null),
    (err) => err.code === 'GenericFailure' && err.message.startsWith('Git: Could not resolve the NoteDb meta ref: '));
  assert.deepEqual(await ask({ remote: 'origin', changes: [0, -5] }), [null, null]);
});
