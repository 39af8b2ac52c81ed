// The walk's ordering step and parent rewriting under a path filter, kept
// apart from the walk so that both can be tested on plain arrays.
#pragma once

#include <git2.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/oid_map.h"
#include "history/commit_record.h"
#include "history/log.h"

namespace engine {

// The ordering step on its own: given each collected commit's sort key and the
// positions of its parents within the collection (in parent order), the
// positions in output order, at most `limit` of them. "topo" ignores keys and
// takes the most recently readied commit first.
std::vector<std::uint32_t> orderCollected(std::span<const std::int64_t> keys,
                                          std::span<const std::uint32_t> parentStart,
                                          std::span<const std::uint32_t> parentIndex, CommitOrdering ordering,
                                          std::uint64_t limit);

// orderCollected over any collection of n commits: the id, key and parent
// ids of each by position (parents outside the collection are passed over;
// an id met twice stands for its first position).
template <class IdOf, class KeyOf, class ParentsOf>
std::vector<std::uint32_t> orderByParents(std::size_t n, IdOf idOf, KeyOf keyOf, ParentsOf parentsOf,
                                          CommitOrdering ordering, std::uint64_t limit) {
  FlatOidMap<std::uint32_t> position(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [slot, inserted] = position.tryEmplace(idOf(i));
    if (inserted) *slot = static_cast<std::uint32_t>(i);
  }
  std::vector<std::int64_t> keys(n);
  std::vector<std::uint32_t> parentStart{0};
  std::vector<std::uint32_t> parentIndex;
  parentStart.reserve(n + 1);
  parentIndex.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = keyOf(i);
    for (const git_oid& parent : parentsOf(i))
      if (const std::uint32_t* at = position.find(parent)) parentIndex.push_back(*at);
    parentStart.push_back(static_cast<std::uint32_t>(parentIndex.size()));
  }
  return orderCollected(keys, parentStart, parentIndex, ordering, limit);
}

// The rows a walk collected, in output order and cut to `limit`: keys are
// the committer times (author times for "author-date"), parents those among
// the rows. The rows are moved out.
std::vector<CommitRecord> orderAndCut(std::vector<CommitRecord>& rows, CommitOrdering ordering, std::uint64_t limit);

// Parent rewriting under a path filter. `visited` holds (commit, all its
// parents) for every visited commit in visiting order; returns the new parent
// list of every accepted commit, in the order of `accepted`.
struct VisitedCommit {
  git_oid id;
  std::vector<git_oid> parents;
};
std::vector<std::vector<git_oid>> rewriteParents(std::span<const VisitedCommit> visited,
                                                 std::span<const git_oid> accepted);

}  // namespace engine
