// Reading many commits on a few threads of one call. libgit2 handles are not
// thread-safe, so every extra thread reads through a repository view of its
// own; the calling thread takes part with the caller's view.
#pragma once

#include <git2.h>

#include <functional>
#include <span>

#include "base/repository.h"
#include "objects/commit.h"

namespace engine {

// The number of threads worth using for whole-history decoding here.
unsigned readerThreads();

// Calls work(worker, view, i) once for every index of ids, on at most
// `workers` threads, each with a view of its own. An id always falls to the
// same worker (by its first byte), so that the same commits go through the
// same view from call to call and each view's object cache keeps serving
// what it read before. Calls with the same worker index never run
// concurrently, so each index can own its accumulator. Worker 0 is the
// calling thread; a thread or view that cannot be made leaves its share to
// the calling thread at the end: nothing is lost.
void forEachInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                       const std::function<void(unsigned, RepositoryView&, std::size_t)>& work);

// Calls visit(worker, commit) once for every commit of ids that can be read
// (the others are skipped), through forEachInParallel; one thread for fewer
// than a few thousand ids.
void readCommitsInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                           const std::function<void(unsigned, const CommitObject&)>& visit);

}  // namespace engine
