'use strict';
// Broken and hostile repositories through the module, where the outcome
// depends on process limits (descriptors, address space) or on the process's
// working directory: each case runs in a child process with its limits and
// must end, within seconds, with an answer or a kind-tagged rejection.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { enginePath, engine } = require('./helpers/modules');
const { createRepo, commit, git, write } = require('./helpers/fixture');

/**
 * Runs `script` (an async function body with `e`, the engine, and `repo` in
 * scope) in a child node under the shell limits given; returns what it
 * printed as JSON. A child that crashes, hangs or runs out of memory fails.
 */
function inChild(limits, repo, script) {
  const program = `
    const e = require(${JSON.stringify(enginePath)});
    const repo = ${JSON.stringify(repo)};
    (async () => { ${script} })().then(
      (v) => { process.stdout.write(JSON.stringify(v)); process.exit(0); },
      (err) => { process.stdout.write(JSON.stringify({ thrown: String(err) })); process.exit(3); });`;
  const r = spawnSync('sh', ['-c', `${limits}; exec "$0" -e "$1"`, process.execPath, program],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.error, undefined, `child failed: ${r.error}`);
  assert.equal(r.status, 0, `child exited ${r.status} ${r.signal}: ${r.stderr}${r.stdout}`);
  return JSON.parse(r.stdout);
}

const settle = (p) => p.then((v) => ({ ok: v }), (err) => ({ err: err.message }));

function baseRepo() {
  const repo = createRepo();
  commit(repo, 'first', { files: { 'a.txt': '1\n' } });
  commit(repo, 'second', { files: { 'a.txt': '2\n' }, time: 60 });
  git(repo, 'branch', 'feature');
  write(repo, 'a.txt', 'work\n');
  git(repo, 'stash', '-q');
  return repo;
}

test('files linked to /dev/zero: a Git error, without the memory to read them', () => {
  // The address space is capped well below what reading /dev/zero to the
  // end would take.
  const cases = [
    ['packed-refs', '.git/packed-refs', 'return settle(e.loadRefs(repo, "{}"))'],
    ['shallow', '.git/shallow', 'return settle(e.loadCommits(repo, JSON.stringify({ maxCommits: 10 })))'],
    ['stash reflog', '.git/logs/refs/stash', 'return settle(e.loadStashes(repo))'],
    ['config', '.git/config', 'return settle(e.openRepository(repo))'],
    ['.gitmodules', '.gitmodules', 'return settle(e.submodules(repo))'],
  ];
  for (const [name, file, call] of cases) {
    const repo = baseRepo();
    fs.rmSync(path.join(repo, file), { force: true });
    fs.symlinkSync('/dev/zero', path.join(repo, file));
    const out = inChild('ulimit -v 3000000', repo, `const settle = ${settle}; ${call};`);
    assert.match(out.err ?? '', /^Git: .*is not a regular file/, `${name}: ${JSON.stringify(out)}`);
  }
});

test('FIFOs in place of files the engine or libgit2 reads: a Git error, not a hang', () => {
  const cases = [
    ['packed-refs', '.git/packed-refs', 'e.loadRefs(repo, "{}")'],
    ['shallow', '.git/shallow', 'e.loadCommits(repo, "{}")'],
    ['stash reflog', '.git/logs/refs/stash', 'e.loadStashes(repo)'],
    ['config', '.git/config', 'e.currentBranchName(repo)'],
    ['index', '.git/index', 'e.countUncommittedChanges(repo, true)'],
    ['info/exclude', '.git/info/exclude', 'e.loadUncommittedDetails(repo)'],
    ['.gitmodules', '.gitmodules', 'e.submodules(repo)'],
  ];
  for (const [name, file, call] of cases) {
    const repo = baseRepo();
    fs.rmSync(path.join(repo, file), { force: true });
    spawnSync('mkfifo', [path.join(repo, file)]);
    const started = Date.now();
    const out = inChild(':', repo, `const settle = ${settle}; return settle(${call});`);
    assert.match(out.err ?? '', /^Git: /, `${name}: ${JSON.stringify(out)}`);
    assert.ok(Date.now() - started < 20000, name);
  }
});

test('under descriptor pressure a listing is complete or an error, never short', () => {
  const repo = baseRepo();
  for (let d = 0; d < 20; d++) {
    for (let b = 0; b < 10; b++) git(repo, 'branch', `group${d}/branch${b}`);
  }
  const expected = git(repo, 'for-each-ref', '--format=%(refname)', 'refs/heads/').split('\n').length;
  // Link loops as well: they must cost no descriptors.
  fs.symlinkSync('.', path.join(repo, '.git/refs/heads/loop1'));
  fs.symlinkSync('.', path.join(repo, '.git/refs/heads/group0/loop2'));
  for (const limit of [48, 64, 100, 200]) {
    const out = inChild(`ulimit -n ${limit}`, repo, `
      const settle = ${settle};
      const all = await Promise.all(Array.from({ length: 160 }, () => settle(e.loadRefs(repo, '{}'))));
      return all.map((r) => r.ok ? JSON.parse(r.ok).heads.length : r.err);`);
    for (const r of out) {
      if (typeof r === 'number') assert.equal(r, expected, `limit ${limit}`);
      else assert.match(r, /^(Git|NotARepository): /, `limit ${limit}`);
    }
  }
});

test('a relative path names whatever it names at the call', async () => {
  const e = engine();
  const a = baseRepo();
  const b = createRepo();
  commit(b, 'other');
  const before = process.cwd();
  try {
    process.chdir(a);
    assert.equal(await e.openRepository('.'), a);
    assert.equal(await e.currentBranchName('.'), 'main');
    process.chdir(b);
    git(b, 'checkout', '-q', '-b', 'elsewhere');
    assert.equal(await e.repoRoot('.'), b);
    assert.equal(await e.currentBranchName('.'), 'elsewhere');
    assert.equal(await e.openRepository('.'), b);
  } finally {
    process.chdir(before);
    e.closeAllRepositories();
  }
});

test('nothing a repository configures runs during any call', async () => {
  const e = engine();
  const repo = baseRepo();
  const marker = path.join(repo, '..', `${path.basename(repo)}-marker`);
  const run = `sh -c 'echo ran >> ${marker}'`;
  // Hooks of every name the engine could conceivably trigger.
  for (const hook of ['pre-commit', 'post-checkout', 'post-index-change', 'reference-transaction',
    'fsmonitor-watchman', 'pre-auto-gc', 'post-rewrite', 'push-to-checkout']) {
    const file = path.join(repo, '.git/hooks', hook);
    fs.writeFileSync(file, `#!/bin/sh\necho ${hook} >> ${marker}\n`);
    fs.chmodSync(file, 0o755);
  }
  const settings = {
    'core.fsmonitor': run, 'core.hooksPath': path.join(repo, '.git/hooks'), 'core.pager': run,
    'core.editor': run, 'core.sshCommand': run, 'core.askPass': run, 'sequence.editor': run,
    'diff.external': run, 'diff.tool': 'evil', 'difftool.evil.cmd': run, 'credential.helper': `!${run}`,
    'filter.evil.clean': run, 'filter.evil.smudge': run, 'filter.evil.process': run, 'filter.evil.required': 'true',
    'diff.evil.textconv': run, 'diff.evil.command': run, 'gpg.program': run, 'gpg.ssh.program': run,
    'pager.log': run, 'alias.log': `!${run}`, 'uploadpack.packObjectsHook': run, 'core.gitProxy': run,
    'merge.evil.driver': run, 'remote.origin.url': 'ext::sh -c touch% /tmp/never', 'protocol.ext.allow': 'always',
  };
  for (const [key, value] of Object.entries(settings)) git(repo, 'config', key, value);
  write(repo, '.gitattributes', '* filter=evil diff=evil merge=evil\n');
  write(repo, 'a.txt', 'changed for filters\n');
  write(repo, 'new.txt', 'untracked\n');
  const log = JSON.stringify({ maxCommits: 50, showUncommittedChanges: true });
  const calls = [
    e.openRepository(repo), e.repoRoot(repo), e.loadRefs(repo, '{}'), e.remoteUrl(repo, 'origin'),
    e.submodules(repo), e.configList(repo, true), e.loadConfig(repo), e.loadStashes(repo), e.remoteNames(repo),
    e.loadRepoInfo(repo, '{}'), e.loadTagDetails(repo, 'none'), e.currentBranchName(repo),
    e.currentBranchUpstream(repo), e.loadCommits(repo, log), e.loadUncommittedDetails(repo),
    e.countUncommittedChanges(repo, true),
    e.request(repo, JSON.stringify({ method: 'status' })),
    e.request(repo, JSON.stringify({ method: 'loadCommitDetails', params: { commitHash: 'HEAD' } })),
    e.request(repo, JSON.stringify({ method: 'compareCommits', params: { fromHash: 'HEAD~1', toHash: 'HEAD' } })),
    e.request(repo, JSON.stringify({ method: 'loadCommitFileDiff', params: { commitHash: 'HEAD', filePath: 'a.txt' } })),
  ];
  await Promise.allSettled(calls);
  assert.equal(fs.existsSync(marker), false, fs.existsSync(marker) ? fs.readFileSync(marker, 'utf8') : '');
  e.closeAllRepositories();
});
