'use strict';
// Gerrit review state: parseGerritMetas over 500 changes whose NoteDb meta
// chains hold 20 commits each, against git reading the same chains (first
// parents, committer and whole message). The repository is built once with
// git fast-import and cached beside the main benchmark repository.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const VERSION = 'v1';
const CHANGES = 500;
const CHAIN = 20;
const FIRST_CHANGE = 10001;

function cacheDir() {
  const base = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(base, 'native-git-engine-bench', `gerrit-${VERSION}`);
}

function git(dir, args, input) {
  const env = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
  const r = spawnSync('git', args, { cwd: dir, env, input, maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout.toString();
}

const fakeId = (change, ps) => crypto.createHash('sha1').update(`${change}/${ps}`).digest('hex');
const metaRef = (change) => `refs/remotes/origin/changes/${String(change % 100).padStart(2, '0')}/${change}/meta`;

// The messages of one change, oldest first, in the shapes Gerrit writes.
function chainMessages(change) {
  const reviewers = ['Ana Lima', 'Jörg Müller', 'Build Bot', '王小明'];
  const out = [`Create change\n\nUploaded patch set 1.\n\nPatch-set: 1\nChange-id: I${fakeId(change, 0)}\n`
    + `Subject: Change ${change}\nBranch: refs/heads/main\nStatus: new\nCommit: ${fakeId(change, 1)}\n`
    + `Groups: ${fakeId(change, 1)}\n`];
  let ps = 1;
  for (let i = 1; i < CHAIN; i++) {
    if (i === CHAIN - 1 && change % 3 === 0) {
      out.push(`Update patch set ${ps}\n\nChange has been successfully merged by ${reviewers[change % 4]} <r@example.com>\n\n`
        + `Patch-set: ${ps}\nStatus: merged\nSubmission-id: ${change}-1\n`);
    } else if (i % 5 === 0) {
      ps += 1;
      out.push(`Uploaded patch set ${ps}.\n\nPatch-set: ${ps}\nSubject: Change ${change}\nCommit: ${fakeId(change, ps)}\n`);
    } else if (i % 5 === 1) {
      out.push(`Update patch set ${ps}\n\nPatch Set ${ps}: Verified+1\n\nBuild succeeded.\n\nPatch-set: ${ps}\nLabel: Verified=+1\n`);
    } else if (i % 5 === 2) {
      const value = change % 2 ? '+2' : '-1';
      out.push(`Update patch set ${ps}\n\nPatch Set ${ps}: Code-Review${value}\n\nPatch-set: ${ps}\nLabel: Code-Review=${value}\n`);
    } else {
      out.push(`Update patch set ${ps}\n\nPatch Set ${ps}:\n\n(2 comments)\n\nPatch-set: ${ps}\n`);
    }
  }
  return out;
}

function buildRepo(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  git(dir, ['init', '-q', '--bare']);
  const parts = [];
  let mark = 0;
  for (let c = FIRST_CHANGE; c < FIRST_CHANGE + CHANGES; c++) {
    chainMessages(c).forEach((message, i) => {
      mark += 1;
      const data = Buffer.from(message, 'utf8');
      parts.push(`commit ${metaRef(c)}\nmark :${mark}\n`
        + `committer Gerrit Code Review <gerrit@example.com> ${1700000000 + c * 1000 + i * 60} +0000\n`
        + `data ${data.length}\n${message}\n${i > 0 ? `from :${mark - 1}\n` : ''}`);
    });
  }
  git(dir, ['fast-import', '--quiet'], parts.join(''));
  fs.writeFileSync(path.join(dir, 'bench-complete'), VERSION);
}

function gerritRepo() {
  const dir = cacheDir();
  if (!fs.existsSync(path.join(dir, 'bench-complete'))) buildRepo(dir);
  return dir;
}

function cases(repo, engine) {
  const dir = gerritRepo();
  const changes = Array.from({ length: CHANGES }, (_, i) => FIRST_CHANGE + i);
  return [
    {
      name: `parseGerritMetas (${CHANGES} changes, ${CHAIN}-commit meta chains)`,
      needs: 'parseGerritMetas',
      engine: () => engine.parseGerritMetas(dir, 'origin', changes, 'https://review.example.com/c/'),
      git: [['log', '--first-parent', '--format=%H%x00%cn%x00%ct%x00%B', '--glob=refs/remotes/origin/changes/*/*/meta']],
      cwd: dir,
    },
    {
      name: 'listChangeRefs (500 meta refs)',
      needs: 'listChangeRefs',
      engine: () => engine.listChangeRefs(dir, 'origin'),
      git: [['for-each-ref', '--format=%(refname) %(objectname)', 'refs/remotes/origin/changes/']],
      cwd: dir,
    },
  ];
}

module.exports = { cases };
