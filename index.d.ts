// Type declarations of native-git-engine.
//
// The module exports two layers over the same engine:
// - the native functions, unchanged: repository paths and JSON texts in, JSON
//   texts (or plain strings, numbers, arrays) out; asynchronous ones reject with
//   an Error whose `code` is "GenericFailure" and whose message reads
//   "Kind: message" (see `ErrorKind`);
// - `parsed`: the same functions taking option objects and answering parsed,
//   typed values (the records each function's documentation names); they
//   reject with an `EngineError` that carries its `kind` and a `code` per kind.
// Every repository is named by its path; the engine opens it on first use and
// keeps it open under that path until closeRepository/closeAllRepositories.

// ===== Errors ================================================================

/**
 * The kind of an engine failure, the word before the colon of the rendered error:
 * - "NotARepository": the path leads to no Git repository;
 * - "NotFound": a named revision, path, tag or object does not exist;
 * - "InvalidArgument": malformed input (JSON options, parameters, tag or remote names, search queries);
 * - "Git": reading the repository failed ("Could not ...: cause"), or an answer could not be encoded;
 * - "Io": the environment lacks something (no HOME for the global configuration);
 * - "Cancelled": reserved, no operation reports it;
 * - "Unsupported": the request needs a Git feature the engine does not implement (reftable,
 *   .mailmap in the graph, replacement objects, reflog commits, branch globs, include directives).
 */
export type ErrorKind =
  | 'NotARepository'
  | 'NotFound'
  | 'InvalidArgument'
  | 'Git'
  | 'Io'
  | 'Cancelled'
  | 'Unsupported';

/** The seven kinds, in the engine's order. */
export const ERROR_KINDS: readonly ErrorKind[];

/** The `code` of an `EngineError`, one per kind. */
export type EngineErrorCode =
  | 'ENGINE_NOT_A_REPOSITORY'
  | 'ENGINE_NOT_FOUND'
  | 'ENGINE_INVALID_ARGUMENT'
  | 'ENGINE_GIT'
  | 'ENGINE_IO'
  | 'ENGINE_CANCELLED'
  | 'ENGINE_UNSUPPORTED';

/** The code of each kind: NotARepository "ENGINE_NOT_A_REPOSITORY", NotFound "ENGINE_NOT_FOUND", and so on. */
export const ERROR_CODES: Readonly<Record<ErrorKind, EngineErrorCode>>;

/** An engine failure split into its kind and its message (without the "Kind: " prefix). */
export interface ParsedEngineError {
  kind: ErrorKind;
  message: string;
}

/**
 * The error the `parsed` functions reject with. `message` is the rendered text,
 * "Kind: message", as the native functions give it; `detail` is the message
 * alone; `code` is the kind's stable code (see `ERROR_CODES`).
 */
export class EngineError extends Error {
  constructor(kind: ErrorKind, detail: string, options?: { cause?: unknown });
  readonly name: 'EngineError';
  readonly code: EngineErrorCode;
  readonly kind: ErrorKind;
  readonly detail: string;
}

/** The answer `request` gives on failure: one member, the rendered error. */
export interface ErrorAnswer {
  error: string;
}

/**
 * `{ kind, message }` of an engine failure, whichever way it arrived: a rejection
 * of a native function, an `EngineError`, a `{"error": ...}` answer of `request`
 * (parsed, or its JSON text) or the rendered text. Null for anything else, such
 * as the argument errors thrown synchronously (their `code` is a Node-API status).
 */
export function parseEngineError(value: unknown): ParsedEngineError | null;

/** The kind of an engine failure (see `parseEngineError`), or null. */
export function errorKind(value: unknown): ErrorKind | null;

// ===== Option records ========================================================

/** Order of the graph: newest committer time, newest author time, or depth-first topological. */
export type CommitOrdering = 'date' | 'author-date' | 'topo';

/**
 * Options of the commit graph (`loadCommits`, request method "loadCommits").
 * Every member is optional. Note the default of `maxCommits`: 0, which answers
 * no commits at all (only `moreCommitsAvailable`); give it explicitly.
 */
export interface LogOptions {
  /** Revisions to start from; null (default) means every local branch and HEAD. */
  branches?: string[] | null;
  /** Author filter: a commit passes when its "name <email>" contains one of these (case-insensitive) followed by " <". Null or empty: no filter. */
  authors?: string[] | null;
  /** Largest number of walked commits returned. Default 0. */
  maxCommits?: number;
  /** Attach tags to the rows. Default true. */
  showTags?: boolean;
  /** Walk from remote-tracking branches and attach them to the rows. Default false. */
  showRemoteBranches?: boolean;
  /** List remote HEAD references (origin/HEAD). Default false. */
  showRemoteHeads?: boolean;
  /** Leave remote-tracking branches out of this answer although showRemoteBranches is set. Default false. */
  deferRemoteRefs?: boolean;
  /** Refused (Unsupported) when true and `branches` is null; ignored otherwise. Default false. */
  includeCommitsMentionedByReflogs?: boolean;
  /** Follow only first parents. Default false. */
  onlyFollowFirstParent?: boolean;
  /** Default "date". */
  commitOrdering?: CommitOrdering;
  /** The repository's remote names, so that a remote-tracking row knows its remote. Default []. */
  remotes?: string[];
  /** Remotes whose branches are left out. Default []. */
  hideRemotes?: string[];
  /** Gerrit change references merged into the answer after the cut. Default null. */
  gerritRefs?: string[] | null;
  /** List Gerrit change references among the remote-tracking branches. Default false. */
  gerritShowChangeRefs?: boolean;
  /** Path filter (commits that changed these paths, with rewritten parents); empty strings are ignored. Default []. */
  filterPaths?: string[];
  /** Suppress the uncommitted-changes row in this answer. Default false. */
  deferUncommittedChanges?: boolean;
  /** Add the "Uncommitted Changes (n)" row above HEAD's commit. Default false. */
  showUncommittedChanges?: boolean;
  /** Count untracked files in that row. Default false. */
  showUntrackedFiles?: boolean;
  /** With showTags and null branches, walk from tag targets too. Default false. */
  showCommitsOnlyReferencedByTags?: boolean;
  /** Refused (Unsupported) when the repository has a .mailmap; otherwise no rewriting. Default false. */
  useMailmap?: boolean;
}

/**
 * The reduced graph options of the request methods "graph", "info" and "refs".
 * "graph" turns them into `LogOptions` with the uncommitted row (untracked files
 * counted), tag-only commits and the repository's remote names.
 */
export interface GraphOptions {
  /** As in LogOptions. Default null. */
  branches?: string[] | null;
  /** As in LogOptions. Default null. */
  authors?: string[] | null;
  /** Default 300. */
  maxCommits?: number;
  /** Default true. */
  showTags?: boolean;
  /** Default true; also stands for showRemoteHeads. */
  showRemoteBranches?: boolean;
  /** Becomes onlyFollowFirstParent. Default false. */
  firstParentOnly?: boolean;
  /** Becomes commitOrdering. Default "date". */
  ordering?: CommitOrdering;
  /** Default []. */
  hideRemotes?: string[];
  /** Becomes filterPaths. Default []. */
  paths?: string[];
}

/** Options of the reference listing (`loadRefs`, `loadRepoInfo`). Every member is optional. */
export interface RefOptionsPayload {
  /** List references under refs/remotes/ at all. Default true. */
  showRemoteBranches?: boolean;
  /** Keep remote HEAD references (origin/HEAD), resolved to their commit. Default false. */
  showRemoteHeads?: boolean;
  /** Remotes whose references are left out. Default []. */
  hideRemotes?: string[];
  /** Keep Gerrit change refs (".../changes/..."), never their "/meta" refs. Default false. */
  showChangeRefs?: boolean;
  /** Whether `loadRepoInfo` lists stashes. Default true. */
  showStashes?: boolean;
}

/** What identifies a stash elsewhere: on graph rows, and as the parameter of `loadStashDetails`. */
export interface GitCommitStash {
  /** "refs/stash@{n}", n counted from 0 for the newest. */
  selector: string;
  /** The commit the stash was made on (its first parent). */
  baseHash: string;
  /** The commit holding its untracked files (third parent), or null. May be left out when given. */
  untrackedFilesHash?: string | null;
}

// ===== Answer records ========================================================

/** A tag on a graph row. */
export interface CommitTag {
  name: string;
  /** True for an annotated tag (attached through its peeled commit). */
  annotated: boolean;
}

/** A remote-tracking branch on a graph row. */
export interface CommitRemote {
  /** Short name, e.g. "origin/main". */
  name: string;
  /** The first of `LogOptions.remotes` the name starts with (followed by "/"), or null. */
  remote: string | null;
}

/** One row of the graph. */
export interface CommitRecord {
  /** 40 lowercase hex digits; "*" for the uncommitted-changes row. */
  hash: string;
  /** Parent hashes (rewritten when a path filter is used); the uncommitted row and stash rows have one. */
  parents: string[];
  /** Author name ("*" on the uncommitted row). */
  author: string;
  /** Author e-mail ("" on the uncommitted row). */
  email: string;
  /** Committer time, seconds since the epoch (offset not applied); the current time on the uncommitted row. */
  date: number;
  /** The subject: first paragraph of the message on one line; "Uncommitted Changes (n)" on that row. */
  message: string;
  /** Local branches pointing here. */
  heads: string[];
  tags: CommitTag[];
  remotes: CommitRemote[];
  /** Set on stash rows, null elsewhere. */
  stash: GitCommitStash | null;
}

/**
 * The commit graph (`loadCommits`, request methods "loadCommits" and "graph").
 * Rejects or answers with: NotARepository, InvalidArgument (options), Unsupported
 * (reflogs with null branches, .mailmap with useMailmap, refs/replace/), Git.
 */
export interface CommitsAnswer {
  /** The rows, top to bottom: uncommitted row, then commits with stash rows above their bases. */
  commits: CommitRecord[];
  /** The commit HEAD resolves to, or null (unborn branch). */
  head: string | null;
  /** Every tag name of the listing once, whatever showTags says. */
  tags: string[];
  /** Branch names, current first, then "remotes/..." names. */
  branches: string[];
  /** True when more than maxCommits commits were available. */
  moreCommitsAvailable: boolean;
  /** Always null: failures reject instead. */
  error: null;
}

/** A branch or remote-tracking branch of the listing. */
export interface NamedRef {
  /** The object id the reference points at directly. */
  hash: string;
  /** Short name ("main", "origin/main"). */
  name: string;
}

/**
 * A tag of the listing. An annotated tag appears twice: first with the tag
 * object's id and `annotated` false, then with the peeled commit's id and
 * `annotated` true; a lightweight tag once.
 */
export interface TagRef {
  hash: string;
  name: string;
  annotated: boolean;
}

/** The reference data of `loadRefs`. Rejects with NotARepository, InvalidArgument (options), Git. */
export interface RefData {
  /** The commit HEAD resolves to, or null. */
  head: string | null;
  heads: NamedRef[];
  tags: TagRef[];
  remotes: NamedRef[];
}

/** The complete reference listing (request method "refs"). */
export interface RefListing {
  refData: RefData;
  /** Local branch names, then "remotes/..." names, the current branch first. */
  branches: string[];
  /** Short name of the current branch (also when unborn), null when detached. */
  branchHead: string | null;
  /** Local tag names, sorted by byte value. */
  tagNames: string[];
}

/** One stash of `loadStashes`, newest first (never rejects beyond opening the repository). */
export interface StashEntry {
  hash: string;
  baseHash: string;
  untrackedFilesHash: string | null;
  /** "refs/stash@{n}". */
  selector: string;
  author: string;
  email: string;
  /** Committer time in seconds (offset not applied). */
  date: number;
  /** The stash commit's subject. */
  message: string;
}

/** Signature state letters: G good, U unknown validity, X expired signature, Y expired key, R revoked key, E cannot be checked, B bad. */
export type SignatureStatus = 'G' | 'U' | 'X' | 'Y' | 'R' | 'E' | 'B';

/** A signature on a commit or tag. The engine does not verify: key and signer are empty and status is "E". */
export interface SignatureInfo {
  key: string;
  signer: string;
  status: SignatureStatus;
}

/** The details of one tag (`loadTagDetails`). Rejects with InvalidArgument (tag name), NotFound (no such tag, symbolic tag), Git. */
export interface TagDetails {
  /** The tag object (annotated) or the commit (lightweight). */
  hash: string;
  /** Empty for a lightweight tag. */
  taggerName: string;
  taggerEmail: string;
  /** Seconds since the epoch; 0 for a lightweight tag. */
  taggerDate: number;
  /** The tag message, or the commit message of a lightweight tag. */
  message: string;
  signature: SignatureInfo | null;
}

/** A: added, M: modified, D: deleted, R: renamed, U: untracked (working tree and stash lists only). */
export type FileChangeType = 'A' | 'M' | 'D' | 'R' | 'U';

/** One changed file. */
export interface FileChange {
  oldFilePath: string;
  newFilePath: string;
  type: FileChangeType;
  /** Always null in change lists; line counts come from `loadLineCounts`. */
  additions: number | null;
  /** Always null in change lists. */
  deletions: number | null;
}

/**
 * What a commit, a stash or the working tree (hash "*") changed (`loadCommitDetails`,
 * `loadStashDetails`, `loadUncommittedDetails`). Rejects with NotFound (revision),
 * Git, and for `loadCommitDetails` Unsupported when refs/replace/ exists.
 */
export interface CommitDetails {
  hash: string;
  parents: string[];
  author: string;
  authorEmail: string;
  /** Seconds since the epoch (0 when unparsable). */
  authorDate: number;
  committer: string;
  committerEmail: string;
  committerDate: number;
  /** Null when the commit carries no signature. */
  signature: SignatureInfo | null;
  /** The whole message, trimmed. */
  body: string;
  fileChanges: FileChange[];
}

/** Names of the working-tree status kinds. */
export type StatusKind = 'added' | 'modified' | 'deleted' | 'renamed' | 'untracked';

/** One path of the working-tree status (request method "status"). */
export interface StatusEntry {
  /** Relative to the root; an untracked directory ends with "/". */
  path: string;
  /** Source path of a staged rename, or null. */
  oldPath: string | null;
  /** HEAD to index, or null. */
  staged: StatusKind | null;
  /** Index to working tree ("untracked" for untracked paths), or null. */
  unstaged: StatusKind | null;
  untracked: boolean;
  conflicted: boolean;
}

/** A file at a commit (`loadCommitFile`). Rejects with NotFound (revision, or "'path' is not in commit ..."), Git (blob above 100 MiB). */
export interface FileContents {
  /** The text, or null for binary content. */
  contents: string | null;
  binary: boolean;
}

/** Lines added and removed in one file; both null for binary files or when counting failed. */
export interface LineCounts {
  additions: number | null;
  deletions: number | null;
}

/** `loadLineCounts`: path to counts, only for requested paths that the range changed. */
export type LineCountsAnswer = Record<string, LineCounts>;

/** Request method "fileBytes": the file's bytes in Base64, or null when absent. */
export interface FileBytesAnswer {
  bytes: string | null;
}

/** One hit of `searchHistory` (at most 100, newest committer time first). Rejects with InvalidArgument (query), Unsupported (refs/replace/), Git. */
export interface SearchHit {
  hash: string;
  author: string;
  /** Author time in seconds. */
  date: number;
  /** The subject. */
  message: string;
}

/** One commit of `loadCommitSummaries`. */
export interface CommitSummary {
  hash: string;
  author: string;
  email: string;
  /** Author time in seconds. */
  date: number;
  /** The whole message, trimmed. */
  message: string;
}

/** `loadCommitBodies`: commit id to whole message (one final line feed removed). Rejects with NotFound, Git. */
export type CommitBodies = Record<string, string>;

/** `loadCommitSummaries`: commit id to summary. Rejects with NotFound, Git. */
export type CommitSummaries = Record<string, CommitSummary>;

/** One author of `authors`: each name once, with its most used e-mail. Rejects with NotFound ("The repository has no commits"), Git. */
export interface AuthorEntry {
  name: string;
  email: string;
}

/** Commits per author (`authorStats`, merges not counted, mailmap applied). Rejects with NotFound, Git. */
export interface AuthorStat {
  name: string;
  email: string;
  commits: number;
}

/** One cell of `activityHeatmap` (author local time, merges not counted). Rejects with NotFound, Git. */
export interface HeatmapCell {
  /** 0 is Sunday. */
  weekday: number;
  /** 0 to 23. */
  hour: number;
  count: number;
}

/** The repository summary (`loadRepoInfo`, request method "info"). Rejects with NotARepository, InvalidArgument (options), Git. */
export interface RepoInfo {
  /** Branch names, current first, then "remotes/..." names. */
  branches: string[];
  /** The current branch's name (not a commit id), or null when detached. */
  head: string | null;
  /** Configured remote names, sorted. */
  remotes: string[];
  /** Newest first; empty when showStashes is false. */
  stashes: StashEntry[];
  /** Local tag names, sorted. */
  tags: string[];
  /** Always null: failures reject instead. */
  error: null;
}

/** A configured remote. */
export interface RemoteConfig {
  name: string;
  url: string | null;
  pushUrl: string | null;
}

/** The configuration values of `loadConfig` (never rejects beyond opening); unset keys are null. */
export interface RepoConfig {
  remotes: RemoteConfig[];
  userName: string | null;
  userEmail: string | null;
  pushDefault: string | null;
  diffTool: string | null;
  diffGuiTool: string | null;
}

/** `configList`: every key of one configuration file ("section.subsection.key") to its last value. Rejects with Io (no HOME), Git, Unsupported (include directives). */
export type ConfigListAnswer = Record<string, string>;

/** A fetched Gerrit change reference: [full reference name, object id]. */
export type ChangeRef = [name: string, hash: string];

/** A vote. */
export interface GerritLabel {
  name: string;
  value: number;
}

export type GerritEventType =
  | 'comment' | 'vote' | 'created' | 'wip' | 'patchset' | 'merged' | 'abandoned' | 'ready' | 'restored';

/** One update of a Gerrit change. */
export interface GerritEvent {
  type: GerritEventType;
  patchset: number;
  reviewer: string;
  /** Only on events of type "vote". */
  labels?: GerritLabel[];
  /** Committer time of the meta commit, seconds. */
  timestamp: number;
  /** The subject line, trimmed. */
  raw: string;
  /** The whole message. */
  rawFull: string;
}

/** The review state of one Gerrit change (`parseGerritMetas`). Rejects with Git. */
export interface GerritMeta {
  change: number;
  patchset: number;
  codeReview: number;
  verified: number;
  status: 'new' | 'merged' | 'abandoned';
  wip: boolean;
  headHash: string;
  /** Newest first. */
  events: GerritEvent[];
  /** urlBase followed by the change number, or null. */
  url: string | null;
}

// ===== Parameter records of the request methods ==============================
// Given as an object by member name (unknown members ignored) or as an array of
// the members in this order.

/** "loadCommitFile", "loadCommitFileDiff": a revision and a path in its tree. */
export interface CommitFileParams { commitHash: string; file: string; }
/** "loadCommitBodies", "loadCommitSummaries": revisions of the commits. */
export interface HashesParams { hashes: string[]; }
/** "loadTagDetails": the short tag name (without "refs/tags/"). */
export interface TagParams { tagName: string; }
/** "loadStashDetails": the stash commit and its GitCommitStash as the stash list gives it. */
export interface StashParams { hash: string; stash: GitCommitStash; }
/** "compareCommits": old and new revision; `to` empty or "*" stands for the working tree. */
export interface TwoRevisionsParams { from: string; to: string; }
/** "loadLineCounts": the range (an absent `from` compares with the first parent of `to`) and the paths wanted. */
export interface LineCountsParams { from?: string | null; to: string; paths: string[]; }
/** "newPathOfRenamedFile": a commit and a path valid in it. */
export interface RenamedFileParams { commitHash: string; oldFilePath: string; }
/** "fileBytes": a revision, or exactly ":index" for the staged version, and a path. */
export interface FileBytesParams { revision: string; path: string; }
/** "countUncommittedChanges": whether untracked files count. */
export interface UntrackedParams { includeUntracked: boolean; }
/** "configList": the repository's own file (true) or the global one (false). */
export interface ConfigListParams { local: boolean; }
/** "loadCommitDetails", "loadCommitSubject": a revision naming the commit. */
export interface CommitParams { hash: string; }
/** "remoteUrl", "listChangeRefs": a remote name. */
export interface RemoteParams { remote: string; }
/** "searchHistory": a regular expression, matched case-insensitively over whole messages. */
export interface SearchParams { query: string; }
/** "countCommitsBefore": branches (null: every branch and tag), the commit, and two flags (includeReflogs is refused). */
export interface CountBeforeParams {
  branches?: string[] | null;
  hash: string;
  showRemoteBranches: boolean;
  includeReflogs: boolean;
}
/** "parseGerritMetas": the remote, change numbers, and the prefix of each change's link. */
export interface GerritMetasParams { remote: string; changes: number[]; urlBase?: string | null; }

// <generated by scripts/generate-surface.js from the operation table: request methods>
/**
 * The 42 request methods: each one's parameter record (`null` when it takes
 * none) and its answer. Answers of `request` order object members by name.
 */
export interface RequestMethods {
  authors: { params: null; result: AuthorEntry[] };
  loadRefs: { params: RefOptionsPayload; result: RefData };
  repoRoot: { params: null; result: string };
  remoteUrl: { params: RemoteParams; result: string | null };
  submodules: { params: null; result: string[] };
  configList: { params: ConfigListParams; result: ConfigListAnswer };
  loadCommits: { params: LogOptions; result: CommitsAnswer };
  loadConfig: { params: null; result: RepoConfig };
  authorStats: { params: null; result: AuthorStat[] };
  loadStashes: { params: null; result: StashEntry[] };
  remoteNames: { params: null; result: string[] };
  loadRepoInfo: { params: RefOptionsPayload; result: RepoInfo };
  engineVersion: { params: null; result: string };
  searchHistory: { params: SearchParams; result: SearchHit[] };
  compareCommits: { params: TwoRevisionsParams; result: FileChange[] };
  loadLineCounts: { params: LineCountsParams; result: LineCountsAnswer };
  activityHeatmap: { params: null; result: HeatmapCell[] };
  listChangeRefs: { params: RemoteParams; result: ChangeRef[] };
  loadCommitFile: { params: CommitFileParams; result: FileContents };
  loadTagDetails: { params: TagParams; result: TagDetails };
  loadCommitBodies: { params: HashesParams; result: CommitBodies };
  loadCommitDetails: { params: CommitParams; result: CommitDetails };
  loadStashDetails: { params: StashParams; result: CommitDetails };
  parseGerritMetas: { params: GerritMetasParams; result: Array<GerritMeta | null> };
  currentBranchName: { params: null; result: string | null };
  loadCommitSubject: { params: CommitParams; result: string };
  countCommitsBefore: { params: CountBeforeParams; result: number };
  loadCommitFileDiff: { params: CommitFileParams; result: string };
  loadCommitSummaries: { params: HashesParams; result: CommitSummaries };
  currentBranchUpstream: { params: null; result: string | null };
  loadUncommittedDetails: { params: null; result: CommitDetails };
  newPathOfRenamedFile: { params: RenamedFileParams; result: string | null };
  countUncommittedChanges: { params: UntrackedParams; result: number };
  open: { params: null; result: { root: string } };
  close: { params: null; result: null };
  closeAll: { params: null; result: null };
  openCount: { params: null; result: number };
  info: { params: GraphOptions; result: RepoInfo };
  refs: { params: GraphOptions; result: RefListing };
  graph: { params: GraphOptions; result: CommitsAnswer };
  status: { params: null; result: StatusEntry[] };
  fileBytes: { params: FileBytesParams; result: FileBytesAnswer };
}
// </generated: request methods>

export type RequestMethod = keyof RequestMethods;
export type RequestParams<M extends RequestMethod> = RequestMethods[M]['params'];
export type RequestResult<M extends RequestMethod> = RequestMethods[M]['result'];
/** What `request` answers for a method: its result, or the error object. */
export type RequestAnswer<M extends RequestMethod> = RequestResult<M> | ErrorAnswer;

/** The envelope to pass (as JSON text) to the native `request`. */
export type RequestEnvelope<M extends RequestMethod = RequestMethod> = {
  [K in M]: RequestParams<K> extends null ? { method: K; params?: null } : { method: K; params?: RequestParams<K> };
}[M];

/** The params argument of `parsed.request`: none, optional (all members defaulted) or required. */
export type RequestParamsArgument<M extends RequestMethod> =
  RequestParams<M> extends null ? [params?: null]
    : {} extends RequestParams<M> ? [params?: RequestParams<M> | null]
      : [params: RequestParams<M>];

// ===== The native functions ==================================================
// Every asynchronous function rejects, besides the kinds listed, with
// NotARepository when the path leads to no repository and Unsupported when the
// repository stores its references as reftable. A wrong argument type throws
// synchronously (its `code` is the Node-API status, e.g. "napi_string_expected").
// Every asynchronous one takes a `CancelSignal` after its declared arguments
// (see docs/api.md, Cancellation).

// <generated by scripts/generate-surface.js from the operation table: native functions>
/** Answers a JSON request envelope (see `RequestEnvelope`); engine failures are answered as {"error": "Kind: message"}, never rejected. Answers the JSON text of `RequestAnswer<RequestMethod>`. */
export function request(repoPath: string, requestJson: string, signal?: CancelSignal): Promise<string>;

/** Authors on the current branch. Rejects with NotFound ("The repository has no commits"), Git. Answers the JSON text of `AuthorEntry[]`. */
export function authors(repoPath: string, signal?: CancelSignal): Promise<string>;

/** The branches, tags and remote-tracking branches. Rejects with InvalidArgument, Git. Answers the JSON text of `RefData`. `options` is the JSON text of `RefOptionsPayload`. */
export function loadRefs(repoPath: string, options: string, signal?: CancelSignal): Promise<string>;

/** The root of the repository at or above the path (the git directory for a bare one), without registering it. */
export function repoRoot(repoPath: string, signal?: CancelSignal): Promise<string>;

/** The fetch URL of a remote, or null. Rejects with InvalidArgument for an empty name. */
export function remoteUrl(repoPath: string, remote: string, signal?: CancelSignal): Promise<string | null>;

/** Absolute paths of the checked-out submodules. Rejects with Git when .gitmodules is malformed. */
export function submodules(repoPath: string, signal?: CancelSignal): Promise<string[]>;

/** Every key of the repository's own (local true) or the global configuration file. Rejects with Io, Git, Unsupported. Answers the JSON text of `ConfigListAnswer`. */
export function configList(repoPath: string, local: boolean, signal?: CancelSignal): Promise<string>;

/** The commit graph (maxCommits defaults to 0). Rejects with InvalidArgument, Unsupported, Git. Answers the JSON text of `CommitsAnswer`. `options` is the JSON text of `LogOptions`. */
export function loadCommits(repoPath: string, options: string, signal?: CancelSignal): Promise<string>;

/** The configuration values. Answers the JSON text of `RepoConfig`. */
export function loadConfig(repoPath: string, signal?: CancelSignal): Promise<string>;

/** Commits per author. Rejects with NotFound, Git. Answers the JSON text of `AuthorStat[]`. */
export function authorStats(repoPath: string, signal?: CancelSignal): Promise<string>;

/** The stashes, newest first. Answers the JSON text of `StashEntry[]`. */
export function loadStashes(repoPath: string, signal?: CancelSignal): Promise<string>;

/** The configured remote names, sorted. */
export function remoteNames(repoPath: string, signal?: CancelSignal): Promise<string[]>;

/** The repository summary. Rejects with InvalidArgument, Git. Answers the JSON text of `RepoInfo`. `options` is the JSON text of `RefOptionsPayload`. */
export function loadRepoInfo(repoPath: string, options: string, signal?: CancelSignal): Promise<string>;

/** The engine's version (the package's), at once, without touching a repository. */
export function engineVersion(): string;

/** Opens the repository at or above the path, keeps it under that path, resolves with its root. */
export function openRepository(repoPath: string, signal?: CancelSignal): Promise<string>;

/** Commits whose message matches a case-insensitive, multi-line regular expression. Rejects with InvalidArgument, Unsupported, Git. Answers the JSON text of `SearchHit[]`. */
export function searchHistory(repoPath: string, query: string, signal?: CancelSignal): Promise<string>;

/** Forgets the repository opened under this path; calls in flight finish normally. */
export function closeRepository(repoPath: string): void;

/** The files changed from one revision to another ("" or "*" for the working tree). Rejects with NotFound, Git. Answers the JSON text of `FileChange[]`. */
export function compareCommits(repoPath: string, from: string, to: string, signal?: CancelSignal): Promise<string>;

/** Lines added and removed per requested path. Rejects with InvalidArgument, NotFound, Git. Answers the JSON text of `LineCountsAnswer`. `paths` is the JSON text of `string[]`. */
export function loadLineCounts(repoPath: string, from: string | null | undefined, to: string, paths: string, signal?: CancelSignal): Promise<string>;

/** Commits per weekday and hour. Rejects with NotFound, Git. Answers the JSON text of `HeatmapCell[]`. */
export function activityHeatmap(repoPath: string, signal?: CancelSignal): Promise<string>;

/** The Gerrit change references fetched from a remote. Rejects with Git. Answers the JSON text of `ChangeRef[]`. */
export function listChangeRefs(repoPath: string, remote: string, signal?: CancelSignal): Promise<string>;

/** A file at a commit. Rejects with NotFound, Git. Answers the JSON text of `FileContents`. */
export function loadCommitFile(repoPath: string, commitHash: string, file: string, signal?: CancelSignal): Promise<string>;

/** The details of a tag named by its short name. Rejects with InvalidArgument, NotFound, Git. Answers the JSON text of `TagDetails`. */
export function loadTagDetails(repoPath: string, tagName: string, signal?: CancelSignal): Promise<string>;

/** The whole message of each commit. Rejects with NotFound, Git. Answers the JSON text of `CommitBodies`. */
export function loadCommitBodies(repoPath: string, hashes: string[], signal?: CancelSignal): Promise<string>;

/** What a commit is and changed. Rejects with NotFound, Unsupported, Git. Answers the JSON text of `CommitDetails`. */
export function loadCommitDetails(repoPath: string, hash: string, signal?: CancelSignal): Promise<string>;

/** What a stash changed. Rejects with InvalidArgument, NotFound, Git. Answers the JSON text of `CommitDetails`. `stash` is the JSON text of `GitCommitStash`. */
export function loadStashDetails(repoPath: string, hash: string, stash: string, signal?: CancelSignal): Promise<string>;

/** The review state of Gerrit changes, one element per change number. Rejects with Git. Answers the JSON text of `Array<GerritMeta | null>`. */
export function parseGerritMetas(repoPath: string, remote: string, changes: number[], urlBase?: string | null, signal?: CancelSignal): Promise<string>;

/** The checked-out branch's short name (also when unborn), or null when detached. */
export function currentBranchName(repoPath: string, signal?: CancelSignal): Promise<string | null>;

/** The subject of a commit, as plain text. Rejects with NotFound, Git. */
export function loadCommitSubject(repoPath: string, hash: string, signal?: CancelSignal): Promise<string>;

/** How many commits the graph lists before a commit. Rejects with Unsupported (reflogs, [] branches, --glob=), NotFound, Git. */
export function countCommitsBefore(repoPath: string, branches: string[] | null | undefined, hash: string, showRemoteBranches: boolean, includeReflogs: boolean, signal?: CancelSignal): Promise<number>;

/** The number of paths under which a repository is open. */
export function openRepositoryCount(): number;

/** Forgets every open repository. */
export function closeAllRepositories(): void;

/** Unified diff text of one file of a commit against its first parent ("" when the commit did not change it). Rejects with NotFound, Git. */
export function loadCommitFileDiff(repoPath: string, commitHash: string, file: string, signal?: CancelSignal): Promise<string>;

/** The author, date and message of each commit. Rejects with NotFound, Git. Answers the JSON text of `CommitSummaries`. */
export function loadCommitSummaries(repoPath: string, hashes: string[], signal?: CancelSignal): Promise<string>;

/** The upstream of the current branch ("origin/main", or a local branch name), or null. */
export function currentBranchUpstream(repoPath: string, signal?: CancelSignal): Promise<string | null>;

/** What the working tree changed (hash "*"). Rejects with Git. Answers the JSON text of `CommitDetails`. */
export function loadUncommittedDetails(repoPath: string, signal?: CancelSignal): Promise<string>;

/** Where a file of an old commit lives now, or null when it was never renamed. Rejects with NotFound, Git. */
export function newPathOfRenamedFile(repoPath: string, commitHash: string, oldFilePath: string, signal?: CancelSignal): Promise<string | null>;

/** How many rows the uncommitted-changes list has (untracked files counted when asked). Rejects with Git. */
export function countUncommittedChanges(repoPath: string, includeUntracked: boolean, signal?: CancelSignal): Promise<number>;
// </generated: native functions>

// ===== The parsed layer ======================================================

/** What cancels a call: an `AbortSignal` (any object with its `aborted`, `addEventListener` and `removeEventListener`). */
export interface CancelSignal {
  readonly aborted: boolean;
  addEventListener(type: 'abort', listener: () => void, options?: { once?: boolean }): void;
  removeEventListener(type: 'abort', listener: () => void): void;
}

/**
 * The options of one call, after the function's own arguments. Aborting
 * `signal` rejects the call at once with an `EngineError` of kind
 * "Cancelled" and stops its work; an aborted signal makes no call.
 */
export interface CallOptions {
  signal?: CancelSignal | null;
}

/** An asynchronous parsed function taking call options after its own arguments. */
export type WithCallOptions<F> = F extends (...args: infer A) => Promise<infer R>
  ? (...args: [...A, callOptions?: CallOptions]) => Promise<R>
  : F;

// The signatures of the parsed functions, without their call options. An
// editor shows the documentation of the native function of the same name:
// ParsedEngine maps over the native declarations.
// <generated by scripts/generate-surface.js from the operation table: parsed functions>
export interface ParsedFunctions {
  /** Authors on the current branch. Rejects with NotFound ("The repository has no commits"), Git. */
  authors(repoPath: string): Promise<AuthorEntry[]>;
  /** The branches, tags and remote-tracking branches. Rejects with InvalidArgument, Git. */
  loadRefs(repoPath: string, options?: RefOptionsPayload): Promise<RefData>;
  /** The root of the repository at or above the path (the git directory for a bare one), without registering it. */
  repoRoot(repoPath: string): Promise<string>;
  /** The fetch URL of a remote, or null. Rejects with InvalidArgument for an empty name. */
  remoteUrl(repoPath: string, remote: string): Promise<string | null>;
  /** Absolute paths of the checked-out submodules. Rejects with Git when .gitmodules is malformed. */
  submodules(repoPath: string): Promise<string[]>;
  /** Every key of the repository's own (local true) or the global configuration file. Rejects with Io, Git, Unsupported. */
  configList(repoPath: string, local: boolean): Promise<ConfigListAnswer>;
  /** The commit graph (maxCommits defaults to 0). Rejects with InvalidArgument, Unsupported, Git. */
  loadCommits(repoPath: string, options?: LogOptions): Promise<CommitsAnswer>;
  /** The configuration values. */
  loadConfig(repoPath: string): Promise<RepoConfig>;
  /** Commits per author. Rejects with NotFound, Git. */
  authorStats(repoPath: string): Promise<AuthorStat[]>;
  /** The stashes, newest first. */
  loadStashes(repoPath: string): Promise<StashEntry[]>;
  /** The configured remote names, sorted. */
  remoteNames(repoPath: string): Promise<string[]>;
  /** The repository summary. Rejects with InvalidArgument, Git. */
  loadRepoInfo(repoPath: string, options?: RefOptionsPayload): Promise<RepoInfo>;
  /** The engine's version (the package's), at once, without touching a repository. */
  engineVersion(): string;
  /** Opens the repository at or above the path, keeps it under that path, resolves with its root. */
  openRepository(repoPath: string): Promise<string>;
  /** Commits whose message matches a case-insensitive, multi-line regular expression. Rejects with InvalidArgument, Unsupported, Git. */
  searchHistory(repoPath: string, query: string): Promise<SearchHit[]>;
  /** Forgets the repository opened under this path; calls in flight finish normally. */
  closeRepository(repoPath: string): void;
  /** The files changed from one revision to another ("" or "*" for the working tree). Rejects with NotFound, Git. */
  compareCommits(repoPath: string, from: string, to: string): Promise<FileChange[]>;
  /** Lines added and removed per requested path. Rejects with InvalidArgument, NotFound, Git. */
  loadLineCounts(repoPath: string, from: string | null | undefined, to: string, paths: string[]): Promise<LineCountsAnswer>;
  /** Commits per weekday and hour. Rejects with NotFound, Git. */
  activityHeatmap(repoPath: string): Promise<HeatmapCell[]>;
  /** The Gerrit change references fetched from a remote. Rejects with Git. */
  listChangeRefs(repoPath: string, remote: string): Promise<ChangeRef[]>;
  /** A file at a commit. Rejects with NotFound, Git. */
  loadCommitFile(repoPath: string, commitHash: string, file: string): Promise<FileContents>;
  /** The details of a tag named by its short name. Rejects with InvalidArgument, NotFound, Git. */
  loadTagDetails(repoPath: string, tagName: string): Promise<TagDetails>;
  /** The whole message of each commit. Rejects with NotFound, Git. */
  loadCommitBodies(repoPath: string, hashes: string[]): Promise<CommitBodies>;
  /** What a commit is and changed. Rejects with NotFound, Unsupported, Git. */
  loadCommitDetails(repoPath: string, hash: string): Promise<CommitDetails>;
  /** What a stash changed. Rejects with InvalidArgument, NotFound, Git. */
  loadStashDetails(repoPath: string, hash: string, stash: GitCommitStash): Promise<CommitDetails>;
  /** The review state of Gerrit changes, one element per change number. Rejects with Git. */
  parseGerritMetas(repoPath: string, remote: string, changes: number[], urlBase?: string | null): Promise<Array<GerritMeta | null>>;
  /** The checked-out branch's short name (also when unborn), or null when detached. */
  currentBranchName(repoPath: string): Promise<string | null>;
  /** The subject of a commit, as plain text. Rejects with NotFound, Git. */
  loadCommitSubject(repoPath: string, hash: string): Promise<string>;
  /** How many commits the graph lists before a commit. Rejects with Unsupported (reflogs, [] branches, --glob=), NotFound, Git. */
  countCommitsBefore(repoPath: string, branches: string[] | null | undefined, hash: string, showRemoteBranches: boolean, includeReflogs: boolean): Promise<number>;
  /** The number of paths under which a repository is open. */
  openRepositoryCount(): number;
  /** Forgets every open repository. */
  closeAllRepositories(): void;
  /** Unified diff text of one file of a commit against its first parent ("" when the commit did not change it). Rejects with NotFound, Git. */
  loadCommitFileDiff(repoPath: string, commitHash: string, file: string): Promise<string>;
  /** The author, date and message of each commit. Rejects with NotFound, Git. */
  loadCommitSummaries(repoPath: string, hashes: string[]): Promise<CommitSummaries>;
  /** The upstream of the current branch ("origin/main", or a local branch name), or null. */
  currentBranchUpstream(repoPath: string): Promise<string | null>;
  /** What the working tree changed (hash "*"). Rejects with Git. */
  loadUncommittedDetails(repoPath: string): Promise<CommitDetails>;
  /** Where a file of an old commit lives now, or null when it was never renamed. Rejects with NotFound, Git. */
  newPathOfRenamedFile(repoPath: string, commitHash: string, oldFilePath: string): Promise<string | null>;
  /** How many rows the uncommitted-changes list has (untracked files counted when asked). Rejects with Git. */
  countUncommittedChanges(repoPath: string, includeUntracked: boolean): Promise<number>;
}
// </generated: parsed functions>

type NativeModule = typeof import('./index.js');
type NativeFunctionName = keyof ParsedFunctions & keyof NativeModule;

/**
 * The functions of the module with option objects instead of JSON text and
 * parsed answers (the record named in each function's documentation).
 * Asynchronous ones reject with `EngineError` for engine failures and take
 * `CallOptions` after their arguments. Only the functions the loaded build
 * has are present at run time.
 */
export type ParsedEngine = {
  readonly [K in keyof Pick<NativeModule, NativeFunctionName | 'request'>]:
    K extends 'request' ? ParsedRequest : WithCallOptions<ParsedFunctions[K & NativeFunctionName]>;
};

/** The parsed `request`: an error answer rejects with `EngineError`. */
export type ParsedRequest = <M extends RequestMethod>(repoPath: string, method: M,
  ...args: [...RequestParamsArgument<M>, callOptions?: CallOptions]) => Promise<RequestResult<M>>;

/** The parsed layer. */
export const parsed: ParsedEngine;
