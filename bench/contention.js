'use strict';
// Interactive calls under background load, in the same run:
//
// - the graph page while four whole-history searches (finding nothing) are
//   in flight, against the same page idle: the page runs on its own lane,
//   so the ratio should stay at most 2;
// - the delay of the JavaScript event loop while large answers (whole-history
//   graphs of tens of MB) are delivered, native text and parsed, against the
//   delay of an idle loop.

const { monitorEventLoopDelay } = require('node:perf_hooks');

const GRAPH = {
  maxCommits: 300, showRemoteBranches: true, showRemoteHeads: false, showTags: true,
  showUncommittedChanges: true, showUntrackedFiles: true, remotes: ['origin'],
};
const SEARCHES = 4;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function timeRuns(runs, fn) {
  await fn();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    await fn();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

// Keeps `count` searches in flight until stopped; each one that ends is
// replaced, so the load never drops while the page is timed.
function searchLoad(engine, repo, count) {
  let stopping = false;
  let completed = 0;
  const loops = Array.from({ length: count }, async () => {
    while (!stopping) {
      await engine.searchHistory(repo, 'no commit message says this 7f3a9c');
      completed++;
    }
  });
  return {
    get completed() { return completed; },
    stop: async () => { stopping = true; await Promise.all(loops); },
  };
}

// Event-loop delay (ms) while fn runs: max and 99th percentile.
async function loopDelay(fn) {
  const h = monitorEventLoopDelay({ resolution: 1 });
  h.enable();
  await fn();
  h.disable();
  return { max: h.max / 1e6, p99: h.percentile(99) / 1e6, mean: h.mean / 1e6 };
}

async function run(repo, engine, runs) {
  const page = () => engine.loadCommits(repo, JSON.stringify(GRAPH));
  const idle = await timeRuns(runs, page);
  const load = searchLoad(engine, repo, SEARCHES);
  await new Promise((r) => setTimeout(r, 200));  // the searches are under way
  const loaded = await timeRuns(runs, page);
  await load.stop();

  console.log('\ninteractive calls under background load');
  console.table([{
    operation: `graph page (loadCommits 300) with ${SEARCHES} whole-history searches in flight`,
    'idle ms': idle.toFixed(2),
    'loaded ms': loaded.toFixed(2),
    'loaded/idle': (loaded / idle).toFixed(2),
    'target': '<= 2',
  }]);

  // Large answers: the whole history as one graph answer, four at a time.
  const whole = JSON.stringify({ ...GRAPH, maxCommits: 200000, showUncommittedChanges: false });
  const size = (await engine.loadCommits(repo, whole)).length;
  const rows = [];
  const quiet = await loopDelay(() => new Promise((r) => setTimeout(r, 1000)));
  rows.push({ while: 'idle (1 s)', 'max ms': quiet.max.toFixed(1), 'p99 ms': quiet.p99.toFixed(1) });
  const nativeDelay = await loopDelay(() => Promise.all(Array.from({ length: 4 }, () => engine.loadCommits(repo, whole))));
  rows.push({ while: `4 native answers of ${(size / 1e6).toFixed(0)} MB in flight`, 'max ms': nativeDelay.max.toFixed(1), 'p99 ms': nativeDelay.p99.toFixed(1) });
  const parsedDelay = await loopDelay(() => Promise.all(Array.from({ length: 4 }, () =>
    engine.parsed.loadCommits(repo, JSON.parse(whole)))));
  rows.push({ while: `4 parsed answers of ${(size / 1e6).toFixed(0)} MB in flight (JSON.parse on this thread)`, 'max ms': parsedDelay.max.toFixed(1), 'p99 ms': parsedDelay.p99.toFixed(1) });
  console.log('\nevent-loop delay while large answers are delivered');
  console.table(rows);
}

module.exports = { run };
