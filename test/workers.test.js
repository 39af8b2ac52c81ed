'use strict';
// The module in several Node.js environments: worker threads that load it,
// run calls and leave while calls are still pending. The main thread loads
// the modules only in the last tests, so that the first ones see the pool
// shut down when the last environment goes and come back with the next load.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { spawnSync } = require('node:child_process');
const { engine, probe, probePath } = require('./helpers/modules');
const { createRepo, commit } = require('./helpers/fixture');

const repo = createRepo();
commit(repo, 'first', { files: { 'sub/file.txt': 'x\n' } });
const workerScript = path.join(__dirname, 'helpers', 'worker.js');

// Runs a worker; resolves with its messages and exit code once it has exited.
// `leave` answers the worker's first message: 'exit' asks it to call
// process.exit, 'terminate' ends it from here.
function runWorker(workerData, { leave } = {}) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerScript, { workerData });
    const messages = [];
    worker.on('message', (message) => {
      messages.push(message);
      if (leave === 'exit') worker.postMessage('exit');
      if (leave === 'terminate') worker.terminate();
    });
    worker.on('error', reject);
    worker.on('exit', (code) => resolve({ messages, code }));
  });
}

test('workers leaving with calls pending: the pool goes with the last environment and comes back', async () => {
  // A worker leaves (process.exit) with 6 calls held on blocking threads and
  // hundreds of repository calls pending. It is the only environment, so the
  // pool is shut down behind it while its held work still runs.
  const first = await runWorker({ scenario: 'leaveWithCallsPending', repo, held: 6, calls: 200 }, { leave: 'exit' });
  assert.equal(first.code, 0);
  const { stats } = first.messages[0];
  assert.equal(stats.environments, 1);
  assert.equal(stats.poolsCreated, 1);
  assert.ok(stats.poolThreads >= 6);

  // A later load creates a new pool; the first worker's work is still held.
  const second = await runWorker({ scenario: 'work', repo, calls: 50 });
  assert.equal(second.code, 0);
  const report = second.messages[0];
  assert.deepEqual(report.roots, [repo]);
  assert.deepEqual(report.answers, [JSON.stringify({ root: repo })]);
  assert.equal(report.text, 'from worker');
  assert.equal(report.stats.environments, 1);
  assert.equal(report.stats.poolsCreated, 2);
  assert.equal(report.gateWaiting, 6);

  // Let the orphaned work finish: its outcomes have nobody to go to.
  const third = await runWorker({ scenario: 'openGate', expectPassed: 6 });
  assert.equal(third.code, 0);
  assert.equal(third.messages[0].passed, 6);
  assert.equal(third.messages[0].stats.poolsCreated, 3);
});

test('a worker terminated with calls pending leaves the main thread\'s module working', async () => {
  const e = engine();
  const p = probe();
  p.closeGate();
  const before = JSON.parse(p.hostStats());
  assert.equal(before.environments, 1);

  const mainHeld = p.waitAtGate('main');
  while (p.gateWaiting() < 1) await new Promise(setImmediate);
  const gone = await runWorker({ scenario: 'leaveWithCallsPending', repo, held: 3, calls: 200 },
    { leave: 'terminate' });
  assert.equal(gone.code, 1); // terminate() ends a worker with code 1
  assert.equal(JSON.parse(p.hostStats()).environments, 1);
  assert.equal(JSON.parse(p.hostStats()).poolsCreated, before.poolsCreated); // the main thread kept the pool

  // Main-thread calls still work, including one that was pending all along.
  assert.equal(await e.openRepository(path.join(repo, 'sub')), repo);
  assert.equal(await e.request(repo, '{"method":"open"}'), JSON.stringify({ root: repo }));
  p.openGate();
  assert.equal(await mainHeld, 'main');

  // So does a new worker, alongside others running at the same time.
  const workers = await Promise.all([1, 2, 3, 4].map(() => runWorker({ scenario: 'work', repo, calls: 50 })));
  for (const { code, messages } of workers) {
    assert.equal(code, 0);
    assert.deepEqual(messages[0].roots, [repo]);
    assert.equal(messages[0].text, 'from worker');
  }
  assert.equal(JSON.parse(p.hostStats()).environments, 1);
});

test('the process exits cleanly while work is pending', () => {
  const script = `
    const p = require(${JSON.stringify(probePath)});
    p.closeGate();
    p.waitAtGate('never released');
    const wait = () => p.gateWaiting() ? process.exit(7) : setImmediate(wait);
    wait();`;
  const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 7, result.stderr);
});
