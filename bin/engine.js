#!/usr/bin/env node
// A small command line over the engine's `request` entry point.
//
//   engine.js graph [repo] [--max N] [--all-refs]   the commit graph, one row per commit
//   engine.js request <method> [paramsJson] [--repo PATH]
//   engine.js version
'use strict';

const path = require('node:path');
const engine = require('..');

function usage() {
  process.stderr.write(
    'usage: engine.js graph [repo] [--max N]\n' +
    '       engine.js request <method> [paramsJson] [--repo PATH]\n' +
    '       engine.js version\n');
  process.exit(2);
}

// `npm run` starts scripts in the package root; INIT_CWD is where the user was.
function defaultRepo() {
  return process.env.INIT_CWD || process.cwd();
}

function takeOption(args, name) {
  const i = args.indexOf(name);
  if (i < 0) return undefined;
  const value = args[i + 1];
  if (value === undefined) usage();
  args.splice(i, 2);
  return value;
}

function formatDate(seconds) {
  return new Date(seconds * 1000).toISOString().replace('T', ' ').slice(0, 16);
}

function refLabels(row) {
  const labels = [];
  for (const h of row.heads) labels.push(h);
  for (const r of row.remotes) labels.push(r.name);
  for (const t of row.tags) labels.push(`tag: ${t.name}`);
  if (row.stash) labels.push(row.stash.selector);
  return labels.length ? `(${labels.join(', ')}) ` : '';
}

async function graph(args) {
  const max = takeOption(args, '--max');
  const repo = path.resolve(defaultRepo(), args[0] || '.');
  const params = max === undefined ? {} : { maxCommits: Number(max) };
  const answer = JSON.parse(await engine.request(repo, JSON.stringify({ method: 'graph', params })));
  if (answer && typeof answer === 'object' && 'error' in answer && !('commits' in answer)) {
    process.stderr.write(`${answer.error}\n`);
    process.exit(1);
  }
  const lines = [];
  for (const row of answer.commits) {
    const hash = row.hash === '*' ? '*      ' : row.hash.slice(0, 7);
    lines.push(`${hash} ${formatDate(row.date)} ${refLabels(row)}${row.message}  <${row.author}>`);
  }
  if (answer.moreCommitsAvailable) lines.push('... more commits available (--max N)');
  process.stdout.write(lines.join('\n') + (lines.length ? '\n' : ''));
}

async function request(args) {
  const repo = path.resolve(defaultRepo(), takeOption(args, '--repo') || '.');
  const [method, params] = args;
  if (!method) usage();
  const envelope = { method };
  if (params !== undefined) envelope.params = JSON.parse(params);
  process.stdout.write(await engine.request(repo, JSON.stringify(envelope)) + '\n');
}

async function main() {
  const [command, ...args] = process.argv.slice(2);
  if (command === 'graph') return graph(args);
  if (command === 'request') return request(args);
  if (command === 'version') return void process.stdout.write(engine.engineVersion() + '\n');
  usage();
}

main().catch((err) => {
  process.stderr.write(`${err.message}\n`);
  process.exit(1);
});
