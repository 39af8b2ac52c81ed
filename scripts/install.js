#!/usr/bin/env node
'use strict';
// Runs when the package is installed: builds the native module, and only the
// module (no tests, so no GoogleTest), unless build/engine.node is already
// there. A failed build fails the installation with what to do about it.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build');
const PACKAGES = 'g++ cmake pkg-config libgit2-dev libpcre2-dev libicu-dev rapidjson-dev';

if (fs.existsSync(path.join(buildDir, 'engine.node'))) process.exit(0);

function fail(message) {
  process.stderr.write(
    `native-git-engine: ${message}\n` +
      `  The build needs: ${PACKAGES} (Debian: apt-get install -y ${PACKAGES}).\n` +
      '  Then run `npm rebuild native-git-engine` (or `npm run build` in a checkout).\n');
  process.exit(1);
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

function run(args) {
  const result = spawnSync('cmake', args, { cwd: root, stdio: ['ignore', 'inherit', 'inherit'] });
  if (result.error) fail(`could not run cmake (${result.error.message})`);
  if (result.status !== 0) fail(`\`cmake ${args.join(' ')}\` failed`);
}

const headers = nodeApiHeaders();
if (!headers) fail('node_api.h was found neither in the node-api-headers package nor beside Node.js');

const jobs = String(Math.max(1, Math.min(os.availableParallelism ? os.availableParallelism() : os.cpus().length, 8)));
run(['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=RelWithDebInfo', '-DENGINE_TESTS=OFF',
  `-DNODE_API_HEADERS_DIR=${headers}`]);
run(['--build', buildDir, '--target', 'engine_node', 'engine_operations', '-j', jobs]);
