#!/usr/bin/env node
'use strict';
// Runs when the package is installed. The package ships a prebuilt module for
// Linux x64 (glibc); when it loads here, nothing is built. Otherwise, and
// always under `npm rebuild` (or with ENGINE_BUILD_FROM_SOURCE=1), the module
// is built from source: Release, only the module (no tests, no GoogleTest),
// in a temporary folder, so that only build/engine.node stays behind. A
// failed build fails the installation with what to do about it.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const target = path.join(root, 'build', 'engine.node');
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'engine.node');
const PACKAGES = 'g++ cmake pkg-config libgit2-dev libpcre2-dev libicu-dev rapidjson-dev';

function say(message) {
  process.stderr.write(`native-git-engine: ${message}\n`);
}

function fail(message) {
  say(`${message}\n` +
    `  The build needs: ${PACKAGES} (Debian: apt-get install -y ${PACKAGES}).\n` +
    '  Then run `npm rebuild native-git-engine`.');
  process.exit(1);
}

// Whether a module loads in a fresh Node.js (a prebuilt one may not, on a
// system without glibc).
function loads(file) {
  const result = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(file)})`], { stdio: 'ignore' });
  return result.status === 0;
}

// The Node-API headers: the node-api-headers package when it is installed (a
// development dependency of a checkout), otherwise those that ship with Node.js.
function nodeApiHeaders() {
  try {
    const pkg = require.resolve('node-api-headers/package.json', { paths: [root] });
    const dir = path.join(path.dirname(pkg), 'include');
    if (fs.existsSync(path.join(dir, 'node_api.h'))) return dir;
  } catch {
    // not installed: look beside Node.js
  }
  const candidates = [
    path.join(path.dirname(process.execPath), '..', 'include', 'node'),
    '/usr/include/node',
    '/usr/local/include/node',
  ];
  return candidates.find((dir) => fs.existsSync(path.join(dir, 'node_api.h')));
}

function cmake(args, cwd) {
  const result = spawnSync('cmake', args, { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
  if (result.error) fail(`could not run cmake (${result.error.message})`);
  if (result.status !== 0) fail(`\`cmake ${args.join(' ')}\` failed`);
}

function buildFromSource() {
  const headers = nodeApiHeaders();
  if (!headers) fail('node_api.h was found neither in the node-api-headers package nor beside Node.js');
  const jobs = String(Math.max(1, Math.min(os.availableParallelism ? os.availableParallelism() : os.cpus().length, 8)));
  const buildDir = fs.mkdtempSync(path.join(os.tmpdir(), 'native-git-engine-build-'));
  try {
    say('building the native module from source (Release; a few minutes)...');
    cmake(['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release', '-DENGINE_TESTS=OFF',
      `-DNODE_API_HEADERS_DIR=${headers}`], root);
    cmake(['--build', buildDir, '--target', 'engine_node', 'engine_operations', '-j', jobs], root);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(path.join(buildDir, 'engine.node'), target);
    // The tables index.js reads beside the module.
    for (const table of ['operations.json', 'error-kinds.json']) {
      fs.copyFileSync(path.join(buildDir, table), path.join(path.dirname(target), table));
    }
    say(`built ${target}`);
  } finally {
    fs.rmSync(buildDir, { recursive: true, force: true });
  }
}

const fromSource = process.env.npm_command === 'rebuild' || process.env.ENGINE_BUILD_FROM_SOURCE === '1';
if (!fromSource) {
  if (fs.existsSync(target)) process.exit(0);
  if (fs.existsSync(prebuilt) && loads(prebuilt)) process.exit(0);
  if (fs.existsSync(prebuilt)) say(`the prebuilt module for ${process.platform}-${process.arch} does not load here`);
}
buildFromSource();
