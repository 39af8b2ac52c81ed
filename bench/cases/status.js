'use strict';
// Status on a large work tree: 100,000 tracked files in 1,000 directories,
// one modified file and one untracked directory. "warm" asks again with
// nothing changed (the engine answers from what it kept for the open
// repository), "cold" opens the repository afresh for every call, "after an
// edit" changes one file before every call (a full scan on an open
// repository).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const DIRS = 1000;
const FILES_PER_DIR = 100;

function git(cwd, args) {
  const r = spawnSync('git', args, {
    cwd, maxBuffer: 1 << 30,
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null',
      GIT_AUTHOR_NAME: 'Bench', GIT_AUTHOR_EMAIL: 'bench@example.com',
      GIT_COMMITTER_NAME: 'Bench', GIT_COMMITTER_EMAIL: 'bench@example.com' },
  });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.toString();
}

function makeLargeTree(benchRepo) {
  const dir = path.join(path.dirname(benchRepo), 'status-100k');
  const stamp = path.join(path.dirname(benchRepo), 'status-100k.complete');
  if (fs.existsSync(stamp)) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  git(dir, ['init', '-q', '-b', 'main']);
  for (let d = 0; d < DIRS; d++) {
    const sub = path.join(dir, `d${String(d).padStart(4, '0')}`);
    fs.mkdirSync(sub);
    for (let f = 0; f < FILES_PER_DIR; f++) fs.writeFileSync(path.join(sub, `f${f}.txt`), `file ${d}/${f}\n`);
  }
  git(dir, ['add', '-A']);
  git(dir, ['commit', '-q', '-m', 'a large tree']);
  fs.appendFileSync(path.join(dir, 'd0500', 'f50.txt'), 'changed\n');
  fs.mkdirSync(path.join(dir, 'untracked-dir'));
  fs.writeFileSync(path.join(dir, 'untracked-dir', 'new.txt'), 'new\n');
  fs.writeFileSync(stamp, '');
  return dir;
}

function cases(repo, engine) {
  if (typeof engine.countUncommittedChanges !== 'function') return [];
  const tree = makeLargeTree(repo);
  const edited = path.join(tree, 'd0700', 'f7.txt');
  let n = 0;
  const edit = () => fs.writeFileSync(edited, `file 700/7 edit ${n++ % 2}\n`);
  return [
    {
      name: 'status 100k files, warm (nothing changed): countUncommittedChanges',
      needs: 'countUncommittedChanges',
      engine: () => engine.countUncommittedChanges(tree, true),
      git: [['status', '--porcelain']],
      cwd: tree,
    },
    {
      name: 'status 100k files, cold (repository opened afresh)',
      needs: 'countUncommittedChanges',
      engine: () => {
        engine.closeRepository(tree);
        return engine.countUncommittedChanges(tree, true);
      },
      git: [['status', '--porcelain']],
      cwd: tree,
    },
    {
      name: 'status 100k files, after an edit (full scan, open repository)',
      needs: 'countUncommittedChanges',
      engine: () => {
        edit();
        return engine.countUncommittedChanges(tree, true);
      },
      git: [['status', '--porcelain']],
      cwd: tree,
    },
  ];
}

module.exports = { cases };
