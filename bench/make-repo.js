'use strict';
// Builds the deterministic benchmark repository once, with git fast-import:
// about 100,000 commits with merges, thousands of references (packed and
// loose, annotated tags, remote-tracking branches), stashes, and a checked-out
// working tree of a few thousand files with some changes.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const VERSION = 'v1';
const COMMITS = 100000;
const FILES = 3000;
const BRANCHES = 6000;
const LIGHT_TAGS = 3000;
const ANNOTATED_TAGS = 500;
const REMOTE_BRANCHES = 2000;

function cacheDir() {
  const base = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(base, 'native-git-engine-bench', VERSION);
}

const env = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Bench Author',
  GIT_AUTHOR_EMAIL: 'bench@example.com',
  GIT_COMMITTER_NAME: 'Bench Committer',
  GIT_COMMITTER_EMAIL: 'bench@example.com',
  GIT_AUTHOR_DATE: '1700000000 +0000',
  GIT_COMMITTER_DATE: '1700000000 +0000',
};

function git(dir, args, input) {
  const r = spawnSync('git', args, { cwd: dir, env, input, maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout.toString();
}

// Small deterministic generator (xorshift32).
function rng(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

function filePath(i) {
  return `src/dir${i % 40}/sub${(i >> 3) % 10}/file${i}.txt`;
}

// Writes the fast-import stream in chunks to keep memory flat.
function fastImportStream(write) {
  const rand = rng(12345);
  const authors = Array.from({ length: 50 }, (_, i) => [`Author ${i}`, `author${i}@example.com`]);
  let mark = 0;
  const commitMarks = [];
  let t = 1500000000;
  // Initial tree: every file once.
  let stream = '';
  const blob = (text) => {
    mark += 1;
    stream += `blob\nmark :${mark}\ndata ${Buffer.byteLength(text)}\n${text}\n`;
    return mark;
  };
  const flush = () => { write(stream); stream = ''; };
  let sideTip = null;
  let mainTip = null;
  for (let c = 0; c < COMMITS; c++) {
    const changes = [];
    const nFiles = c === 0 ? FILES : 1 + (rand() % 3);
    for (let k = 0; k < nFiles; k++) {
      const f = c === 0 ? k : rand() % FILES;
      changes.push([f, blob(`file ${f}\nrevision ${c}\n${'x'.repeat(rand() % 200)}\n`)]);
    }
    const [name, email] = authors[rand() % authors.length];
    t += 60 + (rand() % 600);
    mark += 1;
    const onSide = c % 50 >= 40 && c % 50 < 49;  // a side branch of 9 commits every 50
    const ref = onSide ? 'refs/heads/side' : 'refs/heads/main';
    const message = `Change ${c}: update ${changes.length} file(s)\n\nBody of change ${c}.\n`;
    stream += `commit ${ref}\nmark :${mark}\nauthor ${name} <${email}> ${t} +0000\n` +
      `committer ${name} <${email}> ${t} +0000\ndata ${Buffer.byteLength(message)}\n${message}`;
    if (c > 0) stream += `from :${onSide && sideTip !== null ? sideTip : mainTip}\n`;
    if (!onSide && sideTip !== null) {
      stream += `merge :${sideTip}\n`;
      sideTip = null;
    }
    for (const [f, b] of changes) stream += `M 100644 :${b} ${filePath(f)}\n`;
    stream += '\n';
    if (onSide) sideTip = mark;
    else mainTip = mark;
    commitMarks.push(mark);
    if (stream.length > 1 << 20) flush();
  }
  flush();
  return commitMarks;
}

function build(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  git(dir, ['init', '-q', '-b', 'main']);
  const child = require('node:child_process').spawn('git', ['fast-import', '--quiet', '--export-marks=marks'], {
    cwd: dir, env, stdio: ['pipe', 'inherit', 'inherit'],
  });
  const done = new Promise((resolve, reject) => child.on('exit', (code) =>
    code === 0 ? resolve() : reject(new Error(`fast-import exited ${code}`))));
  return { child, done };
}

async function makeRepo() {
  const dir = path.join(cacheDir(), 'repo');
  const stamp = path.join(cacheDir(), 'complete');
  if (fs.existsSync(stamp)) return dir;
  process.stderr.write(`building the benchmark repository in ${dir} (once)...\n`);
  const { child, done } = build(dir);
  const pending = [];
  fastImportStream((chunk) => { pending.push(chunk); });
  for (const chunk of pending) {
    if (!child.stdin.write(chunk)) await new Promise((r) => child.stdin.once('drain', r));
  }
  child.stdin.end();
  await done;

  const commits = git(dir, ['rev-list', '--first-parent', 'main']).trim().split('\n');
  const pick = rng(999);
  const at = () => commits[pick() % Math.min(commits.length, 20000)];
  let updates = '';
  for (let i = 0; i < BRANCHES; i++) updates += `create refs/heads/feature/f${i} ${at()}\n`;
  for (let i = 0; i < LIGHT_TAGS; i++) updates += `create refs/tags/light/t${i} ${at()}\n`;
  for (let i = 0; i < REMOTE_BRANCHES; i++) updates += `create refs/remotes/origin/b${i} ${at()}\n`;
  updates += `create refs/remotes/origin/main ${commits[0]}\n`;
  git(dir, ['update-ref', '--stdin'], updates);
  for (let i = 0; i < ANNOTATED_TAGS; i++) git(dir, ['tag', '-a', '-m', `release ${i}`, `v${i}`, at()]);
  git(dir, ['symbolic-ref', 'refs/remotes/origin/HEAD', 'refs/remotes/origin/main']);
  git(dir, ['remote', 'add', 'origin', 'https://example.invalid/bench.git']);
  git(dir, ['pack-refs', '--all']);
  // Some loose references on top of the packed ones.
  let loose = '';
  for (let i = 0; i < 1000; i++) loose += `create refs/heads/loose/l${i} ${at()}\n`;
  git(dir, ['update-ref', '--stdin'], loose);

  git(dir, ['checkout', '-q', '-f', 'main']);
  for (let s = 0; s < 5; s++) {
    fs.appendFileSync(path.join(dir, filePath(s * 7)), `stash ${s}\n`);
    git(dir, ['stash', 'push', '-q', '-m', `bench stash ${s}`]);
  }
  for (let i = 0; i < 20; i++) fs.appendFileSync(path.join(dir, filePath(i * 13)), 'work in progress\n');
  fs.writeFileSync(path.join(dir, 'untracked-notes.txt'), 'notes\n');
  git(dir, ['status', '--porcelain']);  // refresh the index once, as a user's git would have
  // git gc would leave a commit-graph file; git log is faster with it.
  git(dir, ['commit-graph', 'write', '--reachable']);
  fs.writeFileSync(stamp, new Date().toISOString());
  return dir;
}

module.exports = { makeRepo };

if (require.main === module) {
  makeRepo().then((dir) => console.log(dir), (err) => { console.error(err); process.exit(1); });
}
