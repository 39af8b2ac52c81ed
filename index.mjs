// ES module entry: the same exports as index.js, as real named exports. The
// CommonJS module is loaded once and shared, so both entries see one registry.
import { createRequire } from 'node:module';

const engine = createRequire(import.meta.url)('./index.js');

// The 38 functions of the native module. A build that lacks one (an older or
// partial one) exports undefined under its name instead of failing to import.
export const {
  request, authors, loadRefs, repoRoot, remoteUrl, submodules, configList, loadCommits, loadConfig,
  authorStats, loadStashes, remoteNames, loadRepoInfo, engineVersion, openRepository, searchHistory,
  closeRepository, compareCommits, loadLineCounts, activityHeatmap, listChangeRefs, loadCommitFile,
  loadTagDetails, loadCommitBodies, loadCommitDetails, loadStashDetails, parseGerritMetas,
  currentBranchName, loadCommitSubject, countCommitsBefore, openRepositoryCount, closeAllRepositories,
  loadCommitFileDiff, loadCommitSummaries, currentBranchUpstream, loadUncommittedDetails,
  newPathOfRenamedFile, countUncommittedChanges,
} = engine;

export const { parsed, EngineError, ERROR_KINDS, ERROR_CODES, errorKind, parseEngineError } = engine;

export default engine;
