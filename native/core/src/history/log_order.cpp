// Ordering the collected commits and rewriting parents under a path filter:
// the steps after the walk, on ids and positions only.
#include <algorithm>
#include <optional>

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

// Each visited commit's rewritten list is its parents with every hidden
// parent replaced by that parent's own rewritten list. The lists are built on
// demand, parents first, so the answer does not depend on the order in which
// the walk visited the commits (with clock skew a parent can be visited
// before its child). An explicit stack keeps long hidden chains off the call
// stack; a corrupt history that loops back on itself ends the loop there.
std::vector<std::vector<git_oid>> rewriteParents(std::span<const VisitedCommit> visited,
                                                 std::span<const git_oid> accepted) {
  FlatOidSet shown(accepted.size());
  for (const git_oid& id : accepted) shown.insert(id);
  FlatOidMap<std::uint32_t> position(visited.size());
  for (std::uint32_t i = 0; i < visited.size(); ++i) *position.tryEmplace(visited[i].id).first = i;

  enum class State : unsigned char { Pending, Building, Built };
  std::vector<State> state(visited.size(), State::Pending);
  std::vector<std::vector<git_oid>> lists(visited.size());
  auto appendOnce = [](std::vector<git_oid>& list, const git_oid& id) {
    for (const git_oid& have : list)
      if (git_oid_equal(&have, &id)) return;
    list.push_back(id);
  };
  // The first hidden parent of `at` whose list is still to be built. Only one
  // is taken at a time, so every node marked Building is on the current path
  // down from the node being built: meeting one again is a loop.
  auto nextMissing = [&](std::uint32_t at) -> std::optional<std::uint32_t> {
    for (const git_oid& p : visited[at].parents) {
      if (shown.contains(p)) continue;
      const std::uint32_t* q = position.find(p);
      if (q != nullptr && state[*q] == State::Pending) return *q;
    }
    return std::nullopt;
  };
  auto build = [&](std::uint32_t at) {
    std::vector<git_oid> parents;
    for (const git_oid& p : visited[at].parents) {
      if (shown.contains(p)) {
        appendOnce(parents, p);
      } else if (const std::uint32_t* q = position.find(p); q != nullptr && state[*q] == State::Built) {
        for (const git_oid& r : lists[*q]) appendOnce(parents, r);
      }
    }
    lists[at] = std::move(parents);
    state[at] = State::Built;
  };

  std::vector<std::uint32_t> stack;
  for (std::uint32_t i = 0; i < visited.size(); ++i) {
    if (state[i] != State::Pending) continue;
    state[i] = State::Building;
    stack.push_back(i);
    while (!stack.empty()) {
      std::uint32_t at = stack.back();
      if (auto next = nextMissing(at)) {
        state[*next] = State::Building;
        stack.push_back(*next);
        continue;
      }
      stack.pop_back();
      build(at);
    }
  }

  std::vector<std::vector<git_oid>> out;
  out.reserve(accepted.size());
  for (const git_oid& id : accepted) {
    const std::uint32_t* at = position.find(id);
    out.push_back(at ? lists[*at] : std::vector<git_oid>{});
  }
  return out;
}

std::vector<CommitRecord> orderAndCut(std::vector<CommitRecord>& rows, CommitOrdering ordering, std::uint64_t limit) {
  std::vector<std::uint32_t> order = orderByParents(
      rows.size(), [&](std::size_t i) { return rows[i].hash.id; },
      [&](std::size_t i) { return ordering == CommitOrdering::AuthorDate ? rows[i].authorTime : rows[i].date; },
      [&](std::size_t i) -> const std::vector<git_oid>& { return rows[i].parents; }, ordering, limit);
  std::vector<CommitRecord> out;
  out.reserve(order.size() + kSpareGraphRows);
  for (std::uint32_t i : order) out.push_back(std::move(rows[i]));
  return out;
}


}  // namespace engine
