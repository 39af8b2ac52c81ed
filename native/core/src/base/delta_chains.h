// A guard on the delta chains of pack files. A pack entry stored as a
// REF_DELTA names its base by object id, and nothing stops a crafted pack from
// naming the entry itself, or two entries each other: libgit2 1.5 then follows
// the chain for good (its header read spins at full speed, its object read
// grows a stack until memory runs out). The guard sits in front of libgit2's
// pack backends and walks an object's chain itself, entry headers only,
// before libgit2 reads it: a chain longer than git can write (4095 deltas,
// pack-objects' limit) is an error, and a cycle is such a chain.
#pragma once

#include <git2.h>

#include <cstddef>

#include "base/errors.h"

namespace engine {

// The most deltas between an object and its stored base that git writes.
inline constexpr std::size_t kMaxDeltaDepth = 4095;

// Replaces the repository's object database by one whose pack backends are
// guarded as above; loose objects are never deltas and pass through. Done
// once per handle, right after it is opened and before anything is read.
Result<void> guardDeltaChains(git_repository* repo);

}  // namespace engine
