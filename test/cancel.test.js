'use strict';
// Cancellation and the two lanes of the blocking pool: an aborted call frees
// its thread for the work queued behind it, a call aborted before it starts
// never runs, interactive work never queues behind background work, and the
// parsed layer settles at once on an abort. The probe's `spin` is background
// work that runs until its call is cancelled, as a long engine loop does.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: delay } = require('node:timers/promises');
const { probe } = require('./helpers/modules');
const { createRepo, commit } = require('./helpers/fixture');
const engine = require('native-git-engine');

const p = probe();
const { parsed, EngineError } = engine;
const LIMIT = JSON.parse(p.hostStats()).backgroundLimit;
const CANCELLED = 'Cancelled: The call was cancelled';

async function until(condition) {
  while (!condition()) await delay(2);
}

function isCancelled(err) {
  assert.equal(err.message, CANCELLED);
  assert.equal(err.kind, 'Cancelled');
  return true;
}

// Starts a call with its own controller; `settled` never rejects.
function started(name, ...args) {
  const controller = new AbortController();
  const promise = p[name](...args, controller.signal);
  const settled = promise.then((value) => ({ value }), (error) => ({ error }));
  return { controller, promise, settled };
}

// Fills every background thread with spins that run until aborted.
async function fillBackground() {
  const before = p.spinsStarted();
  const running = Array.from({ length: LIMIT }, (_, i) => started('spin', `running ${i}`));
  await until(() => p.spinsStarted() === before + LIMIT);
  return running;
}

async function stopAll(calls) {
  for (const c of calls) c.controller.abort();
  for (const c of calls) await c.settled;
}

test('an aborted background call rejects with Cancelled and the call queued behind it then starts', async () => {
  const running = await fillBackground();
  const base = p.spinsStarted();
  const queued = started('spin', 'queued');
  assert.equal(p.spinsStarted(), base, 'every background thread is busy');
  running[0].controller.abort();
  await assert.rejects(running[0].promise, isCancelled);
  await until(() => p.spinsStarted() === base + 1);
  await stopAll([...running.slice(1), queued]);
  await assert.rejects(queued.promise, isCancelled);
});

test('a call aborted before it starts never runs', async () => {
  const aborted = AbortSignal.abort();
  const before = p.spinsStarted();
  await assert.rejects(p.spin('never', aborted), isCancelled);
  assert.equal(p.spinsStarted(), before);

  // Queued behind busy threads, then aborted: its thread skips it.
  const running = await fillBackground();
  const base = p.spinsStarted();
  const queued = started('spin', 'queued');
  queued.controller.abort();
  await stopAll(running);
  await assert.rejects(queued.promise, isCancelled);
  assert.equal(p.spinsStarted(), base);

  // The engine: the path is no repository, but the call never looks.
  await assert.rejects(engine.loadRefs('/nonexistent/path', '{}', aborted), isCancelled);
  assert.equal(await engine.request('/nonexistent/path', '{"method":"refs"}', aborted), JSON.stringify({ error: CANCELLED }));
  await assert.rejects(parsed.loadRefs('/nonexistent/path', {}, { signal: aborted }),
    (err) => err instanceof EngineError && err.kind === 'Cancelled');
});

test('interactive calls never queue behind background work', async () => {
  const running = await fillBackground();
  const base = p.spinsStarted();
  const queued = started('spin', 'queued');
  // The lane of a call whose cost its parameters decide follows them.
  const decidedBackground = started('decidedSpin', 'decided', '{"background":true}');
  const interactive = started('interactiveSpin', 'interactive');
  const decidedInteractive = started('decidedSpin', 'decided', '{"background":false}');
  await until(() => p.spinsStarted() === base + 2);
  await delay(20);
  assert.equal(p.spinsStarted(), base + 2, 'background work stays queued');
  await stopAll([interactive, decidedInteractive, queued, decidedBackground, ...running]);
});

test('other values after the declared arguments are ignored, as before', async () => {
  assert.equal(await p.textResult('x', 'extra'), 'x');
  assert.equal(await p.textResult('x', { aborted: 'no' }), 'x');
  assert.equal(await p.textResult('x', { aborted: false }), 'x');  // no addEventListener: not a signal
  const controller = new AbortController();
  assert.equal(await p.textResult('x', controller.signal), 'x');
  controller.abort();  // after settlement: nothing listens any more
});

test('native rejections carry the kind of the engine error beside the unchanged message', async () => {
  const repo = createRepo();
  commit(repo, 'first');
  await assert.rejects(engine.loadTagDetails(repo, 'nope'), (err) => {
    assert.deepEqual([err.kind, err.code, err.message], ['NotFound', 'GenericFailure', 'NotFound: Could not find the tag nope']);
    return true;
  });
  await assert.rejects(p.failWith('Io', 'no home'), (err) => err.kind === 'Io' && err.message === 'Io: no home');
  await assert.rejects(p.throwUnknownInWork(), (err) => err.kind === 'Git');
});

test('parsed functions take { signal } after their arguments and settle at once when it aborts', async () => {
  const repo = createRepo();
  commit(repo, 'first', { files: { 'a.txt': 'a\n' } });
  const controller = new AbortController();
  const search = parsed.searchHistory(repo, 'first', { signal: controller.signal });
  const request = parsed.request(repo, 'searchHistory', { query: 'first' }, { signal: controller.signal });
  const graph = parsed.loadCommits(repo, undefined, { signal: controller.signal });
  controller.abort();
  for (const call of [search, request, graph])
    await assert.rejects(call, (err) => err instanceof EngineError && err.kind === 'Cancelled' && err.message === CANCELLED);
  // Not aborted: the answers are those of calls without a signal.
  const idle = new AbortController();
  assert.deepEqual(await parsed.searchHistory(repo, 'first', { signal: idle.signal }), await parsed.searchHistory(repo, 'first'));
  assert.deepEqual(await parsed.request(repo, 'refs', undefined, { signal: idle.signal }), await parsed.request(repo, 'refs'));
  assert.deepEqual(await parsed.parseGerritMetas(repo, 'origin', [1], undefined, { signal: idle.signal }), [null]);
});
