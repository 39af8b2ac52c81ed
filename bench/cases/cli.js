'use strict';
// The command line's graph, drawn and written, against `git log --graph` on
// the same rows, and the whole history piped to `head`, which must end as
// soon as head has its lines.

const path = require('node:path');
const { spawnSync } = require('node:child_process');

const BIN = path.join(__dirname, '..', '..', 'bin', 'engine.js');

function draw(repo, args) {
  return () => {
    const r = spawnSync('sh', ['-c', `"${process.execPath}" "${BIN}" graph . --no-color ${args}`], { cwd: repo, maxBuffer: 1 << 30 });
    if (r.status !== 0) throw new Error(`graph ${args}: ${r.stderr}`);
  };
}

function cases(repo) {
  const git = 'git log --graph --date-order --format="%h %ad %s <%an>" --branches HEAD';
  return [
    {
      name: 'command line: graph --max 6000, drawn (node start included)',
      needs: 'loadCommits',
      engine: draw(repo, '--max 6000 > /dev/null'),
      git: [`${git} -n 6000 > /dev/null`],
    },
    {
      name: 'command line: the whole history drawn',
      needs: 'loadCommits',
      engine: draw(repo, '--max 1000000 > /dev/null'),
      git: [`${git} > /dev/null`],
    },
    {
      name: 'command line: the whole history | head -3',
      needs: 'loadCommits',
      engine: draw(repo, '--max 1000000 | head -3 > /dev/null'),
      git: [`${git} | head -3 > /dev/null`],
    },
  ];
}

module.exports = { cases };
