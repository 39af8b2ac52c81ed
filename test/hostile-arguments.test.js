'use strict';
// Arguments no caller should send, and answers no JavaScript string can hold:
// each ends in a thrown Error or a settled promise, never in an aborted
// process or an allocation sized by the caller's claim.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, probe } = require('./helpers/modules');
const { createRepo, commit } = require('./helpers/fixture');

const e = engine();
const p = probe();

function throwingGetter() {
  return { get() { throw new Error('getter'); }, enumerable: true };
}

function hostileArray(kind) {
  const a = [];
  switch (kind) {
    case 'longest sparse':
      a.length = 2 ** 32 - 1;
      return a;
    case 'sparse with a last element':
      a[2 ** 32 - 2] = 'x';
      return a;
    case 'element getter throws':
      Object.defineProperty(a, 0, throwingGetter());
      return a;
    case 'proxy':
      return new Proxy(['x'], { get() { throw new Error('trap'); } });
    default:
      throw new Error(kind);
  }
}

test('hostile arrays throw synchronously with a Node-API status code', async (t) => {
  for (const kind of ['longest sparse', 'sparse with a last element', 'element getter throws', 'proxy']) {
    for (const fn of ['echoStringArray', 'echoIntegerArray', 'echoOptionalStringArray']) {
      await t.test(`${fn}: ${kind}`, () => {
        assert.throws(() => p[fn](hostileArray(kind)), (err) => {
          assert.ok(err instanceof Error);
          assert.match(err.code, /^napi_/);
          return true;
        });
      });
    }
  }
});

test('objects where a string is expected are refused without calling them', () => {
  let called = 0;
  const sneaky = {
    toString() { called++; throw new Error('toString'); },
    valueOf() { called++; throw new Error('valueOf'); },
    [Symbol.toPrimitive]() { called++; throw new Error('toPrimitive'); },
  };
  Object.defineProperty(sneaky, 'length', throwingGetter());
  assert.throws(() => e.repoRoot(sneaky), { code: 'napi_string_expected' });
  assert.throws(() => e.loadRefs('/tmp', sneaky), { code: 'napi_string_expected' });
  assert.throws(() => e.request(sneaky, '{}'), { code: 'napi_string_expected' });
  assert.equal(called, 0);
});

test('strings of hundreds of MiB are answered, not fatal', async () => {
  const huge = 'x'.repeat(200 * 2 ** 20);
  await assert.rejects(e.repoRoot(huge), { message: /^NotARepository: .*the path is too long$/ });
  const answer = JSON.parse(await e.request('/tmp', huge));
  assert.match(answer.error, /^InvalidArgument: invalid request JSON: /);
  const repo = createRepo();
  commit(repo, 'first');
  await assert.rejects(e.loadRefs(repo, huge), { message: /^InvalidArgument: Could not decode the request: / });
});

test('an answer too long for a JavaScript string rejects, or is an error answer for request', async () => {
  const tooLong = 2 ** 30;  // above V8's longest string
  await assert.rejects(p.textOfSize([tooLong]), (err) => {
    assert.equal(err.code, 'GenericFailure');
    assert.match(err.message, /^Git: Could not encode the response: /);
    return true;
  });
  const answer = JSON.parse(await p.answerOrErrorOfSize([tooLong]));
  assert.match(answer.error, /^Git: Could not encode the response: /);
  assert.equal((await p.answerOrErrorOfSize([3])), 'xxx');
});
