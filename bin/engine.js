#!/usr/bin/env node
'use strict';
// The command line of native-git-engine: the commit graph of a repository,
// drawn for a person, and any request method with its answer pretty-printed.
const path = require('node:path');

const USAGE = `usage: native-git-engine graph [repo] [--max N] [--all] [--remotes] [--branch NAME]...
                               [--author NAME]... [--path PATH]... [--color | --no-color]
       native-git-engine <method> [repo] [paramsJson]
       native-git-engine request <method> [repo] [paramsJson]
       native-git-engine --help | --version
`;

const GRAPH_HELP = `
graph: the commit graph of the repository at or above [repo] (default: the current directory),
newest first, one lane per line of descent as in \`git log --graph\`.
  --max N          show at most N commits (default 100)
  --all            also remote-tracking branches and commits that only tags reach
  --remotes        also remote-tracking branches
  --branch NAME    start from NAME instead of every branch (repeatable; any revision);
                   the base commits of stashes are always shown
  --author NAME    only commits whose author name ends with NAME, any case (repeatable)
  --path PATH      only commits that changed PATH (repeatable)
  --color, --no-color
                   colour on or off (default: on for a terminal, off with NO_COLOR or in a pipe)
Nodes: @ HEAD's commit, * a commit, = a stash, + the uncommitted changes.
Dates are local time with their offset. Lines are cut to the terminal's width.

<method>: sends one request method and prints its answer as indented JSON (a text answer as
it is). Exits with 1 when the answer is an error ({"error": "Kind: message"}).
request <method>: the same for any method, also the request method "graph", whose name the
drawing command takes: native-git-engine request graph [repo] '{"maxCommits":50}'.
`;

class UsageError extends Error {}

// Closing the pipe we write to (`| head`) is the reader's way of saying enough.
process.stdout.on('error', (err) => {
  if (err.code === 'EPIPE') process.exit(0);
  throw err;
});

function write(text) {
  return new Promise((resolve) => {
    if (process.stdout.write(text)) resolve();
    else process.stdout.once('drain', resolve);
  });
}

// `npm run graph` starts the script in the package root; INIT_CWD is where
// the user was.
function resolveRepo(given) {
  const base = process.env.npm_lifecycle_event && process.env.INIT_CWD ? process.env.INIT_CWD : process.cwd();
  return path.resolve(base, given || '.');
}

function parseGraphArgs(args) {
  const options = { max: 100, all: false, remotes: false, branches: [], authors: [], paths: [], colour: undefined, repo: undefined };
  const value = (i, name) => {
    if (i + 1 >= args.length) throw new UsageError(`${name} needs a value`);
    return args[i + 1];
  };
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    switch (arg) {
      case '--max': {
        const text = value(i++, arg);
        if (!/^\d+$/.test(text) || Number(text) > 0xffffffff) throw new UsageError(`--max takes a whole number, not '${text}'`);
        options.max = Number(text);
        break;
      }
      case '--all': options.all = true; break;
      case '--remotes': options.remotes = true; break;
      case '--branch': options.branches.push(value(i++, arg)); break;
      case '--author': options.authors.push(value(i++, arg)); break;
      case '--path': options.paths.push(value(i++, arg)); break;
      case '--color': case '--colour': options.colour = true; break;
      case '--no-color': case '--no-colour': options.colour = false; break;
      default:
        if (arg.startsWith('-') || options.repo !== undefined) throw new UsageError(`unknown argument '${arg}'`);
        options.repo = arg;
    }
  }
  return options;
}

function useColour(choice) {
  if (choice !== undefined) return choice;
  if (process.env.NO_COLOR) return false;
  return Boolean(process.stdout.isTTY);
}

async function graph(engine, args) {
  const options = parseGraphArgs(args);
  const repo = resolveRepo(options.repo);
  const p = engine.parsed;
  const showRemotes = options.all || options.remotes;
  // The remote names only tell remote-tracking rows their remote.
  const remotes = showRemotes ? await p.remoteNames(repo) : [];
  const logOptions = {
    branches: options.branches.length > 0 ? options.branches : null,
    authors: options.authors.length > 0 ? options.authors : null,
    maxCommits: options.max,
    showRemoteBranches: showRemotes,
    showCommitsOnlyReferencedByTags: options.all,
    remotes,
    filterPaths: options.paths,
    showUncommittedChanges: true,
    showUntrackedFiles: true,
  };
  const branchName = p.currentBranchName(repo);
  branchName.catch(() => {});  // awaited below, after the first rows are asked for
  const width = process.stdout.isTTY && process.stdout.columns > 0 ? process.stdout.columns : undefined;
  const { GraphDrawer } = require('./graph');
  const style = { colour: useColour(options.colour), width };
  if (logOptions.authors) {
    // An author filter hides commits without rewriting parents: a parent gets
    // a lane only when it is drawn too, so all rows are read first.
    const answer = await p.loadCommits(repo, logOptions);
    style.currentBranch = await branchName;
    const loaded = new Set(answer.commits.map((row) => row.hash));
    const drawer = new GraphDrawer({ ...style, head: answer.head, hasLane: (hash) => loaded.has(hash) });
    for (let i = 0; i < answer.commits.length; i += PAGE_ROWS) {
      await writeLines(drawer.rows(answer.commits.slice(i, i + PAGE_ROWS)));
    }
    return writeLines(drawer.end(answer.moreCommitsAvailable));
  }
  // Each page is drawn and written as it comes (bin/pages.js); a reader that
  // stops (`| head`) ends the process at the next write.
  const pages = require('./pages').commitPages(engine, repo, logOptions);
  let drawer;
  for (;;) {
    const { value, done } = await pages.next();
    if (done) return writeLines(drawer.end(value));
    if (!drawer) {
      style.currentBranch = await branchName;
      drawer = new GraphDrawer({ ...style, head: value.head });
    }
    await writeLines(drawer.rows(value.rows));
  }
}

// The lines of one page of rows (at most about a thousand) are one write: a
// reader that stops early (`| head`) stops the writing at the next page, and
// no more than a page of lines is held.
const PAGE_ROWS = 1000;
function writeLines(lines) {
  return lines.length === 0 ? undefined : write(`${lines.join('\n')}\n`);
}

function parseParams(text) {
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new UsageError(`the parameters are not JSON: ${err.message}`);
  }
}

function looksLikeJson(text) {
  return /^\s*[[{]/.test(text) || text.trim() === 'null';
}

async function sendMethod(engine, method, args) {
  let repoArg;
  const i = args.indexOf('--repo');
  if (i >= 0) {
    repoArg = args[i + 1];
    if (repoArg === undefined) throw new UsageError('--repo needs a value');
    args = [...args.slice(0, i), ...args.slice(i + 2)];
  }
  let paramsText;
  if (args.length === 1 && looksLikeJson(args[0])) [paramsText] = args;
  else if (args.length === 1) [repoArg] = args;
  else if (args.length === 2) [repoArg, paramsText] = args;
  else if (args.length > 2) throw new UsageError(`too many arguments for ${method}`);
  const envelope = { method };
  if (paramsText !== undefined) envelope.params = parseParams(paramsText);
  const answer = JSON.parse(await engine.request(resolveRepo(repoArg), JSON.stringify(envelope)));
  await write(typeof answer === 'string' ? (answer.endsWith('\n') ? answer : `${answer}\n`) : `${JSON.stringify(answer, null, 2)}\n`);
  if (engine.errorKind(answer) !== null) process.exitCode = 1;
}

function helpText() {
  const { requestMethods } = require('./methods');
  const lines = [USAGE + GRAPH_HELP, 'Request methods (parameters -> answer):'];
  for (const m of requestMethods()) {
    lines.push(`  ${m.name}${m.result ? ` -> ${m.result}` : ''}`);
    // Parameters below the name, wrapped to a readable width.
    let line = '';
    for (const [i, p] of m.params.entries()) {
      const item = `${p.name}: ${p.type}${i + 1 < m.params.length ? ',' : ''}`;
      if (line && line.length + 1 + item.length > 92) {
        lines.push(`      ${line}`);
        line = item;
      } else {
        line = line ? `${line} ${item}` : item;
      }
    }
    if (line) lines.push(`      ${line}`);
  }
  lines.push('', 'Parameters are a JSON object by member name (members marked ? may be left out) or an array in this order.');
  return lines.join('\n') + '\n';
}

function loadEngine() {
  return require('..');
}

async function main(argv) {
  const [command, ...args] = argv;
  if (command === '--help' || command === '-h' || command === 'help') return write(helpText());
  if (command === undefined) throw new UsageError('a command is needed');
  if (command === '--version' || command === 'version') return write(`${loadEngine().engineVersion()}\n`);
  if (command === 'graph') return graph(loadEngine(), args);
  if (command === 'request') {
    if (args.length === 0) throw new UsageError('request needs a method name');
    return sendMethod(loadEngine(), args[0], args.slice(1));
  }
  if (command.startsWith('-')) throw new UsageError(`unknown option '${command}'`);
  return sendMethod(loadEngine(), command, args);
}

main(process.argv.slice(2)).catch((err) => {
  if (err instanceof UsageError) {
    process.stderr.write(`native-git-engine: ${err.message}\n${USAGE}Try --help for more.\n`);
    process.exitCode = 2;
    return;
  }
  process.stderr.write(`native-git-engine: ${err.message}\n`);
  process.exitCode = 1;
});
