// Declarations of the ES module entry: the same named exports as index.d.ts,
// and the whole module as the default export.
export * from './index.js';
import * as engine from './index.js';
export default engine;
