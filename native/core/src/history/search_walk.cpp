#include "history/search_walk.h"

#include <algorithm>

#include "history/commit_table.h"

namespace engine {

SearchWalk::SearchWalk(RepositoryView& view, std::shared_ptr<const CommitGraph> graph, ShallowSet shallow)
    : view_(view), graph_(std::move(graph)), shallow_(std::move(shallow)), queued_(1024) {
  if (graph_) queuedPositions_.assign(graph_->size(), 0);
}

void SearchWalk::pushEntry(Entry e) {
  heap_.push_back(std::move(e));
  std::push_heap(heap_.begin(), heap_.end(), later);
}

void SearchWalk::pushPosition(CommitGraph::Position pos) {
  if (queuedPositions_[pos] != 0) return;
  queuedPositions_[pos] = 1;
  pushEntry(Entry{graph_->commitTimeAt(pos), seq_++, pos, nullptr});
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

void SearchWalk::pushRead(std::unique_ptr<CommitObject> commit) {
  std::int64_t time = 0;
  if (commit->committer)
    if (auto sig = parseSignature(*commit->committer)) time = sig->time;
  pushEntry(Entry{time, seq_++, kNone, std::move(commit)});
}

bool SearchWalk::next(Step& out) {
  while (!heap_.empty() && !failure_) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Entry e = std::move(heap_.back());
    heap_.pop_back();
    if (e.pos != kNone) {
      parents_.clear();
      if (graph_->parentsAt(e.pos, parents_)) {
        for (CommitGraph::Position p : parents_) pushPosition(p);
        out.id = graph_->idAt(e.pos);
        out.commit = nullptr;
        return true;
      }
      // An inconsistent record: the object itself is the authority.
      e.commit = read(graph_->idAt(e.pos));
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
