'use strict';
// The prebuilt module (scripts/prebuild) carries its own libgit2 and ICU,
// the latter with only the converters of commit-message encodings. It must
// answer as the module built on the system's libraries does: here, on a
// commit per encoding label of base/encoding.cpp, with every high byte and
// malformed sequences in the author and the message, through the
// functions that decode them. Skipped until both modules exist.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createRepo, commit, gitEnvironment } = require('./helpers/fixture');

const ROOT = path.join(__dirname, '..');
const PREBUILT = path.join(ROOT, 'prebuilds', 'linux-x64', 'engine.node');
const LOCAL = path.join(ROOT, 'build', 'engine.node');

function labels() {
  const source = fs.readFileSync(path.join(ROOT, 'native', 'core', 'src', 'base', 'encoding.cpp'), 'utf8');
  return [...source.matchAll(/^\s*\{"([a-z0-9_.:-]+)", k\w+\},$/gm)].map((m) => m[1]);
}

// Every byte from 0x80 up, then sequences that are malformed in one encoding
// or another: a cut UTF-8 sequence, a stray ISO-2022 escape, lone lead bytes
// of Shift_JIS, EUC and GB18030, a cut four-byte GB18030 sequence, a trailing
// lead byte.
const HIGH = Buffer.from(Array.from({ length: 128 }, (_, i) => 0x80 + i));
const MALFORMED = Buffer.from([0xe3, 0x81, 0x20, 0x1b, 0x24, 0x42, 0x30, 0x21, 0x1b, 0x28, 0x42, 0x20, 0x82, 0x20,
  0x8e, 0x20, 0x81, 0x30, 0x81, 0x20, 0xa1]);

function rawCommit(label, tree) {
  return Buffer.concat([
    Buffer.from(`tree ${tree}\nauthor `), Buffer.from([0xc9, 0x9e, 0xa4, 0xe9]), Buffer.from(' <a@example.com> 1577836800 +0000\n'),
    Buffer.from('committer C <c@example.com> 1577836800 +0000\n'),
    Buffer.from(`encoding ${label}\n\nSubject `), HIGH, Buffer.from('\n\n'), MALFORMED, Buffer.from('\n'),
  ]);
}

const skip = !fs.existsSync(PREBUILT) || !fs.existsSync(LOCAL);

test('the prebuilt module decodes every encoding label as the system-built one does', { skip }, async () => {
  const repo = createRepo();
  commit(repo, 'Base');
  const tree = execFileSync('git', ['rev-parse', 'HEAD^{tree}'], { cwd: repo, encoding: 'utf8' }).trim();
  const all = labels();
  assert.ok(all.length > 200 && all.includes('shift_jis') && all.includes('iso-2022-jp'), all.length);
  const hashes = all.map((label) => execFileSync('git', ['hash-object', '-t', 'commit', '-w', '--literally', '--stdin'],
    { cwd: repo, input: rawCommit(label, tree), env: gitEnvironment(), encoding: 'utf8' }).trim());

  const answers = async (file) => {
    const engine = require(file);
    const out = { bodies: JSON.parse(await engine.loadCommitBodies(repo, hashes)) };
    out.summaries = JSON.parse(await engine.loadCommitSummaries(repo, hashes));
    out.details = [];
    for (const hash of hashes) out.details.push([await engine.loadCommitSubject(repo, hash), JSON.parse(await engine.loadCommitDetails(repo, hash))]);
    engine.closeAllRepositories();
    return out;
  };
  const local = await answers(LOCAL);
  const prebuilt = await answers(PREBUILT);
  // The labels decode to different texts, so a converter missing from the
  // prebuilt data would show.
  assert.ok(new Set(Object.values(local.bodies)).size > 30);
  all.forEach((label, i) => {
    assert.deepEqual(prebuilt.details[i], local.details[i], label);
    assert.equal(prebuilt.bodies[hashes[i]], local.bodies[hashes[i]], label);
  });
  assert.deepEqual(prebuilt.summaries, local.summaries);
});
