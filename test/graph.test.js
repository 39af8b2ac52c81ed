'use strict';
// The command line's graph against `git log --graph`: lanes of parents beyond
// the cut run to the bottom edge, node columns and lane counts agree with git
// on a history of a few hundred commits (more than the first page, so the
// join of the pages is covered), the drawing of a cut in the middle of a
// merge matches the stored one, dates read as a Date reads them where zones
// change their offset, and the drawing's ways of building a line (plain,
// coloured, cut to a width) agree on hostile text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createGraphRepo } = require('./helpers/graph-fixture');
const { createRepo, git, gitEnvironment } = require('./helpers/fixture');
const { FIRST_PAGE } = require('../bin/pages');
const { drawGraph } = require('../bin/graph');

const BIN = path.join(__dirname, '..', 'bin', 'engine.js');

function draw(repo, args) {
  const env = { ...process.env, TZ: 'Etc/GMT-2' };
  delete env.npm_lifecycle_event;
  const out = spawnSync(process.execPath, [BIN, 'graph', repo, '--no-color', ...args], { env, encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  return out.stdout;
}

// A history of four branches with two- and three-parent merges, committed
// one second apart so that date order has no ties.
function createBranchyRepo(count) {
  const repo = createRepo();
  const branches = ['main', 'b1', 'b2', 'b3'];
  const tip = {};
  let stream = '';
  let seed = 11;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor(seed / 65536) % n;
  };
  for (let i = 1; i <= count; i++) {
    const branch = i < 4 ? 'main' : branches[random(branches.length)];
    const parents = tip[branch] ? [tip[branch]] : tip.main ? [tip.main] : [];
    if (i > 4 && random(5) === 0) {
      const other = branches.filter((b) => b !== branch && tip[b] && !parents.includes(tip[b]));
      for (let k = random(3) === 0 ? 2 : 1; k > 0 && other.length > 0; k--) parents.push(tip[other.splice(random(other.length), 1)[0]]);
    }
    stream += `commit refs/heads/${branch}\nmark :${i}\ncommitter C <c@example.com> ${1577836800 + i} +0000\n` +
      `data ${`c${i}`.length}\nc${i}\n`;
    parents.forEach((p, k) => { stream += `${k === 0 ? 'from' : 'merge'} :${p}\n`; });
    tip[branch] = i;
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: repo, input: stream, env: gitEnvironment() });
  git(repo, 'reset', '-q', '--hard', 'main');
  return repo;
}

// Per commit line: the hash, the column of its node and how many lanes cross it.
function commitLines(text, nodePattern) {
  return text.split('\n').flatMap((line) => {
    const match = /^([|*@/\\ \-.]*?) ?([0-9a-f]{7}) /.exec(line);
    if (!match) return [];
    const graph = match[1];
    const node = graph.search(nodePattern);
    return [{ hash: match[2], column: node / 2, lanes: [...graph].filter((c) => /[|*@/\\]/.test(c)).length }];
  });
}

test('node columns and lanes agree with git log --graph, cut or whole', () => {
  const count = FIRST_PAGE + 60;
  const repo = createBranchyRepo(count);
  for (const max of [1, 7, 40, FIRST_PAGE + 1, count]) {
    const ours = commitLines(draw(repo, ['--max', String(max)]), /[@*]/);
    const theirs = commitLines(git(repo, 'log', '--graph', '--date-order', '--abbrev=7', '--format=%h x', '-n', String(max), '--branches'), /\*/);
    assert.equal(ours.length, Math.min(max, count));
    assert.deepEqual(ours, theirs, `--max ${max}`);
  }
});

test('a cut in the middle of a merge: its lanes run off the bottom edge', () => {
  const repo = createGraphRepo();
  const expected = fs.readFileSync(path.join(__dirname, 'expected', 'graph-cut.txt'), 'utf8');
  assert.equal(draw(repo, ['--max', '3']), expected);
  // A merge as the last row still shows where its second parent goes.
  const row = (hash, parents) => ({ hash, parents, author: 'A', email: '', date: 0, message: hash, heads: [], tags: [], remotes: [], stash: null });
  const answer = { commits: [row('m', ['a', 'b'])], head: null, moreCommitsAvailable: true };
  assert.deepEqual(drawGraph(answer).slice(0, 2).map((line) => line.slice(0, 3)), ['* m', '|\\']);
});

test('answers read row by row: row texts inside messages do not split rows', () => {
  const { rowsOfText } = require('../bin/pages');
  const row = (hash, message, extra = {}) => ({ hash, parents: [], message, tags: [], remotes: [], stash: null, ...extra });
  const answer = {
    commits: [row('a', 'x},{"hash":"y'), row('b', '}],"head":"z', { remotes: [{ name: 'o/m', remote: null }] }),
      row('c', '\\"}', { stash: { selector: 'refs/stash@{0}' } })],
    head: 'a', tags: [], branches: [], moreCommitsAvailable: true, error: null,
  };
  const text = JSON.stringify(answer);
  for (const size of [1, 2, 5]) {
    const reader = rowsOfText(text, size, (hash) => hash === 'b');
    const pages = [];
    let step;
    while (!(step = reader.next()).done) pages.push(step.value);
    assert.ok(pages.every((page) => page.length <= size));
    assert.deepEqual(pages.flat(), [answer.commits[0], answer.commits[2]], `size ${size}`);
    assert.equal(step.value.moreCommitsAvailable, true);
  }
  const empty = rowsOfText(JSON.stringify({ ...answer, commits: [] })).next();
  assert.deepEqual([empty.done, empty.value.head], [true, 'a']);
});

test('dates: local time and offset as a Date reads them, also across changes of offset', () => {
  const pad = (n) => String(n).padStart(2, '0');
  const byDate = (seconds) => {
    const d = new Date(seconds * 1000);
    const offset = -d.getTimezoneOffset();
    const abs = Math.abs(offset);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())} ` +
      `${offset < 0 ? '-' : '+'}${pad(Math.floor(abs / 60))}${pad(abs % 60)}`;
  };
  // Newest first, as a history comes: through 2021 (both changes of summer
  // time) in steps of 13 min 7 s, then times from before whole-minute offsets.
  const times = [];
  for (let s = 1640995200; s > 1609459200; s -= 787) times.push(s);
  times.push(94694400, 94694399, 0, -1e9, -2208988800);
  const row = (date) => ({ hash: 'hhhhhhh', parents: [], author: 'A', email: '', date, message: 'm', heads: [], tags: [], remotes: [], stash: null });
  const saved = process.env.TZ;
  try {
    for (const zone of ['Europe/Berlin', 'America/St_Johns', 'Australia/Lord_Howe', 'Asia/Kathmandu', 'Europe/Amsterdam', 'Africa/Monrovia']) {
      process.env.TZ = zone;
      const lines = drawGraph({ commits: times.map(row), head: null, moreCommitsAvailable: false });
      assert.deepEqual(lines.map((line) => line.slice('* hhhhhhh '.length, -' m <A>'.length)), times.map(byDate), zone);
    }
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test('drawing with colour, with a width, both or neither: the same text, cut the same way', () => {
  const row = (hash, parents, extra = {}) => ({ hash, parents, author: 'A', email: '', date: 1600000000, message: hash, heads: [], tags: [], remotes: [], stash: null, ...extra });
  const answer = {
    head: 'm',
    moreCommitsAvailable: true,
    commits: [
      row('*', ['m'], { author: '*', message: 'Uncommitted Changes (2)\u0007 ' }),
      row('s', ['m'], { message: 'On main: wip', stash: { selector: 'refs/stash@{0}', baseHash: 'm', untrackedFilesHash: null } }),
      row('m', ['a', 'b', 'c'], { heads: ['main', 'topic'], tags: [{ name: 'v1', annotated: true }], remotes: [{ name: 'origin/main', remote: 'origin' }], message: 'clear\u001b[2J\u009b31m\r' }),
      row('b', ['a'], { message: 'wide 日本語 😀👍🏽 \ud800', author: 'x\u0007', heads: ['\u3000'] }),
      row('c', ['z']),
      row('a', []),
    ],
  };
  const strip = (line) => line.replace(/\u001b\[[0-9;]*m/g, '').trimEnd();
  const plain = drawGraph(answer, { currentBranch: 'main' });
  assert.ok(plain.every((line) => !/[\u0000-\u001f\u007f-\u009f]/.test(line)));
  assert.deepEqual(drawGraph(answer, { currentBranch: 'main', colour: true }).map(strip), plain);
  for (const width of [0, 1, 5, 9, 17, 30, 44, 45, 46, 200]) {
    const cut = plain.map((line) => [...line].slice(0, width).join('').trimEnd());
    assert.deepEqual(drawGraph(answer, { currentBranch: 'main', width }), cut, `width ${width}`);
    assert.deepEqual(drawGraph(answer, { currentBranch: 'main', width, colour: true }).map(strip), cut, `width ${width}, colour`);
  }
});
