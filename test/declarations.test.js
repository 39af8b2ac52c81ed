'use strict';
// What an editor shows: every function of the parsed layer has documentation
// on hover, and it is the native function's own text (one source for both).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const ts = require('typescript');
const { parsed } = require('..');

const ROOT = path.join(__dirname, '..');

function languageService(file, text) {
  return ts.createLanguageService({
    getScriptFileNames: () => [file],
    getScriptVersion: () => '1',
    getScriptSnapshot: (name) => {
      const contents = name === file ? text : ts.sys.readFile(name);
      return contents === undefined ? undefined : ts.ScriptSnapshot.fromString(contents);
    },
    getCurrentDirectory: () => ROOT,
    getCompilationSettings: () => ({ module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext, strict: true, types: [] }),
    getDefaultLibFileName: (options) => ts.getDefaultLibFilePath(options),
    fileExists: (name) => name === file || ts.sys.fileExists(name),
    readFile: (name) => (name === file ? text : ts.sys.readFile(name)),
  });
}

test('every parsed function shows the documentation of its native function', () => {
  const names = Object.keys(parsed);
  assert.ok(names.includes('loadCommits') && names.includes('request'));
  const file = path.join(ROOT, 'test', 'types', 'hover.cts');
  const text = `import * as engine from '../../index.js';\n${names.map((n) => `engine.parsed.${n};\nengine.${n};\n`).join('')}`;
  const service = languageService(file, text);
  const docAt = (needle) => {
    // The needle ends with ';', so that loadCommitFile does not find loadCommitFileDiff.
    const info = service.getQuickInfoAtPosition(file, text.indexOf(needle) + needle.length - 2);
    return info ? ts.displayPartsToString(info.documentation) : '';
  };
  for (const name of names) {
    const doc = docAt(`engine.parsed.${name};`);
    assert.notEqual(doc, '', `parsed.${name} has no documentation`);
    assert.equal(doc, docAt(`\nengine.${name};`), name);
  }
});
