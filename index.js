'use strict';
// The package entry. It exports the native functions unchanged (JSON text in,
// JSON text out, rejections carrying `code` "GenericFailure" and the error's
// `kind`), and beside them a parsed layer that takes option objects and
// answers parsed values (its errors carry a code per kind), plus helpers that
// read the kind of an engine error.
const fs = require('node:fs');
const path = require('node:path');
const { setImmediate: nextTurn } = require('node:timers/promises');

// A module built here (a checkout's `npm run build`, or `npm rebuild` of an
// installed package) comes first; then the prebuilt module that ships in the
// package for this platform.
const LOCAL = path.join(__dirname, 'build', 'engine.node');
const PLATFORM = `${process.platform}-${process.arch}`;
const PREBUILT = path.join(__dirname, 'prebuilds', PLATFORM, 'engine.node');

function loadNative() {
  const failures = [];
  for (const file of [LOCAL, PREBUILT]) {
    if (!fs.existsSync(file)) continue;
    try {
      return { module: require(file), dir: path.dirname(file) };
    } catch (err) {
      if (err && err.code !== 'ERR_DLOPEN_FAILED' && err.code !== 'MODULE_NOT_FOUND') throw err;
      failures.push(`${file} could not be loaded (${err.message})`);
    }
  }
  const what = failures.length > 0
    ? failures.join('; ')
    : `no native module was built and none is prebuilt for ${PLATFORM}`;
  throw buildError(what, failures);
}

// Says exactly what to run: in a checkout its build script, in an installed
// package `npm rebuild`, which builds the module from source (install.js).
function buildError(what, failures) {
  const checkout = fs.existsSync(path.join(__dirname, 'scripts', 'setup'));
  const run = checkout
    ? `run \`npm run build\` in ${__dirname}`
    : 'run `npm rebuild native-git-engine` in the project that depends on it';
  const error = new Error(
    `native-git-engine: ${what}. To build it from source, ${run}; ` +
      'the build needs cmake, g++, pkg-config and the development packages of libgit2, PCRE2 and ICU ' +
      '(Debian: apt-get install g++ cmake pkg-config libgit2-dev libpcre2-dev libicu-dev rapidjson-dev).');
  error.code = 'ENGINE_NOT_BUILT';
  error.failures = failures;
  return error;
}

const { module: native, dir: nativeDir } = loadNative();

// What the build writes beside the module from the engine's own tables: the
// error kinds and the operations (how the parsed layer calls each function).
// A prebuilt module ships with its own copies, so they are read from beside
// the module that loaded.
function readBuilt(name) {
  const file = path.join(nativeDir, name);
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    throw buildError(`${file} could not be read (${err.message})`, err);
  }
}

// ---- Errors ---------------------------------------------------------------

const ERROR_KINDS = Object.freeze(readBuilt('error-kinds.json'));
// One stable `code` per kind on the parsed layer's errors, in the manner of
// Node's own codes, so that `err.code` can be switched on: NotARepository is
// ENGINE_NOT_A_REPOSITORY.
const ERROR_CODES = Object.freeze(Object.fromEntries(ERROR_KINDS.map(
  (kind) => [kind, `ENGINE_${kind.replace(/(?<=.)([A-Z])/g, '_$1').toUpperCase()}`])));

/** A failure of the engine, with its kind apart from its message and a code per kind. */
class EngineError extends Error {
  constructor(kind, detail, options) {
    super(`${kind}: ${detail}`, options);
    this.name = 'EngineError';
    this.code = ERROR_CODES[kind] ?? 'ENGINE_ERROR';
    this.kind = kind;
    this.detail = detail;
  }
}

// "Kind: message", the text form of an engine error in `request` answers.
function parseRendered(text) {
  const colon = text.indexOf(': ');
  const kind = colon < 0 ? '' : text.slice(0, colon);
  return ERROR_KINDS.includes(kind) ? { kind, message: text.slice(colon + 2) } : null;
}

// A rejection of a native function carries its kind; the message is the
// rendered error.
function fromRejection(err) {
  const kind = err.kind;
  if (typeof kind !== 'string' || !ERROR_KINDS.includes(kind)) return null;
  const text = String(err.message);
  const prefix = `${kind}: `;
  return { kind, message: text.startsWith(prefix) ? text.slice(prefix.length) : text };
}

// The object `request` answers on failure: exactly one member, "error", a string.
function errorAnswerText(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const keys = Object.keys(value);
  return keys.length === 1 && keys[0] === 'error' && typeof value.error === 'string' ? value.error : null;
}

/**
 * `{ kind, message }` of an engine failure, whichever way it arrived: a
 * rejection of an exported function, an `EngineError`, a `{"error": ...}`
 * answer of `request` (parsed, or as its JSON text), or the rendered text
 * itself. Anything else (an argument error thrown at the call, a successful
 * answer) gives null.
 */
function parseEngineError(value) {
  if (value instanceof EngineError) return { kind: value.kind, message: value.detail };
  if (value instanceof Error) return fromRejection(value);
  if (typeof value === 'string') {
    const text = value.trimStart();
    if (text.startsWith('{')) {
      let answer;
      try {
        answer = JSON.parse(text);
      } catch {
        return null;
      }
      const rendered = errorAnswerText(answer);
      return rendered === null ? null : parseRendered(rendered);
    }
    return parseRendered(value);
  }
  const rendered = errorAnswerText(value);
  return rendered === null ? null : parseRendered(rendered);
}

/** The kind of an engine failure (see parseEngineError), or null. */
function errorKind(value) {
  const parsed = parseEngineError(value);
  return parsed ? parsed.kind : null;
}

function rethrow(err) {
  const parsed = err instanceof EngineError ? null : parseEngineError(err);
  throw parsed ? new EngineError(parsed.kind, parsed.message, { cause: err }) : err;
}

// ---- The parsed layer -------------------------------------------------------

// Answers that arrive together settle in one turn of the event loop; parsing
// each large one in a turn of its own lets timers and I/O run in between.
const LARGE_ANSWER = 1 << 20;
const json = async (text) => {
  if (text.length >= LARGE_ANSWER) await nextTurn();
  return JSON.parse(text);
};
const same = (value) => value;
const options = (value) => JSON.stringify(value === undefined || value === null ? {} : value);

// The operation table the build writes beside the module says how each
// native function is called: its arguments (JSON-text ones are stringified
// here, and the whole options record defaults to {}), whether it answers JSON
// text (parsed here), whether it is synchronous (passed through), and how
// many arguments it declares, after which a call takes its options
// (`{ signal }`). Functions the table does not know pass through.
const OPERATIONS = new Map(readBuilt('operations.json').filter((op) => op.exported).map((op) => [op.name, op]));

function argumentsOf(op) {
  const stringify = op.args.map((a) => (a.type !== 'json' ? null : op.wholeRecord ? options : JSON.stringify));
  if (!stringify.some(Boolean)) return undefined;
  return (...given) => op.args.map((_, i) => (stringify[i] ? stringify[i](given[i]) : given[i]));
}

function cancelled() {
  return new EngineError('Cancelled', 'The call was cancelled');
}

// Runs start(signal), which makes the native call with the signal after its
// arguments. The native side stops the work when the signal aborts; this
// side settles at once: an abort rejects with Cancelled without waiting for
// the work to stop, and a signal aborted already means no call at all.
function withSignal(callOptions, start) {
  const signal = callOptions == null ? undefined : callOptions.signal;
  if (signal == null) return start(undefined);
  if (signal.aborted) return Promise.reject(cancelled());
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(cancelled());
    signal.addEventListener('abort', onAbort, { once: true });
    start(signal)
      .then(resolve, reject)
      .finally(() => signal.removeEventListener('abort', onAbort));
  });
}

function parsedFunction(name) {
  const fn = native[name];
  const op = OPERATIONS.get(name);
  if (op && op.mode === 'sync') return (...args) => fn(...args);
  const args = (op && argumentsOf(op)) || ((...a) => a);
  const answer = op && op.result === 'json' ? json : same;
  const arity = op ? op.args.length : fn.length;
  return async (...given) => {
    const callOptions = given[arity];
    const prepared = args(...given.slice(0, arity));
    let result;
    try {
      result = await withSignal(callOptions, (signal) =>
        signal === undefined ? fn(...prepared) : fn(...prepared, ...new Array(arity - prepared.length), signal));
    } catch (err) {
      rethrow(err);
    }
    return answer(result);
  };
}

/**
 * Sends one request method and answers its parsed result; an error answer
 * rejects with an EngineError instead. `callOptions.signal` cancels it.
 */
async function parsedRequest(repoPath, method, params, callOptions) {
  const envelope = params === undefined ? { method } : { method, params };
  let text;
  try {
    text = await withSignal(callOptions, (signal) =>
      signal === undefined
        ? native.request(repoPath, JSON.stringify(envelope))
        : native.request(repoPath, JSON.stringify(envelope), signal));
  } catch (err) {
    rethrow(err);
  }
  const value = await json(text);
  const rendered = errorAnswerText(value);
  if (rendered !== null) {
    const parsed = parseRendered(rendered);
    if (parsed) throw new EngineError(parsed.kind, parsed.message);
  }
  return value;
}

const parsed = {};
for (const name of Object.keys(native)) {
  // `request` answers errors as values: its parsed form is parsedRequest.
  if (typeof native[name] !== 'function' || OPERATIONS.get(name)?.errorsAsValues) continue;
  parsed[name] = parsedFunction(name);
}
parsed.request = parsedRequest;
Object.freeze(parsed);

module.exports = Object.assign({}, native, {
  parsed,
  EngineError,
  ERROR_KINDS,
  ERROR_CODES,
  errorKind,
  parseEngineError,
});
