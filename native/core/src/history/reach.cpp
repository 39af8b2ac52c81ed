#include "history/reach.h"

namespace engine {

ReachWalk::ReachWalk(RepositoryView& view, std::shared_ptr<const CommitGraph> graph, ShallowSet shallow)
    : view_(view), graph_(std::move(graph)), shallow_(std::move(shallow)), marks_(1024) {
  if (graph_) graphMarks_.assign(graph_->size(), 0);
}

void ReachWalk::pushPosition(CommitGraph::Position pos) {
  if (graphMarks_[pos] != 0) return;
  graphMarks_[pos] = 1;
  stack_.push_back(Node{pos, git_oid{}});
}

void ReachWalk::push(const git_oid& id) {
  if (graph_) {
    if (auto pos = graph_->find(id)) return pushPosition(*pos);
  }
  if (marks_.insert(id)) stack_.push_back(Node{kNoPosition, id});
}

void ReachWalk::readAndVisit(const git_oid& id, const Visitor& visit) {
  auto commit = readCommit(view_, id);
  if (!commit) {
    git_error_clear();
    return;
  }
  const bool shallow = !shallow_.empty() && shallow_.contains(id);
  const std::size_t parents = shallow ? 0 : commit->parents.size();
  visit(Visit{id, parents, &*commit});
  if (!shallow)
    for (const git_oid& p : commit->parents) push(p);
}

Result<void> ReachWalk::walk(std::span<const git_oid> tips, const Visitor& visit) {
  if (auto odb = view_.odb(); !odb) return fail(ErrorKind::Git, "Could not walk the commit graph: " + odb.error().message);
  for (const git_oid& tip : tips) push(tip);
  while (!stack_.empty()) {
    Node node = stack_.back();
    stack_.pop_back();
    if (node.pos == kNoPosition) {
      readAndVisit(node.id, visit);
      continue;
    }
    parents_.clear();
    git_oid id = graph_->idAt(node.pos);
    if (!graph_->parentsAt(node.pos, parents_)) {
      // An inconsistent record: the object itself is the authority.
      readAndVisit(id, visit);
      continue;
    }
    visit(Visit{id, parents_.size(), nullptr});
    for (CommitGraph::Position p : parents_) pushPosition(p);
  }
  return {};
}

}  // namespace engine
