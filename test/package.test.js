'use strict';
// The package as a user gets it: packed, installed into an empty project on a
// PATH without compilers or cmake (the prebuilt module loads, nothing is
// built), checked for what the module links, called from there; then rebuilt
// from source with `npm rebuild`. The rebuild takes minutes;
// ENGINE_SKIP_PACKAGE_TEST=1 skips the whole test while iterating locally.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createRepo, commit, tempDir } = require('./helpers/fixture');

const ROOT = path.join(__dirname, '..');
const PREBUILT = path.join('prebuilds', 'linux-x64', 'engine.node');
const MAX_PREBUILT_BYTES = 10 * 1024 * 1024;

// npm passes its own settings down to scripts; the inner npm must not see them.
function cleanEnvironment(extra = {}) {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!/^npm_/i.test(key) && key !== 'INIT_CWD') env[key] = value;
  }
  return { ...env, ...extra };
}

function npm(args, cwd, env = cleanEnvironment()) {
  return execFileSync('npm', args, { cwd, env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// A PATH with node, npm and a shell, and nothing else: no compiler, no cmake.
function barePath() {
  const dir = tempDir('engine-path-');
  const which = (name) => execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
  fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  fs.symlinkSync(fs.realpathSync(which('npm')), path.join(dir, 'npm'));
  fs.symlinkSync(which('sh'), path.join(dir, 'sh'));
  return dir;
}

// The libraries the dynamic loader would bring in, by name.
function dynamicDependencies(file) {
  const out = execFileSync('ldd', [file], { encoding: 'utf8' });
  return { lines: out.trim().split('\n').map((l) => l.trim()), names: [...out.matchAll(/^\s*(\S+)/gm)].map((m) => m[1]) };
}

const skip = process.platform !== 'linux' || process.arch !== 'x64' || process.env.ENGINE_SKIP_PACKAGE_TEST === '1';

test('the packed tarball installs with its prebuilt module, compiling nothing, and rebuilds from source', { timeout: 20 * 60 * 1000, skip }, (t) => {
  assert.ok(fs.existsSync(path.join(ROOT, PREBUILT)), `${PREBUILT} is missing: run scripts/prebuild first`);
  const packDir = tempDir('engine-pack-');
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', packDir], ROOT));
  const files = packed.files.map((f) => f.path);
  for (const needed of ['package.json', 'LICENSE', 'README.md', 'CHANGELOG.md', 'index.js', 'index.mjs', 'index.d.ts',
    'index.d.mts', 'bin/engine.js', 'bin/graph.js', 'bin/pages.js', 'scripts/install.js', 'CMakeLists.txt',
    'cmake/prebuilt.cmake', 'native/node/src/lib.cpp', PREBUILT]) {
    assert.ok(files.includes(needed), `${needed} is missing from the tarball`);
  }
  for (const file of files) {
    assert.doesNotMatch(file, /^(test|bench|\.ci|build|node_modules)\/|^native\/(core|node)\/tests\/|^native\/node\/probe\//, file);
  }
  assert.equal(JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8')).private, undefined);

  // Installed where no compiler and no cmake can be found.
  const project = tempDir('engine-consumer-');
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }));
  const bare = cleanEnvironment({ PATH: barePath() });
  for (const tool of ['cc', 'g++', 'cmake', 'make']) {
    assert.notEqual(spawnSync(tool, ['--version'], { env: bare }).status, 0, `${tool} is on the bare PATH`);
  }
  const started = process.hrtime.bigint();
  npm(['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', path.join(packDir, packed.filename)], project, bare);
  t.diagnostic(`install: ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} s`);

  const installed = path.join(project, 'node_modules', 'native-git-engine');
  assert.ok(!fs.existsSync(path.join(installed, 'build')), 'nothing was built');
  const module = path.join(installed, PREBUILT);
  const size = fs.statSync(module).size;
  t.diagnostic(`prebuilt module: ${size} bytes`);
  assert.ok(size <= MAX_PREBUILT_BYTES, `${size} bytes`);
  const deps = dynamicDependencies(module);
  t.diagnostic(`ldd: ${deps.lines.join(' | ')}`);
  for (const name of deps.names) {
    assert.match(name, /^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|\/lib64\/ld-linux-x86-64\.so\.2)$/, `the module links ${name}`);
  }
  assert.ok(!/not a dynamic|statically linked/.test(deps.lines.join('\n')));

  const repo = createRepo();
  commit(repo, 'Installed and working');
  const node = (args) => execFileSync(process.execPath, args, { cwd: project, env: bare, encoding: 'utf8' });
  const script = `require('native-git-engine').loadCommits(${JSON.stringify(repo)}, '{"maxCommits":5}')` +
    '.then((text) => process.stdout.write(text))';
  const answer = JSON.parse(node(['-e', script]));
  assert.deepEqual(answer.commits.map((c) => c.message), ['Installed and working']);
  const esm = `import { engineVersion } from 'native-git-engine'; process.stdout.write(engineVersion());`;
  assert.equal(node(['--input-type=module', '-e', esm]), require(path.join(ROOT, 'package.json')).version);
  const graph = node([path.join(installed, 'bin', 'engine.js'), 'graph', repo, '--no-color']);
  assert.match(graph, /^@ [0-9a-f]{7} .*Installed and working/);

  // Without any module, loading says what to run.
  fs.renameSync(module, `${module}.away`);
  const missing = `try { require('native-git-engine') } catch (e) { process.stdout.write(e.code + '\\n' + e.message) }`;
  const [code, message] = node(['-e', missing]).split('\n');
  assert.equal(code, 'ENGINE_NOT_BUILT');
  assert.match(message, /run `npm rebuild native-git-engine` in the project that depends on it/);

  // And that advice works: a Release build of the module alone, from source.
  npm(['rebuild', 'native-git-engine', '--loglevel=error'], project);
  assert.deepEqual(fs.readdirSync(path.join(installed, 'build')), ['engine.node', 'error-kinds.json', 'operations.json']);
  const rebuilt = node(['-e', `process.stdout.write(require.resolve('native-git-engine') && require('native-git-engine').engineVersion())`]);
  assert.equal(rebuilt, require(path.join(ROOT, 'package.json')).version);
  fs.renameSync(`${module}.away`, module);
});
