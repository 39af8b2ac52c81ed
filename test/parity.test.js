'use strict';
// Every operation that is both an exported function and a request method
// gives the same answer both ways, and the module's exports, the request
// methods name the same operations with the same parameters, and index.d.ts
// and docs/api.md declare them as the table says.
// The operations come from build/operations.json, which the build writes from
// the engine's operation table: a new row joins these checks by itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { engine, enginePath } = require('./helpers/modules');
const { createRepo, commit, git, write } = require('./helpers/fixture');

const e = engine();
const operations = JSON.parse(fs.readFileSync(path.join(enginePath, 'build', 'operations.json'), 'utf8'));

// A repository with something for every operation to find: branches, an
// annotated tag, a remote-tracking branch, a rename, a stash, changes.
function fixture() {
  const repo = createRepo();
  commit(repo, 'first', { files: { 'a.txt': 'one\ntwo\nthree\n', 'old.txt': 'moved contents\n'.repeat(5) } });
  git(repo, 'tag', '-a', 'v1', '-m', 'release one');
  git(repo, 'mv', 'old.txt', 'new.txt');
  commit(repo, 'second: rename and edit', { files: { 'a.txt': 'one\n2\nthree\n' }, time: 60 });
  git(repo, 'branch', 'side');
  git(repo, 'remote', 'add', 'origin', 'https://example.com/repo.git');
  git(repo, 'update-ref', 'refs/remotes/origin/main', 'HEAD');
  git(repo, 'update-ref', 'refs/remotes/origin/changes/01/1/1', 'HEAD~1');
  write(repo, 'a.txt', 'stashed\n');
  git(repo, 'stash', 'push', '-q', '-m', 'work in progress');
  write(repo, 'untracked.txt', 'new\n');
  write(repo, 'a.txt', 'changed\n');
  return repo;
}

const repo = fixture();
const head = git(repo, 'rev-parse', 'HEAD');
const parent = git(repo, 'rev-parse', 'HEAD~1');
const stash = git(repo, 'rev-parse', 'stash@{0}');

// A value for each parameter name; an operation whose parameter has none
// here fails the test, so that no new operation goes unchecked.
const samples = {
  hash: head,
  hashes: [head, parent, head],
  commitHash: head,
  file: 'a.txt',
  oldFilePath: 'old.txt',
  from: parent,
  to: head,
  paths: ['a.txt', 'new.txt'],
  tagName: 'v1',
  remote: 'origin',
  query: 'rename',
  includeUntracked: true,
  local: true,
  branches: null,
  showRemoteBranches: true,
  includeReflogs: false,
  changes: [1, 2],
  urlBase: 'https://review.example.com',
  revision: 'HEAD',
  path: 'a.txt',
};
// The JSON-text options of exported functions that take a whole record. The
// uncommitted row is left out: its date is the clock's.
const options = {
  loadCommits: { maxCommits: 10, showRemoteBranches: true, showTags: true, remotes: ['origin'] },
  loadRefs: { showRemoteBranches: true },
  loadRepoInfo: { showRemoteBranches: true, showStashes: true },
};
const sampleFor = {
  stash: (name) => ({ selector: 'stash@{0}', baseHash: parent, untrackedFilesHash: null }),
};

function paramsOf(op) {
  if (op.args.some((a) => a.name === 'options')) {
    assert.ok(options[op.name], `no sample options for ${op.name}`);
    return options[op.name];
  }
  const params = {};
  for (const { name } of op.params) {
    if (name in sampleFor) params[name] = sampleFor[name](op.name);
    else {
      assert.ok(name in samples, `no sample value for the parameter ${name} of ${op.name}`);
      params[name] = samples[name];
    }
  }
  if (op.name === 'loadStashDetails') params.hash = stash;
  return params;
}

function exportArgs(op, params) {
  return op.args.slice(1).map(({ name, type }) => {
    const value = name === 'options' ? params : params[name];
    return type === 'json' ? JSON.stringify(value) : value;
  });
}

// Both answers as JS values: the parsed JSON text or the plain value; a
// failure as {error: message}.
async function viaExport(op, params) {
  try {
    const value = await e[op.name](repo, ...exportArgs(op, params));
    return op.result === 'json' ? JSON.parse(value) : value === undefined ? null : value;
  } catch (err) {
    return { error: err.message };
  }
}

async function viaRequest(op, params) {
  return JSON.parse(await e.request(repo, JSON.stringify({ method: op.name, params })));
}

test('every operation answers the same as an exported function and as a request method', async (t) => {
  const both = operations.filter((op) => op.exported && op.method);
  assert.ok(both.length >= 15);
  for (const op of both) {
    await t.test(op.name, async () => {
      const params = paramsOf(op);
      const exported = await viaExport(op, params);
      const requested = await viaRequest(op, params);
      assert.deepEqual(requested, exported);
    });
  }
});

test('exported functions take their parameter record fields, in order', () => {
  for (const op of operations.filter((o) => o.exported && o.method)) {
    const args = op.args.slice(1).map((a) => a.name);
    if (args.length === 1 && args[0] === 'options') continue;
    assert.deepEqual(args, op.params.map((p) => p.name), op.name);
  }
});

test('the module exports exactly the exported operations, in table order', () => {
  const exported = operations.filter((op) => op.exported).map((op) => op.name);
  assert.deepEqual(Object.keys(require(path.join(enginePath, 'build', 'engine.node'))), exported);
  // The package entry adds its parsed layer and error helpers after them.
  assert.deepEqual(Object.keys(e).slice(0, exported.length), exported);
  for (const name of exported) assert.equal(typeof e[name], 'function', name);
});

test('the generated declarations and tables are those the operation table gives', () => {
  // index.d.ts and docs/api.md carry regions that scripts/generate-surface.js
  // writes from build/operations.json; a row added or changed without
  // regenerating them fails here.
  const { stale } = require('../scripts/generate-surface');
  const files = stale(operations, enginePath).map((f) => path.relative(enginePath, f));
  assert.deepEqual(files, [], 'run node scripts/generate-surface.js after the build');
});

test('a row changed without regenerating leaves the generated files stale', () => {
  const { stale } = require('../scripts/generate-surface');
  const changed = operations.map((op) => (op.name === 'loadTagDetails' ? { ...op, doc: `${op.doc} Changed.` } : op));
  const files = stale(changed, enginePath).map((f) => path.relative(enginePath, f)).sort();
  assert.deepEqual(files, [path.join('docs', 'api.md'), 'index.d.ts']);
});
