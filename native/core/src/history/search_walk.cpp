#include "history/search_walk.h"

#include <algorithm>

#include "history/commit_table.h"

namespace engine {

SearchWalk::SearchWalk(RepositoryView& view, std::shared_ptr<const CommitGraph> graph, ShallowSet shallow)
    : view_(view), graph_(std::move(graph)), shallow_(std::move(shallow)), queued_(1024) {
  if (graph_) queuedPositions_.assign(graph_->size(), 0);
}

void SearchWalk::pushPosition(CommitGraph::Position pos) {
  if (queuedPositions_[pos] != 0) return;
  queuedPositions_[pos] = 1;
  queue_.push(graph_->commitTimeAt(pos), pos);
}

void SearchWalk::push(const git_oid& id) { push(id, nullptr); }

void SearchWalk::push(const git_oid& id, std::unique_ptr<CommitObject> read) {
  if (graph_)
    if (auto pos = graph_->find(id)) return pushPosition(*pos);
  if (!queued_.insert(id)) return;
  if (read) pushRead(std::move(read));
  else readAndPush(id);
}

// A missing commit is nothing (a shallow or partial history); one that is
// there but cannot be read ends the walk, and the search reports it.
std::unique_ptr<CommitObject> SearchWalk::read(const git_oid& id) {
  if (packs_)
    if (auto packed = readPackedCommit(*packs_, id)) return std::make_unique<CommitObject>(std::move(*packed));
  auto commit = readCommitIfPresent(view_, id);
  if (!commit) {
    if (!failure_) failure_ = commit.error();
    return nullptr;
  }
  return *commit ? std::make_unique<CommitObject>(std::move(**commit)) : nullptr;
}

// Left out with what only it leads to when it cannot be read.
void SearchWalk::readAndPush(const git_oid& id) {
  if (auto commit = read(id)) pushRead(std::move(commit));
}

void SearchWalk::pushRead(std::unique_ptr<CommitObject> commit) { queue_.push(std::move(commit)); }

bool SearchWalk::next(Step& out) {
  while (!queue_.empty() && !failure_) {
    CommitQueue::Entry e = queue_.pop();
    if (e.number != CommitQueue::kRead) {
      parents_.clear();
      if (graph_->parentsAt(e.number, parents_)) {
        for (CommitGraph::Position p : parents_) pushPosition(p);
        out.id = graph_->idAt(e.number);
        out.commit = nullptr;
        return true;
      }
      // An inconsistent record: the object itself is the authority.
      e.commit = read(graph_->idAt(e.number));
      if (!e.commit) continue;
    }
    for (const git_oid& p : commitParents(*e.commit, shallow_)) push(p);
    out.id = e.commit->id;
    out.commit = std::move(e.commit);
    return true;
  }
  return false;
}

}  // namespace engine
