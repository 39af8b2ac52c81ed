// Compiled with `tsc --noEmit --strict` (never run): every declared function is
// used as a CommonJS caller would, and each line under @ts-expect-error must
// fail to compile (tsc reports the directive when it does not).
import engine = require('native-git-engine');
import type { CommitsAnswer, ErrorKind, RequestAnswer, RequestEnvelope } from 'native-git-engine';

const repo = '/path/to/repo';

async function rawFunctions(): Promise<void> {
  const texts: Promise<string>[] = [
    engine.request(repo, JSON.stringify({ method: 'loadRefs', params: {} } satisfies RequestEnvelope)),
    engine.authors(repo),
    engine.loadRefs(repo, '{}'),
    engine.repoRoot(repo),
    engine.configList(repo, true),
    engine.loadCommits(repo, '{"maxCommits":10}'),
    engine.loadConfig(repo),
    engine.authorStats(repo),
    engine.loadStashes(repo),
    engine.loadRepoInfo(repo, '{}'),
    engine.openRepository(repo),
    engine.searchHistory(repo, 'fix'),
    engine.compareCommits(repo, 'HEAD~1', '*'),
    engine.loadLineCounts(repo, null, 'HEAD', '["a"]'),
    engine.loadLineCounts(repo, undefined, 'HEAD', '[]'),
    engine.activityHeatmap(repo),
    engine.listChangeRefs(repo, 'origin'),
    engine.loadCommitFile(repo, 'HEAD', 'a'),
    engine.loadTagDetails(repo, 'v1'),
    engine.loadCommitBodies(repo, ['HEAD']),
    engine.loadCommitDetails(repo, 'HEAD'),
    engine.loadStashDetails(repo, 'abc', '{"selector":"refs/stash@{0}","baseHash":"def"}'),
    engine.parseGerritMetas(repo, 'origin', [1, 2], null),
    engine.loadCommitSubject(repo, 'HEAD'),
    engine.loadCommitFileDiff(repo, 'HEAD', 'a'),
    engine.loadCommitSummaries(repo, ['HEAD']),
    engine.loadUncommittedDetails(repo),
  ];
  const maybe: Promise<string | null>[] = [
    engine.remoteUrl(repo, 'origin'),
    engine.currentBranchName(repo),
    engine.currentBranchUpstream(repo),
    engine.newPathOfRenamedFile(repo, 'HEAD', 'a'),
  ];
  const lists: Promise<string[]>[] = [engine.submodules(repo), engine.remoteNames(repo)];
  const counts: Promise<number>[] = [
    engine.countCommitsBefore(repo, null, 'HEAD', false, false),
    engine.countCommitsBefore(repo, ['main'], 'HEAD', true, false),
    engine.countUncommittedChanges(repo, true),
  ];
  const version: string = engine.engineVersion();
  const open: number = engine.openRepositoryCount();
  const closed: void = engine.closeRepository(repo);
  const all: void = engine.closeAllRepositories();
  await Promise.all([...texts, ...maybe, ...lists, ...counts]);
  void [version, open, closed, all];

  // @ts-expect-error options travel as JSON text in the native layer
  engine.loadCommits(repo, { maxCommits: 10 });
  // @ts-expect-error a boolean is not coerced
  engine.countUncommittedChanges(repo, 'yes');
  // @ts-expect-error engineVersion is synchronous
  await engine.engineVersion().then(() => 0);
}

async function parsedFunctions(): Promise<void> {
  const p = engine.parsed;
  const graph: CommitsAnswer = await p.loadCommits(repo, { maxCommits: 10, commitOrdering: 'topo', showUncommittedChanges: true });
  const first = graph.commits[0];
  const hash: string = first.hash;
  const stashBase: string | undefined = first.stash?.baseHash;
  const tagNames: string[] = first.tags.map((t) => t.name + String(t.annotated));
  const remoteOf: (string | null)[] = first.remotes.map((r) => r.remote);
  const more: boolean = graph.moreCommitsAvailable;
  const head: string | null = graph.head;
  void [hash, stashBase, tagNames, remoteOf, more, head];

  // @ts-expect-error a misspelt member of CommitRecord
  void graph.commits[0].hsah;
  // @ts-expect-error an ordering the engine does not know
  await p.loadCommits(repo, { commitOrdering: 'committer-date' });
  // @ts-expect-error maxCommits is a number
  await p.loadCommits(repo, { maxCommits: '10' });

  const refs = await p.loadRefs(repo, { showRemoteBranches: false });
  const annotated: boolean[] = refs.tags.map((t) => t.annotated);
  const info = await p.loadRepoInfo(repo);
  const infoHead: string | null = info.head;
  const stashes = await p.loadStashes(repo);
  const selector: string = stashes[0].selector;
  const details = await p.loadCommitDetails(repo, 'HEAD');
  const type: 'A' | 'M' | 'D' | 'R' | 'U' = details.fileChanges[0].type;
  const signer: string | undefined = details.signature?.signer;
  const uncommitted = await p.loadUncommittedDetails(repo);
  const stashDetails = await p.loadStashDetails(repo, stashes[0].hash, stashes[0]);
  const tag = await p.loadTagDetails(repo, 'v1');
  const taggerDate: number = tag.taggerDate;
  const changes = await p.compareCommits(repo, 'HEAD~1', 'HEAD');
  const counts = await p.loadLineCounts(repo, null, 'HEAD', ['a']);
  const added: number | null = counts['a'].additions;
  const file = await p.loadCommitFile(repo, 'HEAD', 'a');
  const contents: string | null = file.contents;
  const diff: string = await p.loadCommitFileDiff(repo, 'HEAD', 'a');
  const subject: string = await p.loadCommitSubject(repo, 'HEAD');
  const bodies: Record<string, string> = await p.loadCommitBodies(repo, ['HEAD']);
  const summaries = await p.loadCommitSummaries(repo, ['HEAD']);
  const summaryEmail: string = summaries['x'].email;
  const hits = await p.searchHistory(repo, 'fix');
  const hitDate: number = hits[0].date;
  const authors = await p.authors(repo);
  const stats = await p.authorStats(repo);
  const commitsOfFirst: number = stats[0].commits;
  const cells = await p.activityHeatmap(repo);
  const weekday: number = cells[0].weekday;
  const before: number = await p.countCommitsBefore(repo, undefined, 'HEAD', false, false);
  const changeRefs = await p.listChangeRefs(repo, 'origin');
  const [refName, refHash]: [string, string] = changeRefs[0];
  const metas = await p.parseGerritMetas(repo, 'origin', [7]);
  const status: 'new' | 'merged' | 'abandoned' | undefined = metas[0]?.status;
  const labels = metas[0]?.events[0].labels;
  const config = await p.loadConfig(repo);
  const pushUrl: string | null = config.remotes[0].pushUrl;
  const list: Record<string, string> = await p.configList(repo, false);
  const names: string[] = await p.remoteNames(repo);
  const url: string | null = await p.remoteUrl(repo, 'origin');
  const subs: string[] = await p.submodules(repo);
  const branch: string | null = await p.currentBranchName(repo);
  const upstream: string | null = await p.currentBranchUpstream(repo);
  const renamed: string | null = await p.newPathOfRenamedFile(repo, 'HEAD', 'a');
  const dirty: number = await p.countUncommittedChanges(repo, false);
  const root: string = await p.openRepository(repo);
  const root2: string = await p.repoRoot(repo);
  const v: string = p.engineVersion();
  const n: number = p.openRepositoryCount();
  p.closeRepository(repo);
  p.closeAllRepositories();
  void [annotated, infoHead, type, signer, uncommitted, stashDetails, taggerDate, changes, added, contents, diff,
    subject, bodies, summaryEmail, hitDate, authors, commitsOfFirst, weekday, before, refName, refHash, status,
    labels, pushUrl, list, names, url, subs, branch, upstream, renamed, dirty, root, root2, v, n];

  // @ts-expect-error the stash parameter is a GitCommitStash, not its JSON text
  await p.loadStashDetails(repo, 'abc', '{}');
  // @ts-expect-error a misspelt member of TagDetails
  void tag.tagger;
}

async function requests(): Promise<void> {
  const p = engine.parsed;
  const graph = await p.request(repo, 'graph', { maxCommits: 5, ordering: 'topo' });
  const rows: number = graph.commits.length;
  const listing = await p.request(repo, 'refs');
  const current: string | null = listing.branchHead;
  const opened: string = (await p.request(repo, 'open')).root;
  const count: number = await p.request(repo, 'countUncommittedChanges', { includeUntracked: true });
  const bytes: string | null = (await p.request(repo, 'fileBytes', { revision: ':index', path: 'a' })).bytes;
  const statusList = await p.request(repo, 'status');
  const staged: 'added' | 'modified' | 'deleted' | 'renamed' | 'untracked' | null = statusList[0].staged;
  void [rows, current, opened, count, bytes, staged];

  // @ts-expect-error a method that does not exist
  await p.request(repo, 'loadCommit', { hash: 'HEAD' });
  // @ts-expect-error loadCommitDetails needs its parameters
  await p.request(repo, 'loadCommitDetails');
  // @ts-expect-error a misspelt parameter member
  await p.request(repo, 'loadCommitDetails', { hsah: 'HEAD' });
  // @ts-expect-error a method name in a raw envelope is checked too
  const envelope: RequestEnvelope = { method: 'grpah' };
  void envelope;

  // Call options come after every argument of a parsed function.
  const controller = new AbortController();
  const hits: number = (await p.searchHistory(repo, 'x', { signal: controller.signal })).length;
  const page: number = (await p.loadCommits(repo, undefined, { signal: controller.signal })).commits.length;
  const refsAgain = await p.request(repo, 'refs', undefined, { signal: controller.signal });
  const details = await p.request(repo, 'loadCommitDetails', { hash: 'HEAD' }, { signal: null });
  void [hits, page, refsAgain.branchHead, details];
  // @ts-expect-error the query comes before the call options
  await p.searchHistory(repo, { signal: controller.signal });

  const answer = JSON.parse(await engine.request(repo, '{"method":"loadStashes"}')) as RequestAnswer<'loadStashes'>;
  if (!Array.isArray(answer)) {
    const kind: ErrorKind | null = engine.errorKind(answer);
    void kind;
  }
}

function errors(error: unknown): ErrorKind | null {
  const parsedError = engine.parseEngineError(error);
  if (parsedError) {
    const message: string = parsedError.message;
    void message;
  }
  if (error instanceof engine.EngineError) {
    const kind: ErrorKind = error.kind;
    const detail: string = error.detail;
    void detail;
    // @ts-expect-error a kind the engine does not have
    if (kind === 'Timeout') return null;
  }
  const kinds: readonly ErrorKind[] = engine.ERROR_KINDS;
  void kinds;
  return engine.errorKind(error);
}

void [rawFunctions, parsedFunctions, requests, errors];
