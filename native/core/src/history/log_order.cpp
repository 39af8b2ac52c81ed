// Ordering the collected commits and rewriting parents under a path filter:
// the steps after the walk, on ids and positions only.
#include <algorithm>

#include "history/log_walk.h"
#include "base/oid_map.h"
#include "history/log_order.h"

namespace engine {

std::vector<std::uint32_t> orderCollected(std::span<const std::int64_t> keys,
                                          std::span<const std::uint32_t> parentStart,
                                          std::span<const std::uint32_t> parentIndex, CommitOrdering ordering,
                                          std::uint64_t limit) {
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> indegree(n, 0);
  for (std::uint32_t p : parentIndex) ++indegree[p];

  struct Item {
    std::int64_t key;
    std::uint64_t seq;
    std::uint32_t pos;
  };
  const bool topo = ordering == CommitOrdering::Topo;
  auto lower = [topo](const Item& a, const Item& b) {
    if (topo) return a.seq < b.seq;
    return a.key != b.key ? a.key < b.key : a.seq > b.seq;
  };
  std::vector<Item> heap;
  std::uint64_t seq = 0;
  auto push = [&](std::uint32_t pos) {
    heap.push_back(Item{topo ? 0 : keys[pos], seq++, pos});
    std::push_heap(heap.begin(), heap.end(), lower);
  };

  std::vector<std::uint32_t> roots;
  for (std::uint32_t i = 0; i < n; ++i)
    if (indegree[i] == 0) roots.push_back(i);
  if (topo) std::reverse(roots.begin(), roots.end());
  for (std::uint32_t r : roots) push(r);

  std::vector<std::uint32_t> out;
  out.reserve(std::min<std::uint64_t>(n, limit));
  while (!heap.empty() && out.size() < limit) {
    std::pop_heap(heap.begin(), heap.end(), lower);
    std::uint32_t pos = heap.back().pos;
    heap.pop_back();
    out.push_back(pos);
    for (std::uint32_t j = parentStart[pos]; j < parentStart[pos + 1]; ++j) {
      std::uint32_t p = parentIndex[j];
      if (indegree[p] > 0 && --indegree[p] == 0) push(p);
    }
  }
  return out;
}

std::vector<std::vector<git_oid>> rewriteParents(std::span<const VisitedCommit> visited,
                                                 std::span<const git_oid> accepted) {
  FlatOidSet shown(accepted.size());
  for (const git_oid& id : accepted) shown.insert(id);
  FlatOidMap<std::vector<git_oid>> rewritten(visited.size());
  auto appendOnce = [](std::vector<git_oid>& list, const git_oid& id) {
    for (const git_oid& have : list)
      if (git_oid_equal(&have, &id)) return;
    list.push_back(id);
  };
  for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
    std::vector<git_oid> parents;
    for (const git_oid& p : it->parents) {
      if (shown.contains(p)) {
        appendOnce(parents, p);
      } else if (const auto* r = rewritten.find(p)) {
        for (const git_oid& q : *r) appendOnce(parents, q);
      }
    }
    *rewritten.tryEmplace(it->id).first = std::move(parents);
  }
  std::vector<std::vector<git_oid>> out;
  out.reserve(accepted.size());
  for (const git_oid& id : accepted) {
    const auto* r = rewritten.find(id);
    out.push_back(r ? *r : std::vector<git_oid>{});
  }
  return out;
}

}  // namespace engine
