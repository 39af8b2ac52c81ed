'use strict';
// Draws the rows of a CommitsAnswer as a text graph in the manner of
// `git log --graph`: one lane per line of descent, the commit's node in its
// lane, and connector rows where lanes branch, merge or shift.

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
 * The lanes of every row. Returns, per row, the cells of its node line and
 * the connector lines drawn below it; a cell is { ch, lane } where lane picks
 * the colour (null for blanks). Parents that are not among the rows get no
 * lane, so a cut or filtered history ends its lines instead of dangling.
 */
function layout(rows, nodeOf) {
  const shown = new Set(rows.map((row) => row.hash));
  let lanes = []; // { hash, colour }
  let colours = 0;
  return rows.map((row) => {
    let col = lanes.findIndex((lane) => lane.hash === row.hash);
    if (col < 0) {
      col = lanes.length;
      lanes.push({ hash: row.hash, colour: colours++ });
    }
    const node = lanes.map((lane, i) => ({ ch: i === col ? nodeOf(row) : '|', lane: lane.colour }));

    // The commit's lane gives way to its parents: the first keeps the colour.
    const parents = [...new Set(row.parents)].filter((p) => shown.has(p));
    const sequence = [];
    lanes.forEach((lane, i) => {
      if (i !== col) return sequence.push({ from: i, hash: lane.hash, colour: lane.colour });
      parents.forEach((hash, k) => sequence.push({ from: col, hash, colour: k === 0 ? lane.colour : colours++ }));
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
    lanes = next;
    return { node, connectors: connectorLines(edges) };
  });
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

// Renders segments into one line: coloured when asked, cut to `width`
// characters when a width is given.
function render(segments, { colour, width }) {
  let out = '';
  let used = 0;
  for (const seg of segments) {
    // Control characters from commit text must not reach the terminal as commands.
    let text = seg.text.replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ');
    if (width !== undefined) {
      const chars = [...text];
      if (used + chars.length > width) text = chars.slice(0, Math.max(0, width - used)).join('');
      used += [...text].length;
    }
    if (text === '') continue;
    const code = seg.lane !== undefined && seg.lane !== null
      ? LANE_COLOURS[seg.lane % LANE_COLOURS.length]
      : STYLES[seg.style];
    out += colour && code && text.trim() !== '' ? `\u001b[${code}m${text}\u001b[0m` : text;
  }
  return out.replace(/\s+$/, '');
}

/** The lines of the graph of one CommitsAnswer. */
function drawGraph(answer, { currentBranch = null, colour = false, width } = {}) {
  const rows = answer.commits;
  const drawn = layout(rows, nodeOf(answer));
  const lines = [];
  rows.forEach((row, i) => {
    const { node, connectors } = drawn[i];
    const segments = [...cellSegments(node.flatMap((c, k) => (k === 0 ? [c] : [{ ch: ' ', lane: null }, c])))];
    segments.push({ text: ' ' }, ...rowText(row, answer, currentBranch));
    lines.push(render(segments, { colour, width }));
    for (const cells of connectors) lines.push(render(cellSegments(cells), { colour, width }));
  });
  if (answer.moreCommitsAvailable) {
    lines.push(render([{ text: '... more commits available (--max N)', style: 'date' }], { colour, width }));
  }
  return lines;
}

module.exports = { drawGraph, formatDate, layout };
