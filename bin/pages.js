'use strict';
// The rows of the command line's graph, a page at a time. The first page is
// small, so the top of the graph shows at once; the rest comes from one
// answer for all the rows asked for, read as JSON text and parsed row by row,
// so no parsed copy of the whole history is ever held, only its text.

const FIRST_PAGE = 200;
const PAGE = 1000;

// Where the commit array of a CommitsAnswer text starts; the engine writes
// `commits` first. Another shape is parsed whole.
const PREFIX = '{"commits":[';

/** The end (exclusive) of the JSON object that starts at `start`. */
function objectEnd(text, start) {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      // A string: skip it, escapes included.
      for (i++; i < text.length; i++) {
        const s = text.charCodeAt(i);
        if (s === 0x5c) i++;
        else if (s === 0x22) break;
      }
    } else if (c === 0x7b || c === 0x5b) {
      depth++;
    } else if (c === 0x7d || c === 0x5d) {
      if (--depth === 0) return i + 1;
    }
  }
  throw new Error('the answer ends inside a row');
}

/**
 * Reads a CommitsAnswer text: yields arrays of at most `size` rows, and
 * answers the other members (head, moreCommitsAvailable, ...) at the end.
 */
function* rowsOfText(text, size = PAGE) {
  if (!text.startsWith(PREFIX)) {
    const answer = JSON.parse(text);
    for (let i = 0; i < answer.commits.length; i += size) yield answer.commits.slice(i, i + size);
    return { ...answer, commits: undefined };
  }
  let at = PREFIX.length;
  let page = [];
  while (text[at] !== ']') {
    if (text[at] === ',') at++;
    const end = objectEnd(text, at);
    page.push(JSON.parse(text.slice(at, end)));
    at = end;
    if (page.length === size) {
      yield page;
      page = [];
    }
  }
  if (page.length > 0) yield page;
  return JSON.parse(`{${text.slice(at + 2)}`);
}

/**
 * The pages of the graph: yields { head, rows } for each page and answers
 * whether more commits are available. `engine` is the package; `logOptions`
 * the LogOptions of the whole drawing.
 */
async function* commitPages(engine, repo, logOptions) {
  const max = logOptions.maxCommits;
  const first = await engine.parsed.loadCommits(repo, { ...logOptions, maxCommits: Math.min(max, FIRST_PAGE) });
  yield { head: first.head, rows: first.commits };
  if (!first.moreCommitsAvailable || max <= FIRST_PAGE) return first.moreCommitsAvailable;

  // The rest: the whole answer again, less the rows the first page drew.
  const drawn = new Set(first.commits.map((row) => row.hash));
  const text = await engine.loadCommits(repo, JSON.stringify({ ...logOptions, maxCommits: max, deferUncommittedChanges: true }));
  const reader = rowsOfText(text);
  for (;;) {
    const { value, done } = reader.next();
    if (done) return value.moreCommitsAvailable;
    yield { head: first.head, rows: value.filter((row) => !drawn.has(row.hash)) };
  }
}

module.exports = { commitPages, rowsOfText, FIRST_PAGE };
