// Reading many commits on a few threads of one call. libgit2 handles are not
// thread-safe, so every extra thread reads through a repository view of its
// own; the calling thread takes part with the caller's view.
#pragma once

#include <git2.h>

#include <functional>
#include <span>

#include "base/repository.h"
#include "history/commit.h"

namespace engine {

// The number of threads worth using for whole-history decoding here.
unsigned readerThreads();

// Calls visit(worker, commit) once for every commit of ids that can be read
// (the others are skipped), on at most `workers` threads. Calls with the
// same worker index never run concurrently, so each index can own its
// accumulator. Worker 0 is the calling thread. A thread or view that cannot
// be made leaves its share to the others; nothing is lost.
void readCommitsInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                           const std::function<void(unsigned, const CommitObject&)>& visit);

}  // namespace engine
