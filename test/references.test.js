'use strict';
// The reference, stash, tag and configuration functions as JavaScript sees
// them: arguments, result kinds, and the same answers through `request`.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createRepo, commit, git, write } = require('./helpers/fixture');
const { engine } = require('./helpers/modules');

const e = engine();

function fixture() {
  const dir = createRepo();
  const first = commit(dir, 'first', { files: { 'a.txt': 'a\n' } });
  git(dir, 'tag', '-a', '-m', 'release notes', 'v1');
  write(dir, 'a.txt', 'changed\n');
  git(dir, 'stash', 'push', '-q', '-m', 'wip');
  git(dir, 'remote', 'add', 'origin', 'https://example.invalid/repo.git');
  git(dir, 'update-ref', 'refs/remotes/origin/main', first);
  git(dir, 'config', 'branch.main.remote', 'origin');
  git(dir, 'config', 'branch.main.merge', 'refs/heads/main');
  return { dir, first };
}

test('reference functions answer with their result kinds', async () => {
  const { dir, first } = fixture();
  const refs = JSON.parse(await e.loadRefs(dir, '{}'));
  assert.deepEqual(Object.keys(refs), ['head', 'heads', 'tags', 'remotes']);
  assert.equal(refs.head, first);
  assert.deepEqual(refs.remotes, [{ hash: first, name: 'origin/main' }]);
  assert.deepEqual(refs.tags.map((t) => [t.name, t.annotated]), [['v1', false], ['v1', true]]);

  assert.equal(await e.currentBranchName(dir), 'main');
  assert.equal(await e.currentBranchUpstream(dir), 'origin/main');
  assert.deepEqual(await e.remoteNames(dir), ['origin']);
  assert.equal(await e.remoteUrl(dir, 'origin'), 'https://example.invalid/repo.git');
  assert.equal(await e.remoteUrl(dir, 'nope'), null);
  assert.deepEqual(await e.submodules(dir), []);

  const stashes = JSON.parse(await e.loadStashes(dir));
  assert.equal(stashes.length, 1);
  assert.equal(stashes[0].selector, 'refs/stash@{0}');
  assert.equal(stashes[0].baseHash, first);

  const info = JSON.parse(await e.loadRepoInfo(dir, JSON.stringify({ showStashes: false })));
  assert.deepEqual(info, { branches: ['main', 'remotes/origin/main'], head: 'main', remotes: ['origin'], stashes: [], tags: ['v1'], error: null });

  const tag = JSON.parse(await e.loadTagDetails(dir, 'v1'));
  assert.equal(tag.message, 'release notes\n');
  assert.equal(tag.taggerName, 'C O Mitter');

  const local = JSON.parse(await e.configList(dir, true));
  assert.equal(local['remote.origin.url'], 'https://example.invalid/repo.git');
  const config = JSON.parse(await e.loadConfig(dir));
  assert.deepEqual(config.remotes, [{ name: 'origin', url: 'https://example.invalid/repo.git', pushUrl: null }]);
});

test('request answers the same values with members sorted by name', async () => {
  const { dir } = fixture();
  const direct = JSON.parse(await e.loadRefs(dir, '{}'));
  const viaRequest = await e.request(dir, JSON.stringify({ method: 'loadRefs', params: null }));
  assert.deepEqual(JSON.parse(viaRequest), direct);
  assert.ok(viaRequest.startsWith('{"head":'));
  assert.ok(viaRequest.indexOf('"remotes"') < viaRequest.indexOf('"tags"'));
  assert.equal(await e.request(dir, '{"method":"remoteUrl","params":["origin"]}'), '"https://example.invalid/repo.git"');
  assert.equal(await e.request(dir, '{"method":"currentBranchName"}'), '"main"');
});

test('failures reject with kind-tagged messages', async () => {
  const { dir } = fixture();
  const cases = [
    [() => e.loadTagDetails(dir, 'a..b'), 'InvalidArgument: Invalid tag name was provided: a..b'],
    [() => e.loadTagDetails(dir, 'missing'), 'NotFound: Could not find the tag missing'],
    [() => e.remoteUrl(dir, ''), 'InvalidArgument: Invalid remote name was provided: (empty)'],
    [() => e.loadRefs(dir, '{"hideRemotes": "origin"}'), /^InvalidArgument: Could not decode the request: invalid type: string "origin", expected a sequence/],
    [() => e.loadRefs(dir, 'not json'), /^InvalidArgument: Could not decode the request: /],
  ];
  for (const [call, message] of cases) {
    await assert.rejects(call, (err) => {
      assert.equal(err.code, 'GenericFailure');
      if (message instanceof RegExp) assert.match(err.message, message);
      else assert.equal(err.message, message);
      return true;
    });
  }
  assert.throws(() => e.configList(dir, 'yes'), { code: 'napi_boolean_expected' });
});

test('an undecodable options text is reported before the repository is opened', async () => {
  await assert.rejects(e.loadRefs('/no/such/repository', '{'), /^Error: InvalidArgument: Could not decode the request: /);
  await assert.rejects(e.loadRefs('/no/such/repository', '{}'), /^Error: NotARepository: \/no\/such\/repository: /);
});
