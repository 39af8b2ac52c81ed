'use strict';
// Argument conversion: strict types, no coercion, synchronous Errors whose
// `code` names the Node-API status, absent values for the optional kinds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engine, probe } = require('./helpers/modules');
const { createRepo, commit } = require('./helpers/fixture');

const e = engine();
const p = probe();

function assertThrowsCode(call, code, messagePattern) {
  assert.throws(call, (err) => {
    assert.ok(err instanceof Error);
    assert.equal(err.code, code);
    if (messagePattern) assert.match(err.message, messagePattern);
    return true;
  });
}

test('engine functions reject non-strings synchronously, before any work', async (t) => {
  const cases = [
    ['openRepository', [5]],
    ['openRepository', []],
    ['openRepository', [null]],
    ['openRepository', [new String('/tmp')]],
    ['openRepository', [Buffer.from('/tmp')]],
    ['repoRoot', [true]],
    ['repoRoot', [undefined]],
    ['request', ['/tmp']],
    ['request', ['/tmp', { method: 'engineVersion' }]],
    ['request', [1, '{"method":"engineVersion"}']],
    ['closeRepository', [5]],
    ['closeRepository', []],
  ];
  const before = e.openRepositoryCount();
  for (const [name, args] of cases) {
    await t.test(`${name}(${args.map((a) => typeof a).join(', ')})`, () => {
      assertThrowsCode(() => e[name](...args), 'napi_string_expected', /a string/);
    });
  }
  assert.equal(e.openRepositoryCount(), before);
});

test('the conversion message names the argument that failed', () => {
  assertThrowsCode(() => e.request('/tmp', 7), 'napi_string_expected', /requestJson/);
  assertThrowsCode(() => e.request(7, 7), 'napi_string_expected', /repoPath/);
});

test('extra arguments are ignored', async () => {
  const repo = createRepo();
  commit(repo, 'first');
  assert.equal(await e.repoRoot(repo, 'extra', 42, {}), repo);
  assert.equal(e.engineVersion('ignored'), require('../package.json').version);
});

test('each argument kind accepts exactly its values', async (t) => {
  const accepted = [
    ['echoString', ['plain'], '"plain"'],
    ['echoString', [''], '""'],
    ['echoString', ['h\u00e9llo \u2713 \u{1F600}'], '"h\u00e9llo \u2713 \u{1F600}"'],
    ['echoString', ['a\u0000b'], '"a\\u0000b"'],
    ['echoString', ['\uD800 lone surrogate'], '"\uFFFD lone surrogate"'],
    ['echoOptionalString', [], 'null'],
    ['echoOptionalString', [undefined], 'null'],
    ['echoOptionalString', [null], 'null'],
    ['echoOptionalString', [''], '""'],
    ['echoOptionalString', ['x'], '"x"'],
    ['echoBoolean', [true], 'true'],
    ['echoBoolean', [false], 'false'],
    ['echoStringArray', [[]], '[]'],
    ['echoStringArray', [['a', '', 'c']], '["a","","c"]'],
    ['echoOptionalStringArray', [], 'null'],
    ['echoOptionalStringArray', [null], 'null'],
    ['echoOptionalStringArray', [[]], '[]'],
    ['echoOptionalStringArray', [['x']], '["x"]'],
    ['echoIntegerArray', [[]], '[]'],
    ['echoIntegerArray', [[0, -1, 2 ** 53, -(2 ** 53)]], '[0,-1,9007199254740992,-9007199254740992]'],
  ];
  for (const [name, args, expected] of accepted) {
    await t.test(`${name}(${JSON.stringify(args)})`, async () => {
      assert.equal(await p[name](...args), expected);
    });
  }
});

test('each argument kind refuses other values with the status of the failed conversion', async (t) => {
  const refused = [
    ['echoString', [5], 'napi_string_expected'],
    ['echoString', [Symbol('s')], 'napi_string_expected'],
    ['echoOptionalString', [0], 'napi_string_expected'],
    ['echoOptionalString', [false], 'napi_string_expected'],
    ['echoBoolean', [], 'napi_boolean_expected'],
    ['echoBoolean', [null], 'napi_boolean_expected'],
    ['echoBoolean', [1], 'napi_boolean_expected'],
    ['echoBoolean', ['true'], 'napi_boolean_expected'],
    ['echoBoolean', [new Boolean(true)], 'napi_boolean_expected'],
    ['echoStringArray', [], 'napi_array_expected'],
    ['echoStringArray', [null], 'napi_array_expected'],
    ['echoStringArray', ['a'], 'napi_array_expected'],
    ['echoStringArray', [{ length: 1, 0: 'a' }], 'napi_array_expected'],
    ['echoStringArray', [['a', 1]], 'napi_string_expected'],
    ['echoStringArray', [['a', null]], 'napi_string_expected'],
    ['echoStringArray', [[, 'b']], 'napi_string_expected'], // eslint-disable-line no-sparse-arrays
    ['echoOptionalStringArray', [5], 'napi_array_expected'],
    ['echoOptionalStringArray', ['x'], 'napi_array_expected'],
    ['echoOptionalStringArray', [[undefined]], 'napi_string_expected'],
    ['echoIntegerArray', [], 'napi_array_expected'],
    ['echoIntegerArray', [[1, '2']], 'napi_number_expected'],
    ['echoIntegerArray', [[1n]], 'napi_number_expected'],
    ['echoIntegerArray', [[null]], 'napi_number_expected'],
    // Numbers that are not integers within 64 bits are refused, not truncated.
    ['echoIntegerArray', [[1.9]], 'napi_number_expected'],
    ['echoIntegerArray', [[-1.9]], 'napi_number_expected'],
    ['echoIntegerArray', [[NaN]], 'napi_number_expected'],
    ['echoIntegerArray', [[Infinity]], 'napi_number_expected'],
    ['echoIntegerArray', [[2 ** 63]], 'napi_number_expected'],
  ];
  for (const [name, args, code] of refused) {
    await t.test(`${name}(${args.map(String).join(', ')}) -> ${code}`, () => {
      assertThrowsCode(() => p[name](...args), code, /^Expected .* for the argument `value`$/);
    });
  }
});

test('arguments convert left to right and the first failure decides', () => {
  assertThrowsCode(() => p.echoMixed(1, 'no', 'no', 5), 'napi_string_expected', /`text`/);
  assertThrowsCode(() => p.echoMixed('a', 1, 'no', 5), 'napi_boolean_expected', /`flag`/);
  assertThrowsCode(() => p.echoMixed('a', true, 'no', 5), 'napi_array_expected', /`numbers`/);
  assertThrowsCode(() => p.echoMixed('a', true, [1], 5), 'napi_array_expected', /`names`/);
});

test('a missing optional argument is absent and extra arguments are ignored', async () => {
  assert.equal(await p.echoMixed('a', false, [7]), '["a",false,[7],null]');
  assert.equal(await p.echoMixed('a', true, [], ['n'], 'extra', 9), '["a",true,[],["n"]]');
});

test('synchronous functions throw conversion errors the same way', () => {
  assertThrowsCode(() => p.echoStringNow(5), 'napi_string_expected', /a string/);
  assert.equal(p.echoStringNow('x'), '"x"');
});
