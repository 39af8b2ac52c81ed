/*
 * ReachWalk pops commits off a stack depth first and marks each one when it is pushed. A graph
 * commit is marked in a byte per position, and any other commit in an id set. The marks outlive a
 * call, so later walks on the same object skip what earlier ones visited. Graph commits take their
 * parents from the file; other commits, and graph records that fail, are read from the database.
 * countByLevels instead orders every graph position by level and passes two mark bits down to
 * parents in a single pass.
 */
#include "history/reach.h"
#include "base/cancel.h"

#include <algorithm>

namespace engine {

ReachWalk::ReachWalk(RepositoryView& view, std::shared_ptr<const CommitGraph> graph, ShallowSet shallow)
    : view_(view), graph_(std::move(graph)), shallow_(std::move(shallow)), marks_(1024) {
  // Without a graph the byte marks stay empty, and every push goes through the id set because push
  // never calls pushPosition then.
  if (graph_) graphMarks_.assign(graph_->size(), 0);
}

void ReachWalk::pushPosition(CommitGraph::Position pos) {
  // Marking at push time rather than at visit time means a commit reached along several paths is
  // stacked only once.
  if (graphMarks_[pos] != 0) return;
  graphMarks_[pos] = 1;
  graph_->prefetch(pos);
  stack_.push_back(Node{pos, git_oid{}});
}

void ReachWalk::push(const git_oid& id) {
  if (graph_) {
    if (auto pos = graph_->find(id)) return pushPosition(*pos);
  }
  if (marks_.insert(id)) stack_.push_back(Node{kNoPosition, id});
}

void ReachWalk::readAndVisit(const git_oid& id, const Visitor& visit) {
  auto commit = readCommitUncached(view_, id);
  if (!commit) {
    git_error_clear();
    return;
  }
  // A shallow commit is visited with no parents, and nothing behind it is pushed.
  const bool shallow = !shallow_.empty() && shallow_.contains(id);
  const std::size_t parents = shallow ? 0 : commit->parents.size();
  visit(Visit{kNoPosition, id, parents, &*commit});
  if (!shallow)
    for (const git_oid& p : commit->parents) push(p);
}

Result<void> ReachWalk::walk(std::span<const git_oid> tips, const Visitor& visit) {
  if (auto odb = view_.odb(); !odb) return fail(ErrorKind::Git, "Could not walk the commit graph: " + odb.error().message);
  for (const git_oid& tip : tips) push(tip);
  while (!stack_.empty()) {
    if (callCancelled()) return cancelledError();
    Node node = stack_.back();
    stack_.pop_back();
    if (node.pos == kNoPosition) {
      readAndVisit(node.id, visit);
      continue;
    }
    parents_.clear();
    if (!graph_->parentsAt(node.pos, parents_)) {
      // An inconsistent record: the object itself is the authority.
      readAndVisit(graph_->idAt(node.pos), visit);
      continue;
    }
    visit(Visit{node.pos, git_oid{}, parents_.size(), nullptr});
    for (CommitGraph::Position p : parents_) pushPosition(p);
  }
  return {};
}

std::optional<std::uint64_t> countByLevels(const CommitGraph& graph, std::span<const CommitGraph::Position> tips,
                                           CommitGraph::Position target) {
  const std::size_t n = graph.size();
  std::vector<std::uint32_t> levels(n);
  std::uint32_t maxLevel = 0;
  for (CommitGraph::Position p = 0; p < n; ++p) {
    levels[p] = graph.levelAt(p);
    maxLevel = std::max(maxLevel, levels[p]);
  }
  // A level above the number of commits cannot be right, and the sort
  // below must not size anything by what a damaged file claims.
  if (maxLevel > n) return std::nullopt;
  // Positions by level, highest first (a counting sort): every child
  // comes before its parents.
  std::vector<std::uint32_t> start(std::size_t(maxLevel) + 2, 0);
  // Example: levels {1,3,2} for positions 0,1,2 give counts [0,1,1,1,0] and prefixes [0,1,2,3,3].
  // The placement loop then yields the order [1,2,0], highest level first.
  for (std::uint32_t l : levels) ++start[maxLevel - l + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<CommitGraph::Position> order(n);
  for (CommitGraph::Position p = 0; p < n; ++p) order[start[maxLevel - levels[p]]++] = p;

  constexpr std::uint8_t kFromTips = 1, kFromTarget = 2;
  std::vector<std::uint8_t> marks(n, 0);
  for (CommitGraph::Position t : tips) marks[t] |= kFromTips;
  marks[target] |= kFromTarget;
  std::vector<CommitGraph::Position> parents;
  std::uint64_t count = 0;
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < n; ++i) {
    if (callCancelled()) return std::nullopt;  // the caller's walk reports it
    // Prefetches the record eight places ahead, but only when that position is already marked.
    if (i + kAhead < n && marks[order[i + kAhead]] != 0) graph.prefetch(order[i + kAhead]);
    const CommitGraph::Position pos = order[i];
    const std::uint8_t m = marks[pos];
    if (m == 0) continue;
    // A mark is final here because every child comes earlier in the order. A commit counts only
    // when the tips reach it and the target does not.
    if (m == kFromTips) ++count;
    parents.clear();
    if (!graph.parentsAt(pos, parents)) return std::nullopt;
    for (CommitGraph::Position parent : parents) {
      // A parent at the same level or above would be visited too early.
      if (levels[parent] >= levels[pos]) return std::nullopt;
      marks[parent] |= m;
    }
  }
  return count;
}

}  // namespace engine
