'use strict';
// Times engine calls against the git command line giving the same
// information, on the generated benchmark repository, in one run. Prints the
// median of each side and the ratio (git / engine: above 1 means the engine
// is faster).
//
//   npm run bench [-- --runs N] [-- --only NAME]
//
// Then the interactive lane under background load (bench/contention.js;
// `--only contention` runs it alone).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const engine = require('..');
const { makeRepo } = require('./make-repo');

const args = process.argv.slice(2);
const RUNS = Number(args[args.indexOf('--runs') + 1]) || 15;
const ONLY = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function timeEngine(fn) {
  await fn();  // warm: the repository is opened and caches are filled
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    await fn();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

function timeGit(repo, commands) {
  // A command is git's arguments, or a shell line (for a pipe).
  const run = () => {
    for (const c of commands) {
      const env = { ...process.env, GIT_OPTIONAL_LOCKS: '0' };
      const r = typeof c === 'string'
        ? spawnSync('sh', ['-c', c], { cwd: repo, maxBuffer: 1 << 30, env })
        : spawnSync('git', c, { cwd: repo, maxBuffer: 1 << 30, env });
      if (r.status !== 0) throw new Error(`git ${c}: ${r.stderr}`);
    }
  };
  run();
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    run();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

const has = (name) => typeof engine[name] === 'function';

function cases(repo) {
  const logFormat = '--format=%H%x00%P%x00%an%x00%ae%x00%ct%x00%s';
  const refsFormat = '--format=%(objectname) %(refname) %(*objectname)';
  const graphOptions = {
    maxCommits: 300, showRemoteBranches: true, showRemoteHeads: false, showTags: true,
    showUncommittedChanges: true, showUntrackedFiles: true, remotes: ['origin'],
  };
  const longPage = JSON.stringify({ ...graphOptions, maxCommits: 6000, showUncommittedChanges: false });
  const longPageGit = [['for-each-ref', refsFormat], ['log', '--date-order', '-n', '6001', logFormat, '--branches', '--remotes', 'HEAD']];
  return [
    {
      name: 'loadRefs (12,500 refs, packed and loose)',
      needs: 'loadRefs',
      engine: () => engine.loadRefs(repo, JSON.stringify({ showRemoteBranches: true })),
      git: [['for-each-ref', refsFormat]],
    },
    {
      name: 'graph page: loadCommits 300 + refs + stashes + uncommitted row',
      needs: 'loadCommits',
      engine: () => engine.loadCommits(repo, JSON.stringify(graphOptions)),
      git: [['for-each-ref', refsFormat], ['log', '--date-order', '-n', '301', logFormat, '--branches', '--remotes', 'HEAD'],
        ['stash', 'list', '--format=%H %P %gd %an %ae %ct %s'], ['status', '--porcelain']],
    },
    {
      name: 'walk and assembly: loadCommits 300 without the uncommitted row',
      needs: 'loadCommits',
      engine: () => engine.loadCommits(repo, JSON.stringify({ ...graphOptions, showUncommittedChanges: false })),
      git: [['for-each-ref', refsFormat], ['log', '--date-order', '-n', '301', logFormat, '--branches', '--remotes', 'HEAD'],
        ['stash', 'list', '--format=%H %P %gd %an %ae %ct %s']],
    },
    {
      name: 'long page: loadCommits 6000 without the uncommitted row, asked again',
      needs: 'loadCommits',
      engine: () => engine.loadCommits(repo, longPage),
      git: longPageGit,
    },
    {
      name: 'long page, first call: loadCommits 6000 on a repository opened afresh',
      needs: 'loadCommits',
      engine: async () => {
        await engine.closeRepository(repo);
        return engine.loadCommits(repo, longPage);
      },
      git: longPageGit,
    },
    {
      name: 'status: countUncommittedChanges (3,000 files)',
      needs: 'countUncommittedChanges',
      engine: () => engine.countUncommittedChanges(repo, true),
      git: [['status', '--porcelain']],
    },
  ];
}

// Each area adds its rows in a module of bench/cases/ exporting
// `cases(repo, engine)`, so that areas do not edit one shared list.
function allCases(repo) {
  const dir = path.join(__dirname, 'cases');
  const extra = fs.existsSync(dir)
    ? fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()
      .flatMap((f) => require(path.join(dir, f)).cases(repo, engine))
    : [];
  return [...cases(repo), ...extra];
}

async function main() {
  const repo = await makeRepo();
  console.log(`benchmark repository: ${repo}`);
  console.log(`runs per figure: ${RUNS} (medians, warm)\n`);
  const rows = [];
  for (const c of allCases(repo)) {
    if (ONLY && !c.name.includes(ONLY)) continue;
    if (!has(c.needs)) { console.log(`skipped (not built yet): ${c.name}`); continue; }
    const e = await timeEngine(c.engine);
    const g = timeGit(c.cwd || repo, c.git);
    rows.push({ operation: c.name, 'engine ms': e.toFixed(2), 'git ms': g.toFixed(2), 'git/engine': (g / e).toFixed(1) });
  }
  console.table(rows);
  if (!ONLY || 'contention'.includes(ONLY)) await require('./contention').run(repo, engine, RUNS);
}

main().catch((err) => { console.error(err); process.exit(1); });
