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
//
// A whole history is hundreds of thousands of rows, so a row costs little:
// lanes are two plain arrays, most rows neither open nor close a lane and
// need no connector line, and the common line (no colour, no width) is built
// as one string. Colour and width go through `render`, which works on
// segments of text with their colour, as a terminal shows them.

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

const NO_LINES = Object.freeze([]);

/**
 * The lanes between rows: `hashes[i]` is the commit lane i waits for,
 * `colours[i]` its colour number. A row is placed in two steps: `column(row)`
 * finds (or opens) the row's lane, leaving the lanes as the row's node line
 * shows them; `advance(row, column)` gives the row's lane to its parents and
 * answers the connector lines drawn below the node line, each as
 * { chars, colours } (a blank cell is ' ' with colour -1).
 */
class Lanes {
  constructor(hasLane = null) {
    this.hashes = [];
    this.colours = [];
    this.nextColour = 0;
    this.hasLane = hasLane;
    this.version = 0;  // counts the changes of the lanes' colours
  }

  column(row) {
    const { hashes } = this;
    const col = hashes.indexOf(row.hash);
    if (col >= 0) return col;
    hashes.push(row.hash);
    this.colours.push(this.nextColour++);
    this.version++;
    return hashes.length - 1;
  }

  advance(row, col) {
    const { hashes, colours } = this;
    const parents = this.keptParents(row.parents);
    if (parents.length === 1 && lanesIndexOf(hashes, parents[0], col) < 0) {
      // The common row: its first parent takes its lane, nothing moves.
      hashes[col] = parents[0];
      return NO_LINES;
    }
    if (parents.length === 0 && col === hashes.length - 1) {
      hashes.pop();
      colours.pop();
      this.version++;
      return NO_LINES;
    }
    return this.reshape(parents, col);
  }

  // The parents that get a lane, each once, in order.
  keptParents(parents) {
    const { hasLane } = this;
    if (parents.length === 1) return hasLane === null || hasLane(parents[0]) ? parents : NO_LINES;
    const kept = [];
    for (const p of parents) if (!kept.includes(p) && (hasLane === null || hasLane(p))) kept.push(p);
    return kept;
  }

  // The row's lane gives way to its parents (the first keeps the colour,
  // each further one takes a new colour); two lanes waiting for the same
  // commit join the leftmost. Every old lane and every parent is an edge from
  // its old column to its new one; the edges make the connector lines.
  reshape(parents, col) {
    const { hashes, colours } = this;
    const n = hashes.length;
    const nextHashes = [];
    const nextColours = [];
    const from = [];
    const to = [];
    const edgeColours = [];
    const joinAt = new Map();  // a lane right of the row's that a parent takes: its new column
    const edge = (a, b, colour) => {
      from.push(a);
      to.push(b);
      edgeColours.push(colour);
    };
    for (let i = 0; i < n; i++) {
      if (i !== col) {
        let slot = i > col ? joinAt.get(i) : undefined;
        if (slot === undefined) {
          slot = nextHashes.length;
          nextHashes.push(hashes[i]);
          nextColours.push(colours[i]);
        }
        edge(i, slot, colours[i]);
        continue;
      }
      parents.forEach((hash, k) => {
        const colour = k === 0 ? colours[col] : this.nextColour++;
        const j = lanesIndexOf(hashes, hash, col);
        // Lanes left of the row's keep their columns, so a parent waited for
        // there joins that column.
        let slot = j >= 0 && j < col ? j : undefined;
        if (slot === undefined) {
          slot = nextHashes.length;
          nextHashes.push(hash);
          nextColours.push(colour);
          if (j > col) joinAt.set(j, slot);
        }
        edge(col, slot, colour);
      });
    }
    this.hashes = nextHashes;
    this.colours = nextColours;
    this.version++;
    return connectorLines(from, to, edgeColours);
  }
}

// The lane waiting for `hash`, other than the row's own lane `col`.
function lanesIndexOf(hashes, hash, col) {
  let i = hashes.indexOf(hash);
  if (i === col) i = hashes.indexOf(hash, col + 1);
  return i;
}

// Moves every edge one column per line towards its lane, as git does for
// lanes that shift by more than one. An edge moving left waits a line where
// its cell is taken by one moving right, so that crossing lines stay visible.
function connectorLines(cur, to, colours) {
  const lines = [];
  const count = cur.length;
  for (;;) {
    let moving = false;
    for (let e = 0; e < count && !moving; e++) moving = cur[e] !== to[e];
    if (!moving) return lines;
    const line = { chars: [], colours: [] };
    const put = (at, ch, colour) => {
      while (line.chars.length <= at) {
        line.chars.push(' ');
        line.colours.push(-1);
      }
      line.chars[at] = ch;
      line.colours[at] = colour;
    };
    let moved = false;
    for (let e = 0; e < count; e++) {
      if (cur[e] === to[e]) {
        put(2 * cur[e], '|', colours[e]);
      } else if (to[e] > cur[e]) {
        put(2 * cur[e] + 1, '\\', colours[e]);
        cur[e] += 1;
        moved = true;
      }
    }
    // Edges moving left, after every edge moving right has taken its cell.
    for (let e = 0; e < count; e++) {
      if (to[e] >= cur[e]) continue;
      const at = 2 * cur[e] - 1;
      if (moved && at < line.chars.length && line.chars[at] !== ' ') {
        put(2 * cur[e], '|', colours[e]);
      } else {
        put(at, '/', colours[e]);
        cur[e] -= 1;
      }
    }
    lines.push(line);
  }
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The Date object's own reading of a time, for the times the quick path
// leaves to it (see formatDate).
function formatDateByFields(seconds) {
  const d = new Date(seconds * 1000);
  const offset = -d.getTimezoneOffset();
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())} ${sign}${pad2(Math.floor(abs / 60))}${pad2(abs % 60)}`;
}

// "HH:MM " by minute of the day, "YYYY-MM-DD " of the last day and the
// offset text of the last offset: a history comes in date order, so
// neighbouring rows share their day and offset.
const CLOCK = [];
for (let m = 0; m < 1440; m++) CLOCK.push(`${pad2(Math.floor(m / 60))}:${pad2(m % 60)} `);
const lastDay = { day: NaN, text: '' };
const lastOffset = { minutes: NaN, text: '' };

// The civil date of a day number (days since 1970-01-01, proleptic Gregorian).
function dayText(day) {
  const z = day + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const date = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return `${year}-${pad2(month)}-${pad2(date)} `;
}

// Since 1973 every zone's offset is whole minutes (Liberia's -0:44:30 was the
// last that was not). Before that, a Date's getTimezoneOffset() answers whole
// minutes while its fields use the exact offset, so older times take the
// Date's own reading.
const WHOLE_MINUTE_OFFSETS = Date.UTC(1973, 0, 1) / 1000;

/**
 * A function from seconds since the epoch to local time with its offset:
 * "2020-01-01 02:00 +0200", as a Date reads it. The offset is the Date's
 * (getTimezoneOffset: minutes, west positive), read per hour since a Date
 * costs more than the rest of a row: where it is the same at both ends of
 * an hour it holds for the whole hour (zones change their offset months
 * apart; the Date itself assumes no change between two equal readings days
 * apart), and an hour with a change is read time by time. The fields are
 * those of the shifted time, computed without a Date. Times before 1973 and
 * times a Date cannot hold take the Date's own reading. Each drawing has its
 * own function: the hour read holds for the zone of that moment.
 */
function dateFormat() {
  const zoneHour = { hour: NaN, minutes: NaN };
  const zoneOffset = (seconds) => {
    const hour = Math.floor(seconds / 3600);
    if (hour === zoneHour.hour) return zoneHour.minutes;
    const start = new Date(hour * 3600000).getTimezoneOffset();
    if (new Date(hour * 3600000 + 3599000).getTimezoneOffset() !== start) {
      return new Date(seconds * 1000).getTimezoneOffset();
    }
    zoneHour.hour = hour;
    zoneHour.minutes = start;
    return start;
  };
  return (seconds) => {
    if (!Number.isInteger(seconds) || seconds < WHOLE_MINUTE_OFFSETS || seconds > 8.6e12) return formatDateByFields(seconds);
    const zone = zoneOffset(seconds);
    const local = seconds - zone * 60;
    const day = Math.floor(local / 86400);
    if (day !== lastDay.day) {
      lastDay.day = day;
      lastDay.text = dayText(day);
    }
    if (zone !== lastOffset.minutes) {
      const offset = -zone;
      const abs = Math.abs(offset);
      lastOffset.minutes = zone;
      lastOffset.text = `${offset < 0 ? '-' : '+'}${pad2(Math.floor(abs / 60))}${pad2(abs % 60)}`;
    }
    return lastDay.text + CLOCK[Math.floor((local - day * 86400) / 60)] + lastOffset.text;
  };
}

/** Seconds since the epoch as local time with its offset: "2020-01-01 02:00 +0200". */
function formatDate(seconds) {
  return dateFormat()(seconds);
}

// Control characters from commit text must not reach the terminal as commands.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const HAS_CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const SURROGATE = /[\ud800-\udfff]/;
const SPECIAL = /[\u0000-\u001f\u007f-\u009f\ud800-\udfff]/;

function withoutControls(text) {
  return HAS_CONTROL.test(text) ? text.replace(CONTROL, ' ') : text;
}

function codePoints(text) {
  if (!SURROGATE.test(text)) return text.length;
  let n = 0;
  for (const _ of text) n++;  // eslint-disable-line no-unused-vars
  return n;
}

// Renders segments (texts[i] with colour code codes[i], or undefined) into
// one line: coloured when asked, cut to `width` characters when a width is
// given, without trailing blanks.
// `start` is what is rendered already: its text and its width in characters.
// `simple` says that no text holds a control character or a surrogate, so
// that a text's length is its count of characters.
function render(texts, codes, { colour, width }, start = { out: '', used: 0 }, simple = false) {
  let { out, used } = start;
  for (let s = 0; s < texts.length; s++) {
    let text = simple ? texts[s] : withoutControls(texts[s]);
    if (width !== undefined) {
      let length = simple ? text.length : codePoints(text);
      if (used + length > width) {
        const keep = Math.max(0, width - used);
        text = length === text.length ? text.slice(0, keep) : [...text].slice(0, keep).join('');
        length = simple ? text.length : codePoints(text);
      }
      used += length;
    }
    if (text === '') {
      if (width !== undefined && used >= width) break;  // the rest is cut off too
      continue;
    }
    const code = codes[s];
    out += colour && code !== undefined && text.trim() !== '' ? `\u001b[${code}m${text}\u001b[0m` : text;
  }
  return out.trimEnd();
}

// A line without colour cut to `width` characters, as `render` cuts its
// segments one after the other: commit texts are never next to each other
// (ASCII separates them), so no pair of surrogates forms across a boundary.
function cut(line, width) {
  const length = codePoints(line);
  if (!(length > width)) return line;
  const keep = Math.max(0, width);
  return (length === line.length ? line.slice(0, keep) : [...line].slice(0, keep).join('')).trimEnd();
}

// One segment of `render` in colour, without a width.
function paint(code, text) {
  const clean = withoutControls(text);
  return clean.trim() !== '' ? `\u001b[${code}m${clean}\u001b[0m` : clean;
}

// A lane's "|" painted in each lane colour.
const PAINTED_BARS = LANE_COLOURS.map((code) => `\u001b[${code}m|\u001b[0m`);

// "| | " and " | |" by count of lanes, for the node line without colour.
const LEFT = [''];
const RIGHT = [''];
function bars(list, k, piece) {
  while (list.length <= k) list.push(list[list.length - 1] + piece);
  return list[k];
}

/**
 * Draws rows as they come. `rows(list)` answers the lines of those rows;
 * `end(moreCommitsAvailable)` the closing line, if any. Options: `head` (the
 * hash drawn as @), `currentBranch`, `colour`, `width`, `hasLane`.
 */
class GraphDrawer {
  constructor({ head = null, currentBranch = null, colour = false, width, hasLane } = {}) {
    this.head = head;
    this.currentBranch = currentBranch;
    this.style = { colour, width };
    this.lanes = new Lanes(hasLane);
    this.formatDate = dateFormat();
    this.colouredGraphKept = { version: -1, col: -1, node: '', text: '' };
  }

  rows(list) {
    const lines = [];
    for (const row of list) this.row(row, lines);
    return lines;
  }

  row(row, lines) {
    const { lanes } = this;
    const { colour, width } = this.style;
    const col = lanes.column(row);
    const node = this.nodeOf(row);
    if (!colour) {
      const line = this.plainNodeLine(row, col, node);
      lines.push(width === undefined ? line : cut(line, width));
    } else {
      lines.push(width === undefined ? this.colourNodeLine(row, col, node) : this.nodeLine(row, col, node));
    }
    const connectors = lanes.advance(row, col);
    for (const line of connectors) lines.push(this.connectorLine(line));
  }

  nodeOf(row) {
    if (row.hash === '*') return '+';
    if (row.stash && row.parents.length === 1 && row.parents[0] === row.stash.baseHash) return '=';
    return row.hash === this.head ? '@' : '*';
  }

  // The node line without colour: one string. Only the commit's own texts
  // can hold control characters, and a line that ends with the author's ">"
  // has no trailing blank.
  plainNodeLine(row, col, node) {
    const n = this.lanes.hashes.length;
    const graph = `${bars(LEFT, col, '| ')}${node}${bars(RIGHT, n - col - 1, ' |')} `;
    if (row.hash === '*') return `${graph}${withoutControls(row.message)}`.trimEnd();
    const labels = this.labelsOf(row);
    const labelText = labels === null ? '' : `(${withoutControls(labels.map((label) => label.text).join(', '))}) `;
    return `${graph}${withoutControls(row.hash.slice(0, 7))} ${this.formatDate(row.date)} ${labelText}` +
      `${withoutControls(row.message)} <${withoutControls(row.author)}>`;
  }

  // The lanes' cells of a node line in colour, with the blank after them;
  // kept while the lanes' colours, the column and the node stay the same (a
  // run of commits on one lane).
  colourGraph(col, node) {
    const { hashes, colours, version } = this.lanes;
    const kept = this.colouredGraphKept;
    if (kept.version === version && kept.col === col && kept.node === node) return kept.text;
    let line = '';
    for (let i = 0; i < hashes.length; i++) {
      const colour = colours[i] % LANE_COLOURS.length;
      line += `${i > 0 ? ' ' : ''}${i === col ? `\u001b[${LANE_COLOURS[colour]}m${node}\u001b[0m` : PAINTED_BARS[colour]}`;
    }
    kept.version = version;
    kept.col = col;
    kept.node = node;
    kept.text = `${line} `;
    return kept.text;
  }

  // The node line in colour without a width: one string, each part painted
  // as `render` would paint its segment.
  colourNodeLine(row, col, node) {
    let line = this.colourGraph(col, node);
    if (row.hash === '*') return (line + paint(STYLES.uncommitted, row.message)).trimEnd();
    // A date is never blank and holds no control character.
    line += `${paint(STYLES.hash, row.hash.slice(0, 7))} \u001b[${STYLES.date}m${this.formatDate(row.date)}\u001b[0m `;
    const labels = this.labelsOf(row);
    if (labels !== null) {
      line += '(';
      labels.forEach((label, i) => {
        line += `${i > 0 ? ', ' : ''}${paint(STYLES[label.style], label.text)}`;
      });
      line += ') ';
    }
    // Ends with the painted author (never blank), so without a trailing blank.
    return `${line}${withoutControls(row.message)}\u001b[${STYLES.author}m <${withoutControls(row.author)}>\u001b[0m`;
  }

  // The node line in colour, cut to the width: the commit's texts as
  // segments, rendered after the lanes' cells (themselves segments only in
  // the rare case that the width cuts into them).
  nodeLine(row, col, node) {
    const { hashes, colours } = this.lanes;
    const texts = [];
    const codes = [];
    const add = (text, code) => {
      texts.push(text);
      codes.push(code);
    };
    const start = { out: '', used: 0 };
    if (2 * hashes.length <= this.style.width) {
      start.out = this.colourGraph(col, node);
      start.used = 2 * hashes.length;
    } else {
      for (let i = 0; i < hashes.length; i++) {
        if (i > 0) add(' ', undefined);
        add(i === col ? node : '|', LANE_COLOURS[colours[i] % LANE_COLOURS.length]);
      }
      add(' ', undefined);
    }
    let simple = !SPECIAL.test(row.message);
    if (row.hash === '*') {
      add(row.message, STYLES.uncommitted);
    } else {
      simple = simple && !SPECIAL.test(row.author) && !SPECIAL.test(row.hash);
      add(row.hash.slice(0, 7), STYLES.hash);
      add(' ', undefined);
      add(this.formatDate(row.date), STYLES.date);
      add(' ', undefined);
      const labels = this.labelsOf(row);
      if (labels !== null) {
        add('(', undefined);
        labels.forEach((label, i) => {
          if (i > 0) add(', ', undefined);
          add(label.text, STYLES[label.style]);
          simple = simple && !SPECIAL.test(label.text);
        });
        add(') ', undefined);
      }
      add(row.message, undefined);
      add(` <${row.author}>`, STYLES.author);
    }
    return render(texts, codes, this.style, start, simple);
  }

  connectorLine({ chars, colours }) {
    const { colour, width } = this.style;
    if (!colour) return width === undefined ? chars.join('') : cut(chars.join(''), width);
    const codes = colours.map((c) => (c < 0 ? undefined : LANE_COLOURS[c % LANE_COLOURS.length]));
    // Lane cells are ' ', '|', '/' and '\\': no control character, one column each.
    return render(chars, codes, this.style, undefined, true);
  }

  // The row's labels as { text, style }, or null when it has none.
  labelsOf(row) {
    const isHead = row.hash === this.head;
    if (!isHead && row.heads.length === 0 && row.remotes.length === 0 && row.tags.length === 0 && !row.stash) return null;
    const labels = [];
    let heads = row.heads;
    if (isHead) {
      const { currentBranch } = this;
      const i = currentBranch === null ? -1 : heads.indexOf(currentBranch);
      if (i >= 0) {
        heads = heads.filter((_, k) => k !== i);
        labels.push({ text: `HEAD -> ${currentBranch}`, style: 'head' });
      } else {
        labels.push({ text: 'HEAD', style: 'head' });
      }
    }
    for (const name of heads) labels.push({ text: name, style: 'branch' });
    for (const remote of row.remotes) labels.push({ text: remote.name, style: 'remote' });
    for (const tag of row.tags) labels.push({ text: `tag: ${tag.name}`, style: 'tag' });
    if (row.stash) labels.push({ text: row.stash.selector.replace(/^refs\//, ''), style: 'stash' });
    return labels.length > 0 ? labels : null;
  }

  end(moreCommitsAvailable) {
    return moreCommitsAvailable
      ? [render(['... more commits available (--max N)'], [STYLES.date], this.style)]
      : [];
  }
}

/** The lines of the graph of one whole CommitsAnswer. */
function drawGraph(answer, { currentBranch = null, colour = false, width, hasLane } = {}) {
  const drawer = new GraphDrawer({ head: answer.head, currentBranch, colour, width, hasLane });
  return [...drawer.rows(answer.commits), ...drawer.end(answer.moreCommitsAvailable)];
}

module.exports = { drawGraph, GraphDrawer, Lanes, formatDate };
