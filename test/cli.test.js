'use strict';
// The command line: the drawing of a fixture history against a stored
// expectation, its options, colour and width, a closed pipe, --help and the
// request methods' exit codes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createGraphRepo } = require('./helpers/graph-fixture');
const { createRepo, git, gitEnvironment, tempDir } = require('./helpers/fixture');
const { drawGraph } = require('../bin/graph');

const BIN = path.join(__dirname, '..', 'bin', 'engine.js');
const repo = createGraphRepo();

// A fixed time zone two hours east of UTC shows that dates are local with their offset.
function run(args, { env = {}, input } = {}) {
  const environment = { ...process.env, TZ: 'Etc/GMT-2', ...env };
  delete environment.NO_COLOR;
  delete environment.npm_lifecycle_event;
  Object.assign(environment, env);
  return spawnSync(process.execPath, [BIN, ...args], { env: environment, encoding: 'utf8', input });
}

test('the graph of merges, a stash and uncommitted changes matches the stored drawing', () => {
  const out = run(['graph', repo, '--all']);
  assert.equal(out.status, 0, out.stderr);
  assert.equal(out.stdout, fs.readFileSync(path.join(__dirname, 'expected', 'graph-all.txt'), 'utf8'));
});

test('graph options narrow the rows', () => {
  const hashes = (args) => {
    const out = run(['graph', repo, ...args]);
    assert.equal(out.status, 0, out.stderr);
    return out.stdout.split('\n').map((line) => /[0-9a-f]{7}/.exec(line)?.[0]).filter(Boolean);
  };
  const all = hashes(['--all']);
  const full = (rev) => git(repo, 'rev-parse', '--short=7', rev);
  // Without --remotes the remote-tracking label is gone; its commit stays (main reaches it).
  const plain = run(['graph', repo]).stdout;
  assert.ok(!plain.includes('origin/main'));
  assert.ok(run(['graph', repo, '--remotes']).stdout.includes('(origin/main)'));
  // The engine walks from the stashes' bases as well, whatever the branches.
  const fromFeature = git(repo, 'log', '--format=%h', '--abbrev=7', '--date-order', 'feature', 'refs/stash^1').split('\n');
  assert.deepEqual(hashes(['--branch', 'feature']), [full('refs/stash'), ...fromFeature]);
  assert.deepEqual(hashes(['--path', 'f.txt']), git(repo, 'log', '--format=%h', '--abbrev=7', '--all', '--', 'f.txt').split('\n'));
  assert.deepEqual(hashes(['--author', 'nobody']), []);
  assert.equal(hashes(['--author', 'thor']).length, all.length);
  const cut = run(['graph', repo, '--max', '2']).stdout;
  assert.match(cut, /more commits available/);
  assert.equal(run(['graph', repo, '--max', 'lots']).status, 2);
});

test('colour: none in a pipe or with NO_COLOR, on with --color', () => {
  const piped = run(['graph', repo]).stdout;
  assert.ok(!piped.includes('\u001b['));
  assert.ok(!run(['graph', repo], { env: { NO_COLOR: '1' } }).stdout.includes('\u001b['));
  assert.ok(run(['graph', repo, '--color'], { env: { NO_COLOR: '1' } }).stdout.includes('\u001b['));
  const coloured = run(['graph', repo, '--color']).stdout;
  assert.ok(coloured.includes('\u001b[1;36mHEAD -> main\u001b[0m'));
  assert.equal(coloured.replace(/\u001b\[[0-9;]*m/g, ''), piped);
});

test('on a terminal: colour unless NO_COLOR, lines cut to its width', { skip: !fs.existsSync('/usr/bin/script') }, () => {
  const onTerminal = (env) => spawnSync('script', ['-qec', `stty cols 40 rows 20; ${env} "${process.execPath}" "${BIN}" graph "${repo}"`, '/dev/null'],
    { encoding: 'utf8', env: { ...process.env, TZ: 'Etc/GMT-2' } }).stdout.replace(/\r/g, '');
  const coloured = onTerminal('');
  assert.ok(coloured.includes('\u001b['));
  const plain = onTerminal('NO_COLOR=1');
  assert.ok(!plain.includes('\u001b['));
  const lines = plain.split('\n').filter(Boolean);
  assert.ok(lines.length > 5);
  for (const line of lines) assert.ok([...line].length <= 40, line);
  for (const line of coloured.split('\n')) assert.ok([...line.replace(/\u001b\[[0-9;]*m/g, '')].length <= 40, line);
});

test('drawing: a lane per branch, joined where histories meet', () => {
  const row = (hash, parents, extra = {}) => ({ hash, parents, author: 'A', email: '', date: 0, message: hash, heads: [], tags: [], remotes: [], stash: null, ...extra });
  const answer = {
    commits: [row('m', ['a', 'b']), row('b', ['c']), row('a', ['c']), row('c', [])],
    head: 'm', tags: [], branches: [], moreCommitsAvailable: false, error: null,
  };
  const graphPart = drawGraph(answer).map((line) => line.replace(/ m .*| [abc] .*/, (s) => s.slice(0, 2)).trimEnd());
  assert.deepEqual(graphPart, ['@ m', '|\\', '| * b', '* | a', '|/', '* c']);
  const lines = drawGraph(answer, { width: 5 });
  for (const line of lines) assert.ok(line.length <= 5);
  // Commit text cannot send the terminal commands, coloured or not.
  const hostile = { ...answer, commits: [row('m', [], { message: 'clear\u001b[2J\u009b31m\r', author: 'x\u0007' })] };
  for (const colour of [false, true]) {
    const [line] = drawGraph(hostile, { colour });
    assert.doesNotMatch(line.replace(/\u001b\[[0-9;]*m/g, ''), /[\u0000-\u001f\u007f-\u009f]/);
  }
});

test('a closed pipe ends the graph quietly', async () => {
  const big = createRepo();
  // 3000 commits through fast-import: far more output than a pipe holds.
  let stream = '';
  for (let i = 1; i <= 3000; i++) {
    stream += `commit refs/heads/main\nmark :${i}\ncommitter C <c@example.com> ${1577836800 + i} +0000\ndata 12\ncommit ${String(i).padStart(5, '0')}\n`;
    if (i > 1) stream += `from :${i - 1}\n`;
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: big, input: stream, env: gitEnvironment() });
  const child = spawn(process.execPath, [BIN, 'graph', big, '--max', '3000'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  await new Promise((resolve) => child.stdout.once('data', resolve));
  child.stdout.destroy();
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.equal(code, 0);
  assert.equal(stderr, '');
});

test('--help lists the request methods of the operation table with their parameters, on stdout', () => {
  const out = run(['--help']);
  assert.equal(out.status, 0);
  assert.equal(out.stderr, '');
  const listed = out.stdout.split('\n').filter((l) => /^ {2}\w+( ->|$)/.test(l)).map((l) => l.trim().split(' ')[0]);
  const tableFile = path.join(__dirname, '..', 'build', 'operations.json');
  const expected = JSON.parse(fs.readFileSync(tableFile, 'utf8')).filter((op) => op.method).map((op) => op.name);
  assert.deepEqual(listed, expected);
  for (const name of ['loadCommits', 'graph', 'status', 'loadTagDetails']) assert.ok(listed.includes(name), name);
  assert.match(out.stdout, /loadCommits -> CommitsAnswer\n {6}branches\?: string\[\] \| null, authors\?/);
  assert.match(out.stdout, /tagName: string/);
});

test('a request method prints its answer and exits non-zero on an error answer', () => {
  const ok = run(['loadStashes', repo]);
  assert.equal(ok.status, 0, ok.stderr);
  const stashes = JSON.parse(ok.stdout);
  assert.equal(stashes[0].selector, 'refs/stash@{0}');
  assert.match(ok.stdout, /^\[\n {2}\{\n {4}"author"/);

  const params = run(['loadRefs', repo, '{"showRemoteBranches":false}']);
  assert.deepEqual(JSON.parse(params.stdout).remotes, []);
  assert.equal(run(['currentBranchName', repo]).stdout, 'main\n');

  const missing = run(['loadTagDetails', repo, '{"tagName":"nope"}']);
  assert.equal(missing.status, 1);
  assert.deepEqual(JSON.parse(missing.stdout), { error: 'NotFound: Could not find the tag nope' });
  assert.equal(run(['noSuchMethod', repo]).status, 1);
  assert.equal(run(['loadRefs', repo, '{not json']).status, 2);
  assert.equal(run([]).status, 2);
  // `request` sends any method, "graph" too, whose name the drawing takes.
  assert.equal(run(['request', 'engineVersion']).stdout, `${require('../package.json').version}\n`);
  const graph = run(['request', 'graph', repo, '{"maxCommits":2}']);
  assert.equal(graph.status, 0, graph.stderr);
  assert.equal(JSON.parse(graph.stdout).commits.filter((row) => row.hash !== '*' && !row.stash).length, 2);
});

test('a repository that is not one: a message and exit 1', () => {
  const out = run(['graph', tempDir()]);
  assert.equal(out.status, 1);
  assert.match(out.stderr, /NotARepository: /);
});

test('drawing random histories: every row once, one node per row, lanes only where lines run', () => {
  let seed = 7;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let trial = 0; trial < 200; trial++) {
    const n = 2 + Math.floor(random() * 40);
    const rows = Array.from({ length: n }, (_, i) => {
      const parents = [];
      for (let k = Math.floor(random() * 4); k > 0 && i + 1 < n; k--) parents.push(`h${i + 1 + Math.floor(random() * (n - i - 1))}`);
      return { hash: `h${i}`, parents, author: 'a', email: '', date: 0, message: `h${i}`, heads: [], tags: [], remotes: [], stash: null };
    });
    const answer = { commits: rows, head: null, tags: [], branches: [], moreCommitsAvailable: false, error: null };
    const lines = drawGraph(answer);
    const nodeLines = lines.filter((line) => / [0-9a-f]{0,7}h\d+ /.test(line) || /^[|* ]*\* /.test(line));
    assert.equal(nodeLines.length, n, `trial ${trial}`);
    for (const line of nodeLines) {
      const graphPart = line.slice(0, line.search(/ h\d/));
      assert.equal([...graphPart].filter((c) => c === '*').length, 1, line);
      assert.match(graphPart, /^[|* ]*$/, line);
    }
    for (const line of lines.filter((l) => !nodeLines.includes(l))) assert.match(line, /^[|/\\ ]+$/, line);
  }
});
