#!/usr/bin/env node
'use strict';
// Checks that the engine's folders include one another in one direction only:
// a file may include its own folder and the folders below it, never one above
// it, so that no two areas depend on each other.
//
//   node scripts/check-layers.js    exit 1 and name each reversed include
//
// The order, top to bottom (folders on one line are peers and include
// neither each other):
//
//   native/node          the Node-API host
//   api                  the operation table, rows, dispatcher, cost
//   diff  gerrit         what changed; Gerrit metadata
//   history              walks, graph, search, statistics
//   refs                 references, stashes, tags
//   worktree             status, change records, configuration
//   objects              commit objects as the engine reads them
//   base                 errors, JSON, files, libgit2 wrappers, registry
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');

const LAYERS = [['node'], ['api'], ['diff', 'gerrit'], ['history'], ['refs'], ['worktree'], ['objects'], ['base']];

const RANK = new Map(LAYERS.flatMap((peers, rank) => peers.map((name) => [name, rank])));

// The folders whose sources are checked, with the layer each belongs to.
function sourceFolders() {
  const core = path.join(ROOT, 'native/core/src');
  const folders = fs
    .readdirSync(core, { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .map((d) => ({ layer: d.name, dir: path.join(core, d.name) }));
  folders.push({ layer: 'node', dir: path.join(ROOT, 'native/node/src') });
  return folders;
}

function sourceFiles(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((d) => d.isFile() && /\.(h|cpp)$/.test(d.name))
    .map((d) => path.join(d.parentPath ?? d.path, d.name));
}

// Each `#include "folder/..."` of the file, with its line number.
function includedFolders(file) {
  const found = [];
  fs.readFileSync(file, 'utf8')
    .split('\n')
    .forEach((line, i) => {
      const m = /^\s*#\s*include\s+"([a-z_]+)\//.exec(line);
      if (m) found.push({ folder: m[1], line: i + 1 });
    });
  return found;
}

// Every include that points up or sideways, and every folder the order does
// not place (a new folder must be given its place).
function violations() {
  const problems = [];
  for (const { layer, dir } of sourceFolders()) {
    if (!RANK.has(layer)) {
      problems.push(`${path.relative(ROOT, dir)}: a folder the layer order does not place`);
      continue;
    }
    for (const file of sourceFiles(dir)) {
      for (const { folder, line } of includedFolders(file)) {
        if (folder === layer) continue;
        const where = `${path.relative(ROOT, file)}:${line}`;
        if (!RANK.has(folder)) problems.push(`${where}: includes ${folder}/, a folder the layer order does not place`);
        else if (RANK.get(folder) <= RANK.get(layer)) problems.push(`${where}: ${layer}/ includes ${folder}/, which is not below it`);
      }
    }
  }
  return problems;
}

module.exports = { LAYERS, violations };

if (require.main === module) {
  const problems = violations();
  for (const p of problems) console.error(p);
  if (problems.length > 0) process.exit(1);
  console.log('layers: every include points down');
}
