'use strict';
// The parsed layer beside the native functions, and reading the kind of an
// engine error from a rejection or an error answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createRepo, commit, git, tempDir } = require('./helpers/fixture');
const engine = require('native-git-engine');

const { parsed, errorKind, parseEngineError, EngineError } = engine;
const VERSION = require('../package.json').version;

const repo = createRepo();
commit(repo, 'First', { files: { 'a.txt': 'a\n' } });
commit(repo, 'Second', { files: { 'a.txt': 'b\n' }, time: 60 });
git(repo, 'tag', 'v1');

test('parsed answers equal the parsed JSON texts of the native functions', async () => {
  const options = { maxCommits: 10, showRemoteBranches: true };
  assert.deepEqual(await parsed.loadCommits(repo, options), JSON.parse(await engine.loadCommits(repo, JSON.stringify(options))));
  assert.deepEqual(await parsed.loadRefs(repo), JSON.parse(await engine.loadRefs(repo, '{}')));
  assert.deepEqual(await parsed.loadRepoInfo(repo, { showStashes: false }), JSON.parse(await engine.loadRepoInfo(repo, '{"showStashes":false}')));
  assert.deepEqual(await parsed.loadTagDetails(repo, 'v1'), JSON.parse(await engine.loadTagDetails(repo, 'v1')));
  assert.deepEqual(await parsed.loadStashes(repo), []);
  assert.equal(await parsed.currentBranchName(repo), 'main');
  assert.equal(await parsed.countUncommittedChanges(repo, true), 0);
  assert.equal(parsed.engineVersion(), VERSION);
  // Without options loadCommits asks for maxCommits 0: no rows, more available.
  const none = await parsed.loadCommits(repo);
  assert.deepEqual([none.commits, none.moreCommitsAvailable], [[], true]);
});

test('parsed functions reject with EngineError carrying the kind; the text stays the native one', async () => {
  const raw = await engine.loadTagDetails(repo, 'nope').catch((e) => e);
  const err = await parsed.loadTagDetails(repo, 'nope').catch((e) => e);
  assert.ok(err instanceof EngineError && err instanceof Error);
  assert.deepEqual([err.kind, err.detail, err.code, err.name], ['NotFound', 'Could not find the tag nope', 'ENGINE_NOT_FOUND', 'EngineError']);
  assert.equal(err.message, raw.message);
  assert.equal(err.cause.message, raw.message);
  assert.equal(raw.code, 'GenericFailure');
  for (const [call, kind] of [
    [() => parsed.loadRefs(repo, { showRemoteBranches: 'yes' }), 'InvalidArgument'],
    [() => parsed.loadCommits(tempDir(), { maxCommits: 1 }), 'NotARepository'],
    [() => parsed.loadCommits(repo, { includeCommitsMentionedByReflogs: true }), 'Unsupported'],
    [() => parsed.request(repo, 'loadTagDetails', { tagName: 'nope' }), 'NotFound'],
  ]) {
    await assert.rejects(call(), (e) => e instanceof EngineError && e.kind === kind && e.code === engine.ERROR_CODES[kind]);
  }
  // One distinct, stable code per kind.
  assert.deepEqual(Object.keys(engine.ERROR_CODES), engine.ERROR_KINDS);
  assert.deepEqual(Object.values(engine.ERROR_CODES), ['ENGINE_NOT_A_REPOSITORY', 'ENGINE_NOT_FOUND',
    'ENGINE_INVALID_ARGUMENT', 'ENGINE_GIT', 'ENGINE_IO', 'ENGINE_CANCELLED', 'ENGINE_UNSUPPORTED']);
});

test('parsed.request answers the parsed result and rejects on an error answer', async () => {
  assert.equal(await parsed.request(repo, 'engineVersion'), VERSION);
  // Answers that carry an "error": null member are answers, not errors.
  const info = await parsed.request(repo, 'loadRepoInfo', null);
  assert.deepEqual([info.head, info.tags, info.error], ['main', ['v1'], null]);
  const graph = await parsed.request(repo, 'graph', { maxCommits: 1 });
  assert.equal(graph.commits.length, 1);
  await assert.rejects(parsed.request(repo, 'loadTagDetails', { tagName: 'nope' }),
    (e) => e instanceof EngineError && e.kind === 'NotFound' && e.detail === 'Could not find the tag nope');
  await assert.rejects(parsed.request(repo, 'noSuchMethod'),
    (e) => e.kind === 'Unsupported' && e.message === 'Unsupported: unsupported method: noSuchMethod');
});

test('errorKind and parseEngineError read every form of an engine failure, and nothing else', async () => {
  const rejection = await engine.loadRefs(repo, 'not json').catch((e) => e);
  const answer = JSON.parse(await engine.request(repo, '{"method":"loadTagDetails","params":{"tagName":"x"}}'));
  let thrown;
  try {
    engine.loadRefs(1, '{}');
  } catch (e) {
    thrown = e;
  }
  const cases = [
    [rejection, 'InvalidArgument', /^Could not decode the request: /],
    [answer, 'NotFound', 'Could not find the tag x'],
    [JSON.stringify(answer), 'NotFound', 'Could not find the tag x'],
    ['Git: ', 'Git', ''],
    ['Git: Could not read the commit: object not found: abc', 'Git', 'Could not read the commit: object not found: abc'],
    [{ error: 'Cancelled: stopped\nsecond line' }, 'Cancelled', 'stopped\nsecond line'],
    [new EngineError('Io', 'Neither HOME nor USERPROFILE is set'), 'Io', 'Neither HOME nor USERPROFILE is set'],
    [thrown, null],
    [new Error('Panic in async function'), null],
    ['Timeout: too slow', null],
    ['NotFound:missing space', null],
    [{ error: null, commits: [] }, null],
    [{ error: 'NotFound: x', other: 1 }, null],
    ['{"error": 3}', null],
    ['{broken', null],
    [null, null],
    [undefined, null],
    [42, null],
  ];
  assert.ok(thrown, 'a number where a path belongs throws at the call');
  for (const [value, kind, message] of cases) {
    assert.equal(errorKind(value), kind, String(value));
    const parsedError = parseEngineError(value);
    if (kind === null) {
      assert.equal(parsedError, null);
    } else if (message instanceof RegExp) {
      assert.match(parsedError.message, message);
    } else {
      assert.deepEqual(parsedError, { kind, message });
    }
  }
  assert.deepEqual(engine.ERROR_KINDS, ['NotARepository', 'NotFound', 'InvalidArgument', 'Git', 'Io', 'Cancelled', 'Unsupported']);
});
