'use strict';
// Commit details, one file's diff per line-diff algorithm and line counts,
// on a small repository of their own (built once and cached): a commit that
// touches 1,000 files and a 20,000-line file with scattered edits, packed.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const VERSION = 2;

function git(cwd, args, input) {
  const r = spawnSync('git', args, {
    cwd, input, maxBuffer: 1 << 30,
    env: {
      ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
      GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'bench@example.com', GIT_AUTHOR_DATE: '1600000000 +0000',
      GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'bench@example.com', GIT_COMMITTER_DATE: '1600000000 +0000',
    },
  });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.toString();
}

function lines(prefix, n) {
  let out = '';
  for (let i = 0; i < n; i++) out += `${prefix} line ${i} ${(i * 7919) % 1000}\n`;
  return out;
}

function build(dir) {
  fs.mkdirSync(dir, { recursive: true });
  git(dir, ['init', '-q', '-b', 'main']);
  for (let i = 0; i < 1000; i++) {
    fs.mkdirSync(path.join(dir, 'src', `d${i % 20}`), { recursive: true });
    fs.writeFileSync(path.join(dir, 'src', `d${i % 20}`, `f${i}.txt`), lines(`file ${i}`, 60));
  }
  const big = [];
  for (let i = 0; i < 20000; i++) big.push(i % 37 === 0 ? '' : i % 53 === 0 ? '}' : `    statement ${i};`);
  fs.writeFileSync(path.join(dir, 'big.txt'), big.join('\n') + '\n');
  git(dir, ['add', '-A']);
  git(dir, ['commit', '-q', '-m', 'base']);

  // Every file edited in one place; 50 of them also renamed.
  for (let i = 0; i < 1000; i++) {
    const p = path.join(dir, 'src', `d${i % 20}`, `f${i}.txt`);
    fs.writeFileSync(p, fs.readFileSync(p, 'utf8').replace(`file ${i} line 30 `, `file ${i} line thirty `));
    if (i % 20 === 0) git(dir, ['mv', p, path.join(dir, 'src', `d${i % 20}`, `moved${i}.txt`)]);
  }
  git(dir, ['add', '-A']);
  git(dir, ['commit', '-q', '-m', 'touch 1000 files']);

  // Scattered edits: replaced, inserted and removed lines every few hundred.
  for (let i = 100; i < big.length; i += 250) {
    if (i % 3 === 0) big[i] = `    changed ${i};`;
    else if (i % 3 === 1) big.splice(i, 0, '', `    inserted ${i};`, '}');
    else big.splice(i, 2);
  }
  fs.writeFileSync(path.join(dir, 'big.txt'), big.join('\n') + '\n');
  git(dir, ['commit', '-q', '-am', 'scattered edits']);
  // Packed, as repositories mostly are (loose objects cost every reader,
  // git included, a file open and an inflation per object).
  git(dir, ['gc', '-q']);
  for (const algorithm of ['myers', 'minimal', 'histogram']) {
    const clone = `${dir}-${algorithm}`;
    git(path.dirname(dir), ['clone', '-q', '--shared', dir, clone]);
    git(clone, ['config', 'diff.algorithm', algorithm]);
  }
}

function benchRepo() {
  const dir = path.join(os.tmpdir(), `engine-bench-diff-v${VERSION}`);
  if (!fs.existsSync(path.join(dir, '.done'))) {
    for (const suffix of ['', '-myers', '-minimal', '-histogram']) fs.rmSync(dir + suffix, { recursive: true, force: true });
    build(dir);
    fs.writeFileSync(path.join(dir, '.done'), '');
  }
  return dir;
}

function cases(_repo, engine) {
  const dir = benchRepo();
  const touched = git(dir, ['rev-parse', 'HEAD~1']).trim();
  const base = git(dir, ['rev-parse', 'HEAD~2']).trim();
  const paths = git(dir, ['diff', '--name-only', '-M50%', base, touched]).trim().split('\n');
  const rows = [
    {
      name: 'loadCommitDetails (commit touching 1,000 files)',
      needs: 'loadCommitDetails',
      cwd: dir,
      engine: () => engine.loadCommitDetails(dir, touched),
      git: [['show', '--name-status', '-M', '--format=%H%n%P%n%an%n%ae%n%at%n%cn%n%ce%n%ct%n%B', touched]],
    },
    {
      name: 'loadLineCounts (1,000 paths)',
      needs: 'loadLineCounts',
      cwd: dir,
      engine: () => engine.loadLineCounts(dir, base, touched, JSON.stringify(paths)),
      git: [['diff', '--numstat', '-M50%', base, touched]],
    },
  ];
  for (const algorithm of ['myers', 'minimal', 'histogram']) {
    const clone = `${dir}-${algorithm}`;
    rows.push({
      name: `loadCommitFileDiff, 20,000-line file, ${algorithm}`,
      needs: 'loadCommitFileDiff',
      cwd: clone,
      engine: () => engine.loadCommitFileDiff(clone, 'HEAD', 'big.txt'),
      git: [['diff', 'HEAD~1', 'HEAD', '--', 'big.txt']],
    });
  }
  return rows;
}

module.exports = { cases };
