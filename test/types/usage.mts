// The ES module entry as TypeScript sees it: named exports, the default export
// and the types. Compiled with `tsc --noEmit --strict`, never run.
import engine, { engineVersion, loadCommits, parsed, errorKind, EngineError } from 'native-git-engine';
import type { CommitsAnswer, LogOptions } from 'native-git-engine';

const options: LogOptions = { maxCommits: 3 };
const text: Promise<string> = loadCommits('.', JSON.stringify(options));
const answer: Promise<CommitsAnswer> = parsed.loadCommits('.', options);
const version: string = engineVersion();
const same: string = engine.engineVersion();
const kind = errorKind(new EngineError('NotFound', 'Could not find the tag v1'));
void [text, answer, version, same, kind];

// @ts-expect-error not an export of the package
import { loadCommit } from 'native-git-engine';
void loadCommit;
