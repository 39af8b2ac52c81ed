// Type declarations of the native Git engine's exported functions. Every
// repository is named by its path; asynchronous functions reject with an
// Error whose `code` is "GenericFailure" and whose message reads "Kind: message".

/** Answers a JSON request envelope ({"method", "params"}) with JSON text; engine errors are answered as {"error": "..."} instead of rejecting. */
export function request(repoPath: string, requestJson: string): Promise<string>;

/** Resolves with the root of the repository at or above the path (the git directory for a bare one) without registering it. */
export function repoRoot(repoPath: string): Promise<string>;

/** The engine's version, "1.0.28". */
export function engineVersion(): string;

/** Opens the repository at or above the path, keeps it open under that path, and resolves with its root. */
export function openRepository(repoPath: string): Promise<string>;

/** Forgets the repository opened under this path, if any; calls in flight finish normally. */
export function closeRepository(repoPath: string): void;

/** Forgets every open repository. */
export function closeAllRepositories(): void;

/** The number of paths under which a repository is open. */
export function openRepositoryCount(): number;

/** The reference data of the repository as JSON text of `RefData` ({head, heads, tags, remotes}); `options` is the JSON text of `RefOptionsPayload`. */
export function loadRefs(repoPath: string, options: string): Promise<string>;

/** The fetch URL of a remote, or null when it has none. */
export function remoteUrl(repoPath: string, remote: string): Promise<string | null>;

/** Absolute paths of the checked-out submodules inside the working tree. */
export function submodules(repoPath: string): Promise<string[]>;

/** Every key of the repository's own (local true) or the user's global configuration file, as JSON text of an object from dotted key to value. */
export function configList(repoPath: string, local: boolean): Promise<string>;

/** The effective configuration values the caller shows (remotes, user, push default, diff tools), as JSON text. */
export function loadConfig(repoPath: string): Promise<string>;

/** The stash list, newest first, as JSON text of an array of `StashEntry`. */
export function loadStashes(repoPath: string): Promise<string>;

/** The configured remote names, sorted. */
export function remoteNames(repoPath: string): Promise<string[]>;

/** Branch names (current first), current branch, remotes, stashes and tag names as JSON text of `RepoInfo`; `options` is the JSON text of `RefOptionsPayload`. */
export function loadRepoInfo(repoPath: string, options: string): Promise<string>;

/** Tagger, date, message and signature state of one tag (short name), as JSON text of `TagDetails`. */
export function loadTagDetails(repoPath: string, tagName: string): Promise<string>;

/** The short name of the checked-out branch (also when it has no commit yet), or null when HEAD is detached. */
export function currentBranchName(repoPath: string): Promise<string | null>;

/** The upstream of the current branch ("origin/main", or a local branch name), or null. */
export function currentBranchUpstream(repoPath: string): Promise<string | null>;

/** The commit graph as JSON text of `CommitsAnswer` ({commits, head, tags, branches, moreCommitsAvailable, error}); `options` is the JSON text of `LogOptions` (every field optional; `maxCommits` defaults to 0). */
export function loadCommits(repoPath: string, options: string): Promise<string>;

/** What the working tree changed, as JSON text of `CommitDetails` with hash "*". */
export function loadUncommittedDetails(repoPath: string): Promise<string>;

/** How many rows the uncommitted-changes list has (untracked files counted when asked). */
export function countUncommittedChanges(repoPath: string, includeUntracked: boolean): Promise<number>;

/** The Gerrit change refs fetched from a remote (refs/remotes/<remote>/changes/...), ascending by name, as JSON text of an array of [fullName, hash] pairs. */
export function listChangeRefs(repoPath: string, remote: string): Promise<string>;

/** The review state of each change from its NoteDb meta ref, as JSON text of an array with one `GerritMeta` object or null per change number, in the order given; `url` is urlBase followed by the change number, or null without urlBase. */
export function parseGerritMetas(repoPath: string, remote: string, changes: number[], urlBase?: string | null): Promise<string>;

/** What a commit changed against its first parent, with its metadata, as JSON text of `CommitDetails`. */
export function loadCommitDetails(repoPath: string, hash: string): Promise<string>;

/** A stash's metadata and its changes against `baseHash` (untracked files as type "U"), as JSON text of `CommitDetails`; `stash` is the JSON text of `GitCommitStash`. */
export function loadStashDetails(repoPath: string, hash: string, stash: string): Promise<string>;

/** The changes from one revision to another (`to` "" or "*": to the working tree), as JSON text of an array of `FileChange`. */
export function compareCommits(repoPath: string, from: string, to: string): Promise<string>;

/** A file at a commit as JSON text of {contents, binary}; contents is null for a binary file. */
export function loadCommitFile(repoPath: string, commitHash: string, file: string): Promise<string>;

/** One file's change in a commit against its first parent as unified diff text (not JSON); "" when the commit did not change it. */
export function loadCommitFileDiff(repoPath: string, commitHash: string, file: string): Promise<string>;

/** Added and removed lines of the wanted paths (`paths`: JSON text of an array of strings) from `from` (default: the first parent) to `to`, as JSON text of an object from path to {additions, deletions}. */
export function loadLineCounts(repoPath: string, from: string | null | undefined, to: string, paths: string): Promise<string>;

/** Where a file of the commit lives now (renamed since, committed or not), or null. */
export function newPathOfRenamedFile(repoPath: string, commitHash: string, oldFilePath: string): Promise<string | null>;
