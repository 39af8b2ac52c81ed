'use strict';
// Whole-history operations (statistics, counting, search) against the git
// command line, with the benchmark repository's commit-graph file and on a
// copy without one.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// A copy of the repository without objects/info/commit-graph. The copy
// hard-links the git directory (git replaces files by renaming, so the shared
// repository is never written through it) and unlinks only its own graph.
function withoutCommitGraph(repo) {
  const copy = path.join(path.dirname(repo), 'repo-without-commit-graph');
  const stamp = path.join(copy, '.complete');
  if (fs.existsSync(stamp)) return copy;
  fs.rmSync(copy, { recursive: true, force: true });
  fs.mkdirSync(copy, { recursive: true });
  const r = spawnSync('cp', ['-al', path.join(repo, '.git'), path.join(copy, '.git')]);
  if (r.status !== 0) throw new Error(`cp -al failed: ${r.stderr}`);
  fs.rmSync(path.join(copy, '.git', 'objects', 'info', 'commit-graph'), { force: true });
  fs.rmSync(path.join(copy, '.git', 'objects', 'info', 'commit-graphs'), { recursive: true, force: true });
  fs.writeFileSync(stamp, '');
  return copy;
}

function revParse(repo, rev) {
  return spawnSync('git', ['rev-parse', rev], { cwd: repo }).stdout.toString().trim();
}

function cases(repo, engine) {
  const plain = withoutCommitGraph(repo);
  const target = revParse(repo, 'main~20000');
  const tips = ['HEAD', '--branches', '--tags', '--remotes'];
  const rows = [];
  for (const [label, dir] of [['commit-graph', repo], ['no commit-graph', plain]]) {
    rows.push(
      {
        name: `history: authorStats vs shortlog -sne --no-merges (${label})`,
        needs: 'authorStats',
        engine: () => engine.authorStats(dir),
        git: [['shortlog', '-sne', '--no-merges', ...tips, 'refs/stash']],
        cwd: dir,
      },
      {
        name: `history: countCommitsBefore vs rev-list --count (${label})`,
        needs: 'countCommitsBefore',
        engine: () => engine.countCommitsBefore(dir, null, target, true, false),
        git: [['rev-list', '--count', ...tips, `^${target}`]],
        cwd: dir,
      },
      // One hit deep in the history, a hundred hits near the tips, and no
      // hit at all (the whole history read and matched).
      ...[['one hit', 'change 4242:'], ['early hits', 'change 9'], ['no hits', 'no such text']].map(([kind, q]) => ({
        name: `history: searchHistory (${kind}) vs log -i -E --grep -n 100 (${label})`,
        needs: 'searchHistory',
        engine: () => engine.searchHistory(dir, q),
        git: [['log', '-i', '-E', `--grep=${q}`, '-n', '100', '--format=%H%x00%an%x00%at%x00%s', ...tips,
          'refs/stash']],
        cwd: dir,
      })),
      {
        name: `history: authors vs log --format=%an%x00%ae HEAD (${label})`,
        needs: 'authors',
        engine: () => engine.authors(dir),
        git: [['log', '--format=%an%x00%ae', 'HEAD']],
        cwd: dir,
      },
      {
        name: `history: activityHeatmap vs log --no-merges --format=%ad (${label})`,
        needs: 'activityHeatmap',
        engine: () => engine.activityHeatmap(dir),
        git: [['log', '--no-merges', '--format=%ad', '--date=raw', ...tips, 'refs/stash']],
        cwd: dir,
      },
    );
  }
  // The graph page on the copy: the same walk without the file, for
  // comparison with the graph page row of the main table.
  const logFormat = '--format=%H%x00%P%x00%an%x00%ae%x00%ct%x00%s';
  rows.push({
    name: 'history: graph page walk, loadCommits 300 without the uncommitted row (no commit-graph)',
    needs: 'loadCommits',
    engine: () => engine.loadCommits(plain, JSON.stringify({
      maxCommits: 300, showRemoteBranches: true, showTags: true, showUncommittedChanges: false, remotes: ['origin'],
    })),
    git: [['for-each-ref', '--format=%(objectname) %(refname) %(*objectname)'],
      ['log', '--date-order', '-n', '301', logFormat, '--branches', '--remotes', 'HEAD'],
      ['stash', 'list', '--format=%H %P %gd %an %ae %ct %s']],
    cwd: plain,
  });
  return rows;
}

module.exports = { cases };
