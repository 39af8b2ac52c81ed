'use strict';
// Body of the worker threads started by workers.test.js; does nothing when
// run on a main thread.
const { isMainThread, parentPort, workerData } = require('node:worker_threads');
const { setTimeout: delay } = require('node:timers/promises');
const { engine, probe } = require('./modules');

async function until(condition) {
  while (!condition()) await delay(2);
}

const scenarios = {
  // Starts repository work and work held at the probe's gate, reports once the
  // held work occupies its blocking threads, then waits to be told to leave
  // (process.exit) or to be terminated, with all of that work still pending.
  async leaveWithCallsPending({ repo, held, calls }) {
    const e = engine();
    const p = probe();
    const waitingBefore = p.gateWaiting();
    for (let i = 0; i < held; i++) p.waitAtGate(`held ${i}`);
    for (let i = 0; i < calls; i++) {
      e.openRepository(repo);
      e.request(repo, '{"method":"open"}');
    }
    await until(() => p.gateWaiting() >= waitingBefore + held);
    parentPort.once('message', () => process.exit(0));
    parentPort.postMessage({ stats: JSON.parse(p.hostStats()) });
  },

  // Ordinary use: calls that settle, then a normal end.
  async work({ repo, calls }) {
    const e = engine();
    const p = probe();
    const roots = await Promise.all(Array.from({ length: calls }, () => e.openRepository(repo)));
    const answers = await Promise.all(Array.from({ length: calls }, () => e.request(repo, '{"method":"open"}')));
    parentPort.postMessage({
      roots: [...new Set(roots)],
      answers: [...new Set(answers)],
      text: await p.textResult('from worker'),
      stats: JSON.parse(p.hostStats()),
      gateWaiting: p.gateWaiting(),
    });
  },

  // Opens the probe's gate and waits until everything held has passed it.
  async openGate({ expectPassed }) {
    const p = probe();
    p.openGate();
    await until(() => p.gatePassed() >= expectPassed);
    parentPort.postMessage({ passed: p.gatePassed(), stats: JSON.parse(p.hostStats()) });
  },
};

if (!isMainThread) scenarios[workerData.scenario](workerData);
