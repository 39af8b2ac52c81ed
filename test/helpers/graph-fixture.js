'use strict';
// A small history for the command line's drawing: two merged branches, one
// unmerged branch, tags, a remote-tracking branch, a stash and uncommitted
// changes. Fixed dates make every object id the same on every run.
const { BASE_TIME, createRepo, commit, git, write } = require('./fixture');

function at(time) {
  const date = `${BASE_TIME + time} +0000`;
  return { GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date };
}

function createGraphRepo() {
  const dir = createRepo();
  commit(dir, 'Initial commit', { files: { 'a.txt': 'a\n' }, time: 0 });
  commit(dir, 'Add b', { files: { 'b.txt': 'b\n' }, time: 3600 });
  git(dir, 'tag', '-a', 'v1.0', '-m', 'Release 1.0', at(3700));
  git(dir, 'checkout', '-q', '-b', 'feature');
  commit(dir, 'Feature: first step', { files: { 'f.txt': '1\n' }, time: 7200 });
  commit(dir, 'Feature: second step', { files: { 'f.txt': '1\n2\n' }, time: 10800 });
  git(dir, 'checkout', '-q', 'main');
  commit(dir, 'Fix a', { files: { 'a.txt': 'a fixed\n' }, time: 14400 });
  git(dir, 'update-ref', 'refs/remotes/origin/main', 'HEAD');
  git(dir, 'remote', 'add', 'origin', 'https://example.com/repo.git');
  git(dir, 'merge', '--no-ff', '-q', '-m', "Merge branch 'feature'", 'feature', at(18000));
  git(dir, 'checkout', '-q', '-b', 'topic', 'HEAD~1');
  commit(dir, 'Topic work', { files: { 't.txt': 't\n' }, time: 21600 });
  git(dir, 'tag', 'wip-topic');
  git(dir, 'checkout', '-q', 'main');
  commit(dir, 'Update b', { files: { 'b.txt': 'b2\n' }, time: 25200 });
  write(dir, 'b.txt', 'stashed change\n');
  git(dir, 'stash', 'push', '-q', '-m', 'Half-done b', at(28800));
  write(dir, 'a.txt', 'uncommitted\n');
  write(dir, 'new.txt', 'untracked\n');
  return dir;
}

module.exports = { createGraphRepo };
