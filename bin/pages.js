'use strict';
// The rows of the command line's graph, a page at a time. The first page is
// small, so the top of the graph shows at once; each answer after it is read
// as JSON text and parsed a page of rows at a time, so no parsed copy of a
// whole history is held, only one answer's text and the hashes of the rows
// drawn from the shorter lists before it.

// The lists asked for: two small ones, so that the first rows show at once
// and a reader that stops is noticed soon, then all the rows asked for.
const FIRST_PAGE = 200;
const SECOND_PAGE = 1600;
const PAGE = 1000;

// How the engine writes a CommitsAnswer: `commits` first, each row starting
// with its hash, `head` after the array. Another shape is parsed whole.
const PREFIX = '{"commits":[{"hash":"';
const BETWEEN = '},{"hash":"';
const ARRAY_END = '}],"head":';

/**
 * Reads a CommitsAnswer text: yields arrays of at most about `size` rows,
 * leaving out those whose hash `skip` accepts, and answers the other members
 * (head, moreCommitsAvailable, ...) at the end.
 *
 * Rows are found by the text between them, `},{"hash":"`: a JSON string
 * cannot hold an unescaped quote, and no record nested in a row starts with
 * "hash", so the text occurs only there; a batch of rows is then one
 * JSON.parse. The array ends at `}],"head":`, which is as safe.
 */
function* rowsOfText(text, size = PAGE, skip = () => false) {
  const end = arrayEnd(text);
  if (end < 0) {
    // Not the shape written by the engine (or no rows): parse it whole.
    const answer = JSON.parse(text);
    const rows = answer.commits.filter((row) => !skip(row.hash));
    for (let i = 0; i < rows.length; i += size) yield rows.slice(i, i + size);
    return { ...answer, commits: undefined };
  }
  let at = '{"commits":['.length;
  while (at <= end) {
    let cut = at;
    for (let n = 0; n < size; n++) {
      const next = text.indexOf(BETWEEN, cut + 1);
      if (next < 0 || next > end) {
        cut = end;
        break;
      }
      cut = next;
    }
    const rows = JSON.parse(`[${text.slice(at, cut + 1)}]`).filter((row) => !skip(row.hash));
    if (rows.length > 0) yield rows;
    at = cut + 2;
  }
  return tailOf(text, end);
}

/**
 * The pages of the graph: yields { head, rows } for each page and answers
 * whether more commits are available. `engine` is the package; `logOptions`
 * the LogOptions of the whole drawing. The engine answers a whole list at a
 * time, so the pages come from three lists of growing length, each drawn from
 * the row where the last stopped (rows already drawn are skipped by hash):
 * the first rows show at once, a reader that stops (`| head`) is noticed at
 * the next write, and the whole costs little more than one list.
 */
async function* commitPages(engine, repo, logOptions) {
  const max = logOptions.maxCommits;
  let size = Math.min(max, FIRST_PAGE);
  const first = await engine.parsed.loadCommits(repo, { ...logOptions, maxCommits: size });
  // The next list is asked for before this one is drawn, so that the engine
  // works while the rows are drawn and written.
  const load = (more) => {
    if (!more || size >= max) return null;
    size = size < SECOND_PAGE ? Math.min(max, SECOND_PAGE) : max;
    const loading = engine.loadCommits(repo, JSON.stringify({ ...logOptions, maxCommits: size, deferUncommittedChanges: true }));
    loading.catch(() => {});  // awaited below; a reader that stops early leaves it
    return loading;
  };
  let next = load(first.moreCommitsAvailable);
  yield { head: first.head, rows: first.commits };
  const drawn = new Set(first.commits.map((row) => row.hash));
  let more = first.moreCommitsAvailable;
  while (next) {
    const text = await next;
    more = tailOf(text).moreCommitsAvailable;
    next = load(more);
    const reader = rowsOfText(text, PAGE, (hash) => drawn.has(hash));
    for (let page = reader.next(); !page.done; page = reader.next()) {
      // Only a list that another follows adds to the rows to skip: the
      // last (the longest) needs no record of its own rows.
      if (next) for (const row of page.value) drawn.add(row.hash);
      yield { head: first.head, rows: page.value };
    }
  }
  return more;
}

// Where the rows of a CommitsAnswer text end, or -1 if the text is not of
// the engine's shape. The text occurs once, after the rows (see rowsOfText),
// so it is sought from the end: a whole history's answer is tens of
// megabytes, and its members after the rows are short.
function arrayEnd(text) {
  return text.startsWith(PREFIX) ? text.lastIndexOf(ARRAY_END) : -1;
}

// The members after the rows of a CommitsAnswer text.
function tailOf(text, end = arrayEnd(text)) {
  if (end < 0) return { ...JSON.parse(text), commits: undefined };
  return JSON.parse(`{${text.slice(end + ARRAY_END.length - '"head":'.length)}`);
}

module.exports = { commitPages, rowsOfText, FIRST_PAGE };
