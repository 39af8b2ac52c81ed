'use strict';
// The README's JavaScript snippets run as written: each is saved inside the
// package (so that `require('native-git-engine')` finds the package by its
// own name) and run with a repository as its argument.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createRepo, commit } = require('./helpers/fixture');

const ROOT = path.join(__dirname, '..');

test('every js snippet of the README runs', () => {
  const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  const snippets = [...readme.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
  assert.ok(snippets.length >= 3);
  const repo = createRepo();
  commit(repo, 'First');
  const dir = path.join(ROOT, 'build', 'readme-snippets');
  fs.mkdirSync(dir, { recursive: true });
  snippets.forEach((code, i) => {
    const file = path.join(dir, `snippet-${i}.${/^import /m.test(code) ? 'mjs' : 'js'}`);
    fs.writeFileSync(file, code);
    const out = execFileSync(process.execPath, [file, repo], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    assert.ok(out.length > 0, `snippet ${i} printed nothing`);
  });
});
