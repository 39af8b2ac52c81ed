'use strict';
// Draws the rows of a CommitsAnswer as a text graph in the manner of
// `git log --graph`: one lane per line of descent, the commit's node in its
// lane, and connector lines where lanes branch, merge or shift.
//
// The drawing streams: `GraphDrawer` keeps only the lanes that are open
// between one row and the next, so rows can be fed a page at a time and the
// lines written as they come. Every parent of a drawn row gets a lane, also a
// parent beyond the last loaded row (a cut history): its lane runs to the
// bottom edge, as git draws `git log --graph -n N`. Only a caller that knows a
// parent will never be drawn (a filter that hides commits without rewriting
// parents) keeps it out with `hasLane`.

const LANE_COLOURS = ['31', '32', '33', '34', '35', '36'];
const STYLES = {
  hash: '33',
  date: '2',
  author: '2',
  head: '1;36',
  branch: '1;32',
  remote: '1;31',
  tag: '1;33',
  stash: '1;35',
  uncommitted: '1;35',
};

/**
 * The lanes between rows. `next(row, node)` places one row: it answers the
 * cells of the row's node line and the connector lines drawn below it; a cell
 * is { ch, lane } where lane picks the colour (null for blanks).
 */
class Lanes {
  constructor(hasLane = () => true) {
    this.lanes = []; // { hash, colour }
    this.colours = 0;
    this.hasLane = hasLane;
  }

  next(row, nodeChar) {
    let col = this.lanes.findIndex((lane) => lane.hash === row.hash);
    if (col < 0) {
      col = this.lanes.length;
      this.lanes.push({ hash: row.hash, colour: this.colours++ });
    }
    const node = this.lanes.map((lane, i) => ({ ch: i === col ? nodeChar : '|', lane: lane.colour }));

    // The commit's lane gives way to its parents: the first keeps the colour.
    const parents = [...new Set(row.parents)].filter((p) => this.hasLane(p));
    const sequence = [];
    this.lanes.forEach((lane, i) => {
      if (i !== col) return sequence.push({ from: i, hash: lane.hash, colour: lane.colour });
      parents.forEach((hash, k) => sequence.push({ from: col, hash, colour: k === 0 ? lane.colour : this.colours++ }));
    });
    // Two lanes waiting for the same commit join the leftmost.
    const next = [];
    const at = new Map();
    const edges = [];
    for (const entry of sequence) {
      let to = at.get(entry.hash);
      if (to === undefined) {
        to = next.length;
        at.set(entry.hash, to);
        next.push({ hash: entry.hash, colour: entry.colour });
      }
      edges.push({ cur: entry.from, to, lane: entry.colour });
    }
    this.lanes = next;
    return { node, connectors: connectorLines(edges) };
  }
}

/** The lanes of every row of a whole list (see Lanes). */
function layout(rows, nodeOf, hasLane) {
  const lanes = new Lanes(hasLane);
  return rows.map((row) => lanes.next(row, nodeOf(row)));
}

// Moves every edge one column per line towards its lane, as git does for
// lanes that shift by more than one. An edge moving left waits a line where
// its cell is taken by one moving right, so that crossing lines stay visible.
function connectorLines(edges) {
  const lines = [];
  while (edges.some((e) => e.cur !== e.to)) {
    const cells = [];
    const taken = (at) => at < cells.length && cells[at].ch !== ' ';
    const put = (at, ch, lane) => {
      while (cells.length <= at) cells.push({ ch: ' ', lane: null });
      cells[at] = { ch, lane };
    };
    let moved = false;
    for (const e of edges) {
      if (e.cur === e.to) {
        put(2 * e.cur, '|', e.lane);
      } else if (e.to > e.cur) {
        put(2 * e.cur + 1, '\\', e.lane);
        e.cur += 1;
        moved = true;
      }
    }
    const left = edges.filter((e) => e.to < e.cur);
    for (const e of left) {
      if (taken(2 * e.cur - 1) && moved) {
        put(2 * e.cur, '|', e.lane);
      } else {
        put(2 * e.cur - 1, '/', e.lane);
        e.cur -= 1;
      }
    }
    lines.push(cells);
  }
  return lines;
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

/** Seconds since the epoch as local time with its offset: "2020-01-01 02:00 +0200". */
function formatDate(seconds) {
  const d = new Date(seconds * 1000);
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())} ${sign}${pad2(Math.floor(abs / 60))}${pad2(abs % 60)}`;
}

function labelsOf(row, answer, currentBranch) {
  const labels = [];
  const heads = [...row.heads];
  if (row.hash === answer.head) {
    const i = currentBranch === null ? -1 : heads.indexOf(currentBranch);
    if (i >= 0) {
      heads.splice(i, 1);
      labels.push({ text: `HEAD -> ${currentBranch}`, style: 'head' });
    } else {
      labels.push({ text: 'HEAD', style: 'head' });
    }
  }
  for (const name of heads) labels.push({ text: name, style: 'branch' });
  for (const remote of row.remotes) labels.push({ text: remote.name, style: 'remote' });
  for (const tag of row.tags) labels.push({ text: `tag: ${tag.name}`, style: 'tag' });
  if (row.stash) labels.push({ text: row.stash.selector.replace(/^refs\//, ''), style: 'stash' });
  return labels;
}

function nodeOf(answer) {
  return (row) => {
    if (row.hash === '*') return '+';
    if (row.stash && row.parents.length === 1 && row.parents[0] === row.stash.baseHash) return '=';
    return row.hash === answer.head ? '@' : '*';
  };
}

// The text of one row after its graph cells, as styled segments.
function rowText(row, answer, currentBranch) {
  if (row.hash === '*') return [{ text: row.message, style: 'uncommitted' }];
  const segments = [
    { text: row.hash.slice(0, 7), style: 'hash' },
    { text: ' ' },
    { text: formatDate(row.date), style: 'date' },
    { text: ' ' },
  ];
  const labels = labelsOf(row, answer, currentBranch);
  if (labels.length > 0) {
    segments.push({ text: '(' });
    labels.forEach((label, i) => {
      if (i > 0) segments.push({ text: ', ' });
      segments.push(label);
    });
    segments.push({ text: ') ' });
  }
  segments.push({ text: row.message }, { text: ` <${row.author}>`, style: 'author' });
  return segments;
}

function cellSegments(cells) {
  return cells.map((c) => ({ text: c.ch, lane: c.lane }));
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

// Renders segments into one line: coloured when asked, cut to `width`
// characters when a width is given.
function render(segments, { colour, width }) {
  let out = '';
  let used = 0;
  for (const seg of segments) {
    // Control characters from commit text must not reach the terminal as commands.
    let text = seg.text.replace(CONTROL, ' ');
    if (width !== undefined) {
      const chars = [...text];
      if (used + chars.length > width) text = chars.slice(0, Math.max(0, width - used)).join('');
      used += [...text].length;
    }
    if (text === '') continue;
    if (!colour) {
      out += text;
      continue;
    }
    const code = seg.lane !== undefined && seg.lane !== null
      ? LANE_COLOURS[seg.lane % LANE_COLOURS.length]
      : STYLES[seg.style];
    out += code && text.trim() !== '' ? `\u001b[${code}m${text}\u001b[0m` : text;
  }
  return out.trimEnd();
}

/**
 * Draws rows as they come. `rows(list)` answers the lines of those rows;
 * `end(moreCommitsAvailable)` the closing line, if any. Options: `head` (the
 * hash drawn as @), `currentBranch`, `colour`, `width`, `hasLane`.
 */
class GraphDrawer {
  constructor({ head = null, currentBranch = null, colour = false, width, hasLane } = {}) {
    this.answer = { head };
    this.currentBranch = currentBranch;
    this.style = { colour, width };
    this.lanes = new Lanes(hasLane);
    this.nodeOf = nodeOf(this.answer);
  }

  rows(list) {
    const lines = [];
    for (const row of list) {
      const { node, connectors } = this.lanes.next(row, this.nodeOf(row));
      const cells = node.flatMap((c, k) => (k === 0 ? [c] : [{ ch: ' ', lane: null }, c]));
      const segments = cellSegments(cells);
      segments.push({ text: ' ' }, ...rowText(row, this.answer, this.currentBranch));
      lines.push(render(segments, this.style));
      for (const connector of connectors) lines.push(render(cellSegments(connector), this.style));
    }
    return lines;
  }

  end(moreCommitsAvailable) {
    return moreCommitsAvailable
      ? [render([{ text: '... more commits available (--max N)', style: 'date' }], this.style)]
      : [];
  }
}

/** The lines of the graph of one whole CommitsAnswer. */
function drawGraph(answer, { currentBranch = null, colour = false, width, hasLane } = {}) {
  const drawer = new GraphDrawer({ head: answer.head, currentBranch, colour, width, hasLane });
  return [...drawer.rows(answer.commits), ...drawer.end(answer.moreCommitsAvailable)];
}

module.exports = { drawGraph, GraphDrawer, Lanes, formatDate, layout };
