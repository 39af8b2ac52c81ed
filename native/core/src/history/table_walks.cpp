/*
 * Runs the two walks over a CommitTable. TableReachWalk goes depth-first from a stack and keeps
 * its marks across calls to walk, so a second walk stops at commits the first one visited.
 * TableSearchWalk pops commits newest committer time first from a CommitQueue. Both take parents
 * and times from the table by index, and read only the commits the table lacks. Table commits are
 * marked in a byte vector indexed by table position; other commits are marked in an id set.
 */
#include "history/table_walks.h"

#include <algorithm>

#include "base/cancel.h"

namespace engine {

// tableMarks_ costs one byte per table commit and needs no hashing; marks_ holds only ids outside
// the table, so it starts small.
TableReachWalk::TableReachWalk(RepositoryView& view, const CommitTable& table, ShallowSet shallow)
    : view_(view), table_(table), shallow_(std::move(shallow)), tableMarks_(table.size(), 0), marks_(1024) {}

void TableReachWalk::pushIndex(CommitTable::Index i) {
  // Marks are never cleared, which is what lets countWithTable's second walk skip the target's
  // whole ancestry.
  if (tableMarks_[i] != 0) return;
  tableMarks_[i] = 1;
  stack_.push_back(Node{i, git_oid{}});
}

void TableReachWalk::push(const git_oid& id) {
  if (CommitTable::Index i = table_.find(id); i != CommitTable::kAbsent) return pushIndex(i);
  // insert is false for an id already marked, so each commit outside the table is stacked at most
  // once.
  if (marks_.insert(id)) stack_.push_back(Node{CommitTable::kAbsent, id});
}

// As ReachWalk reads a commit the commit-graph file lacks.
void TableReachWalk::readAndVisit(const git_oid& id, const Visitor& visit) {
  auto commit = readCommitUncached(view_, id);
  // The commit and everything reached only through it are skipped. The error is cleared so it does
  // not linger in libgit2's last error.
  if (!commit) {
    git_error_clear();
    return;
  }
  const bool shallow = isShallow(id);
  // A shallow commit reports zero parents, so skipMerges never drops it, and its parents are not
  // pushed.
  visit(Visit{CommitTable::kAbsent, shallow ? 0 : commit->parents.size(), &*commit});
  if (!shallow)
    for (const git_oid& p : commit->parents) push(p);
}

Result<void> TableReachWalk::walk(std::span<const git_oid> tips, const Visitor& visit) {
  // Opening the database once up front makes that failure an error, instead of letting every later
  // read skip silently.
  if (auto odb = view_.odb(); !odb) return fail(ErrorKind::Git, "Could not walk the commit graph: " + odb.error().message);
  for (const git_oid& tip : tips) push(tip);
  while (!stack_.empty()) {
    if (callCancelled()) return cancelledError();
    Node node = stack_.back();
    stack_.pop_back();
    if (node.index == CommitTable::kAbsent) {
      readAndVisit(node.id, visit);
      continue;
    }
    const bool shallow = isShallow(table_.id(node.index));
    auto parents = table_.parents(node.index);
    visit(Visit{node.index, shallow ? 0 : parents.size(), nullptr});
    if (shallow) continue;
    auto ids = table_.parentIds(node.index);
    // parents[k] is a table index, or kAbsent when the parent lies outside the table; then ids[k]
    // gives its id.
    for (std::size_t k = 0; k < parents.size(); ++k) {
      if (parents[k] != CommitTable::kAbsent) pushIndex(parents[k]);
      else push(ids[k]);
    }
  }
  return {};
}

TableSearchWalk::TableSearchWalk(RepositoryView& view, const CommitTable& table, ShallowSet shallow)
    : view_(view), table_(table), shallow_(std::move(shallow)), queued_(1024), queuedIndexes_(table.size(), 0) {}

void TableSearchWalk::pushIndex(CommitTable::Index i) {
  if (queuedIndexes_[i] != 0) return;
  queuedIndexes_[i] = 1;
  // The key is the committer time held in the table, so queuing reads no object.
  queue_.push(table_.committerTime(i), i);
}

// A commit the table lacks is read when queued, as SearchWalk reads one
// the commit-graph file lacks: a missing commit is nothing, one that is
// there but cannot be read ends the walk.
void TableSearchWalk::push(const git_oid& id) {
  if (CommitTable::Index i = table_.find(id); i != CommitTable::kAbsent) return pushIndex(i);
  if (!queued_.insert(id)) return;
  // A missing commit stays in queued_ and is never tried again.
  if (auto commit = read(id)) queue_.push(std::move(commit));
}

std::unique_ptr<CommitObject> TableSearchWalk::read(const git_oid& id) {
  auto commit = readCommitIfPresent(view_, id);
  if (!commit) {
    // Only the first failure is kept; next returns false from then on.
    if (!failure_) failure_ = commit.error();
    return nullptr;
  }
  // An empty optional means the object is absent, which yields null.
  return *commit ? std::make_unique<CommitObject>(std::move(**commit)) : nullptr;
}

bool TableSearchWalk::next(Step& out) {
  // A failure ends the walk even while entries remain queued.
  while (!queue_.empty() && !failure_) {
    CommitQueue::Entry e = queue_.pop();
    if (e.number == CommitQueue::kRead) {
      for (const git_oid& p : commitParents(*e.commit, shallow_)) push(p);
      out.id = e.commit->id;
      out.index = CommitTable::kAbsent;
      out.commit = std::move(e.commit);
      return true;
    }
    const CommitTable::Index index = e.number;
    const git_oid& id = table_.id(index);
    if (shallow_.empty() || !shallow_.contains(id)) {
      auto parents = table_.parents(index);
      auto ids = table_.parentIds(index);
      for (std::size_t k = 0; k < parents.size(); ++k) {
        if (parents[k] != CommitTable::kAbsent) pushIndex(parents[k]);
        else push(ids[k]);
      }
    }
    out.id = id;
    out.index = index;
    // A null commit tells the caller to take this commit from the table by index.
    out.commit = nullptr;
    return true;
  }
  return false;
}

}  // namespace engine
