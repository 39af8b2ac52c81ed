'use strict';
// Loads the native engine built by `npm run build` (CMake puts it in build/).
const path = require('node:path');

module.exports = require(path.join(__dirname, 'build', 'engine.node'));
