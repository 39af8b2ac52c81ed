'use strict';
// The package as a user gets it: packed, installed into an empty project
// (which builds just the native module), and called from there. The build
// takes minutes; ENGINE_SKIP_PACKAGE_TEST=1 skips it while iterating locally.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createRepo, commit, tempDir } = require('./helpers/fixture');

const ROOT = path.join(__dirname, '..');

// npm passes its own settings down to scripts; the inner npm must not see them.
function cleanEnvironment() {
  const env = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!/^npm_/i.test(key) && key !== 'INIT_CWD') env[key] = value;
  }
  return env;
}

function npm(args, cwd) {
  return execFileSync('npm', args, { cwd, env: cleanEnvironment(), encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

test('the packed tarball installs into an empty project, builds the module and answers', { timeout: 20 * 60 * 1000, skip: process.env.ENGINE_SKIP_PACKAGE_TEST === '1' }, () => {
  const packDir = tempDir('engine-pack-');
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', packDir], ROOT));
  const files = packed.files.map((f) => f.path);
  for (const needed of ['package.json', 'LICENSE', 'README.md', 'index.js', 'index.mjs', 'index.d.ts', 'index.d.mts',
    'bin/engine.js', 'scripts/install.js', 'CMakeLists.txt', 'native/node/src/lib.cpp']) {
    assert.ok(files.includes(needed), `${needed} is missing from the tarball`);
  }
  for (const file of files) {
    assert.doesNotMatch(file, /^(test|bench|\.ci|build|node_modules)\/|^native\/(core|node)\/tests\/|^native\/node\/probe\//, file);
  }

  const project = tempDir('engine-consumer-');
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }));
  npm(['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', path.join(packDir, packed.filename)], project);

  const installed = path.join(project, 'node_modules', 'native-git-engine');
  const built = fs.readdirSync(path.join(installed, 'build'));
  assert.ok(built.includes('engine.node'));
  assert.ok(!built.includes('engine_probe.node'), 'the probe module is a test helper');
  assert.ok(!fs.existsSync(path.join(installed, 'build', 'native', 'core', 'engine_tests')), 'no C++ tests are built');

  const repo = createRepo();
  commit(repo, 'Installed and working');
  const script = `require('native-git-engine').loadCommits(${JSON.stringify(repo)}, '{"maxCommits":5}')` +
    '.then((text) => process.stdout.write(text))';
  const answer = JSON.parse(execFileSync(process.execPath, ['-e', script], { cwd: project, encoding: 'utf8' }));
  assert.deepEqual(answer.commits.map((c) => c.message), ['Installed and working']);
  const esm = `import { engineVersion } from 'native-git-engine'; process.stdout.write(engineVersion());`;
  assert.equal(execFileSync(process.execPath, ['--input-type=module', '-e', esm], { cwd: project, encoding: 'utf8' }), require(path.join(ROOT, 'package.json')).version);

  // Without the built module, loading says what to run.
  fs.renameSync(path.join(installed, 'build', 'engine.node'), path.join(installed, 'build', 'engine.node.away'));
  const missing = `try { require('native-git-engine') } catch (e) { process.stdout.write(e.code + '\\n' + e.message) }`;
  const [code, message] = execFileSync(process.execPath, ['-e', missing], { cwd: project, encoding: 'utf8' }).split('\n');
  assert.equal(code, 'ENGINE_NOT_BUILT');
  assert.match(message, /npm rebuild native-git-engine/);
});
