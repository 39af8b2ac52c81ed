'use strict';
// Fixture repositories for the node:test suites, built with the git command
// line in the system's temporary directory. Identities and dates are fixed so
// that object ids are the same on every run; no system or user configuration
// and no GIT_* variable of the caller's environment leaks in.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const BASE_TIME = 1577836800; // 2020-01-01T00:00:00Z

const created = [];
process.on('exit', () => {
  for (const dir of created) fs.rmSync(dir, { recursive: true, force: true });
});

/** A new empty directory, removed when the process exits (its real path). */
function tempDir(prefix = 'engine-test-') {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  created.push(dir);
  return dir;
}

function gitEnvironment(extra = {}) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith('GIT_')) env[key] = value;
  }
  const date = `${BASE_TIME} +0000`;
  return Object.assign(env, {
    GIT_AUTHOR_NAME: 'A U Thor',
    GIT_AUTHOR_EMAIL: 'author@example.com',
    GIT_COMMITTER_NAME: 'C O Mitter',
    GIT_COMMITTER_EMAIL: 'committer@example.com',
    GIT_AUTHOR_DATE: date,
    GIT_COMMITTER_DATE: date,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_CONFIG_GLOBAL: '/dev/null',
    LC_ALL: 'C',
  }, extra);
}

/** Runs git in dir and returns its standard output without the final newline. */
function git(dir, ...args) {
  let env;
  if (args.length > 0 && typeof args[args.length - 1] === 'object') env = args.pop();
  const out = execFileSync('git', args, { cwd: dir, env: gitEnvironment(env), encoding: 'utf8' });
  return out.replace(/\n$/, '');
}

/** Writes a file below dir, creating its directories. */
function write(dir, relativePath, contents) {
  const file = path.join(dir, relativePath);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, contents);
}

/**
 * Writes the given files (path -> contents), stages everything and commits.
 * `time` is seconds after the fixed base date. Returns the new commit's id.
 */
function commit(dir, message, { files = {}, time = 0 } = {}) {
  for (const [relativePath, contents] of Object.entries(files)) write(dir, relativePath, contents);
  const date = `${BASE_TIME + time} +0000`;
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '--allow-empty', '-m', message, { GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date });
  return git(dir, 'rev-parse', 'HEAD');
}

/** A new repository on branch main; `bare` makes a bare one. Returns its path. */
function createRepo({ bare = false } = {}) {
  const dir = tempDir();
  git(dir, 'init', '-q', '-b', 'main', ...(bare ? ['--bare'] : []));
  return dir;
}

module.exports = { BASE_TIME, tempDir, git, write, commit, createRepo, gitEnvironment };
