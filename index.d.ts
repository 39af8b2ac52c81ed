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
