'use strict';
// authorStats against git shortlog on generated linear histories with
// merges and a commit-graph file, at sizes given by BENCH_HISTORY_SIZES
// (for example "100000,1000000"): how the ratio to git holds as the history
// grows. Off unless the variable is set; a million commits take a while to
// generate (once, cached beside the benchmark repository).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const AUTHORS = 40;

function cacheDir() {
  const base = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(base, 'native-git-engine-bench', 'linear-v1');
}

function sh(dir, command) {
  const r = spawnSync('sh', ['-c', command], { cwd: dir, maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`${command}: ${r.stderr}`);
}

// A main line where every 50th commit merges a one-commit side line.
function makeHistory(size) {
  const dir = path.join(cacheDir(), `linear-${size}`);
  if (fs.existsSync(path.join(dir, '.complete'))) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  sh(dir, 'git init -q -b main .');
  const stream = path.join(dir, 'stream');
  const fd = fs.openSync(stream, 'w');
  let chunk = '';
  let mark = 0;
  let tip = 0;
  const commit = (ref, n, from, merge) => {
    mark += 1;
    const a = n % AUTHORS;
    const message = `Change ${n}\n\nBody of change ${n}.\n`;
    chunk += `commit ${ref}\nmark :${mark}\nauthor Author ${a} <a${a}@example.com> ${1500000000 + n * 60} +0000\n`
      + `committer C <c@example.com> ${1500000000 + n * 60} +0000\ndata ${Buffer.byteLength(message)}\n${message}`
      + (from ? `from :${from}\n` : '') + (merge ? `merge :${merge}\n` : '') + '\n';
    return mark;
  };
  for (let n = 1; n <= size; n += 1) {
    if (n % 50 === 0 && tip) {
      const side = commit('refs/heads/side', n, tip, 0);
      tip = commit('refs/heads/main', n + 1, tip, side);
      n += 1;
    } else {
      tip = commit('refs/heads/main', n, tip, 0);
    }
    if (chunk.length > (1 << 20)) { fs.writeSync(fd, chunk); chunk = ''; }
  }
  fs.writeSync(fd, chunk);
  fs.closeSync(fd);
  sh(dir, 'git fast-import --quiet < stream && rm stream && git commit-graph write --reachable');
  fs.writeFileSync(path.join(dir, '.complete'), '');
  return dir;
}

function cases(repo, engine) {
  const sizes = (process.env.BENCH_HISTORY_SIZES || '').split(',').map(Number).filter((n) => n > 0);
  return sizes.map((size) => {
    const dir = makeHistory(size);
    return {
      name: `history: authorStats vs shortlog -sne --no-merges --all (linear, ${size} commits, commit-graph)`,
      needs: 'authorStats',
      engine: () => engine.authorStats(dir),
      git: [['shortlog', '-sne', '--no-merges', '--all']],
      cwd: dir,
    };
  });
}

module.exports = { cases };
