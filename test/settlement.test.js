'use strict';
// How outcomes of the work reach JavaScript: each result kind, each kind of
// failure, and settlement in completion order on an uncapped blocking pool.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: delay } = require('node:timers/promises');
const { probe } = require('./helpers/modules');

const p = probe();

async function until(condition) {
  while (!condition()) await delay(2);
}

async function assertRejects(promise, message) {
  await assert.rejects(promise, (err) => {
    assert.ok(err instanceof Error);
    assert.equal(err.code, 'GenericFailure');
    if (message instanceof RegExp) assert.match(err.message, message);
    else assert.equal(err.message, message);
    return true;
  });
}

test('results become the JavaScript value of their kind', async (t) => {
  const cases = [
    ['textResult', ['plain text'], 'plain text'],
    ['textResult', ['{"not":"parsed"}'], '{"not":"parsed"}'],
    ['optionalTextResult', ['x'], 'x'],
    ['optionalTextResult', [''], ''],
    ['optionalTextResult', [null], null],
    ['listResult', [['b', 'a', 'b']], ['b', 'a', 'b']],
    ['listResult', [[]], []],
    ['countResult', [[0]], 0],
    ['countResult', [[4294967295]], 4294967295],
    ['nothingResult', [], undefined],
  ];
  for (const [name, args, expected] of cases) {
    await t.test(`${name}(${JSON.stringify(args)})`, async () => {
      assert.deepEqual(await p[name](...args), expected);
    });
  }
  assert.equal(p.countNow([12]), 12);
});

test('engine errors reject with GenericFailure and "Kind: message"', async (t) => {
  const kinds = ['NotARepository', 'NotFound', 'InvalidArgument', 'Git', 'Io', 'Cancelled', 'Unsupported'];
  for (const kind of kinds) {
    await t.test(kind, () => assertRejects(p.failWith(kind, 'it went wrong: cause: detail'),
      `${kind}: it went wrong: cause: detail`));
  }
  await t.test('empty message', () => assertRejects(p.failWith('Git', ''), 'Git: '));
});

test('a synchronous function failing throws the rendered error', () => {
  assert.throws(() => p.failNow('NotFound', 'gone'),
    (err) => err.code === 'GenericFailure' && err.message === 'NotFound: gone');
});

test('work that throws rejects with a Git error naming the failed task', async () => {
  await assertRejects(p.throwInWork('boom'), 'Git: the blocking task of `throw_in_work` failed: boom');
  await assertRejects(p.throwUnknownInWork(), /^Git: the blocking task of `throw_unknown_in_work` failed$/);
  // The pool survives both.
  assert.equal(await p.textResult('after'), 'after');
});

test('a result that cannot become its JavaScript kind rejects instead of crashing', async () => {
  await assertRejects(p.mismatchedResult(), 'Git: Could not encode the response: napi_invalid_arg');
});

test('calls never wait behind running ones, and settle in completion order', async () => {
  p.closeGate();
  const held = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'].map((label) => p.waitAtGate(label));
  // All eight occupy a blocking thread at once: the pool is bounded, but well
  // above this; a serialising pool would never get here.
  await until(() => p.gateWaiting() === held.length);

  const settled = [];
  held.forEach((promise) => promise.then(() => settled.push('held')));
  const quick = p.textResult('quick').then((v) => { settled.push(v); });
  await quick;
  assert.deepEqual(settled, ['quick']);

  p.openGate();
  assert.deepEqual(await Promise.all(held), ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']);
  p.closeGate();
});

test('the module keeps one pool for its environment', () => {
  const stats = JSON.parse(p.hostStats());
  assert.equal(stats.environments, 1);
  assert.equal(stats.poolsCreated, 1);
  assert.equal(stats.poolRunning, true);
});
