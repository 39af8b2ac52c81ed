// Reachability walks: every commit reachable from some starting commits,
// each once, in no particular order. Parents come from the commit-graph file
// where it holds a commit (no object read) and from the object database
// otherwise. Used where the order of the visit does not matter: counting and
// statistics.
//
// A walk lives for one call on one thread.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/oid_map.h"
#include "base/repository.h"
#include "objects/commit.h"
#include "history/commit_graph.h"

namespace engine {

class ReachWalk {
 public:
  struct Visit {
    CommitGraph::Position pos;  // kNoPosition when the graph lacks the commit
    git_oid id;                 // valid only without a position: see idOf
    std::size_t parentCount;
    // The decoded object when the walk had to read it; null when the graph
    // answered, so that a caller needing more than the structure reads it.
    const CommitObject* commit;
  };
  using Visitor = std::function<void(const Visit&)>;

  // graph may be null; shallow applies to commits read from the database
  // (the graph is never used in a shallow repository).
  ReachWalk(RepositoryView& view, std::shared_ptr<const CommitGraph> graph, ShallowSet shallow);

  // Visits every commit reachable from tips that no earlier walk of this
  // object visited, and marks it. A commit that cannot be read is skipped
  // with what lies behind it (unless reached some other way). Fails only
  // when the object database cannot be opened.
  Result<void> walk(std::span<const git_oid> tips, const Visitor& visit);

  const CommitGraph* graph() const { return graph_.get(); }
  // The id of a visited commit (counting walks never need it).
  git_oid idOf(const Visit& v) const { return v.pos == kNoPosition ? v.id : graph_->idAt(v.pos); }

  static constexpr CommitGraph::Position kNoPosition = 0xffffffffu;

 private:
  // A commit by its position in the graph, or by id when the graph lacks it.
  struct Node {
    CommitGraph::Position pos;
    git_oid id;
  };
  void push(const git_oid& id);
  void pushPosition(CommitGraph::Position pos);
  void readAndVisit(const git_oid& id, const Visitor& visit);

  RepositoryView& view_;
  std::shared_ptr<const CommitGraph> graph_;
  ShallowSet shallow_;
  std::vector<std::uint8_t> graphMarks_;
  FlatOidSet marks_;
  std::vector<Node> stack_;
  std::vector<CommitGraph::Position> parents_;
};

// The number of commits reachable from tips but not from target, all of
// them in the graph, in one pass over the file in level order (no walk of
// dependent reads). Nothing when the levels are missing or inconsistent: the
// caller then walks.
std::optional<std::uint64_t> countByLevels(const CommitGraph& graph, std::span<const CommitGraph::Position> tips,
                                           CommitGraph::Position target);

}  // namespace engine
