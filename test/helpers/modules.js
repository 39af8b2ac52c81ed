'use strict';
// Where the suites find the built modules: the engine through the package
// entry point, and the probe module that exercises the host machinery.
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

module.exports = {
  enginePath: root,
  probePath: path.join(root, 'build', 'engine_probe.node'),
  engine: () => require(root),
  probe: () => require(path.join(root, 'build', 'engine_probe.node')),
};
