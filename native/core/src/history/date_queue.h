// The general walk's queue: newest committer time first, each commit once;
// ties leave in the order they were queued, as `git log --date-order` does.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/git.h"
#include "base/oid_map.h"
#include "objects/commit.h"

namespace engine {

class CommitGraph;

// The time the queue orders a commit by, from the graph file: -1 when the
// file cannot hold it as the object says it (0, or the all-ones value that
// negative and overflowing times are truncated to).
std::int64_t graphQueueTime(const CommitGraph& graph, std::uint32_t pos);

// The heap holds small entries; the commits wait in slots that are reused
// once taken, so the store never outgrows the walk's frontier. Queued
// commits wait undecoded: most tips of a large store are never taken, and
// only their committer time is needed to queue them.
class DateQueue {
 public:
  // keepTrees: remember the tree of every queued commit (for a path filter).
  DateQueue(git_odb* odb, const CommitGraph* graph, std::size_t expected, bool keepTrees)
      : odb_(odb), graph_(graph), queued_(expected), keepTrees_(keepTrees) {}

  // Queues a commit once at a time known already (graphQueueTime's).
  void pushAt(const git_oid& id, std::int64_t time) {
    if (queued_.insert(id)) place(id, nullptr, time);
  }

  // Queues a commit once; `raw` is its object when the caller read it.
  void push(const git_oid& id, git::OdbObject raw);

  // The newest queued commit, decoded; nothing when the queue is empty. A
  // commit that cannot be read or parsed is skipped.
  std::optional<CommitObject> pop();

  // The newest queued commit as it waits: raw is null when it was queued
  // from the graph file unread. For walks that take their parents from the
  // file too and read only the commits they keep.
  struct Taken {
    git_oid id;
    git::OdbObject raw;
  };
  std::optional<Taken> take();

  // Reads an object through the queue's object database; null when it
  // cannot be read.
  git::OdbObject readObject(const git_oid& id);

  // The trees of queued commits, known under a path filter only.
  const FlatOidMap<git_oid>& trees() const { return trees_; }

 private:
  struct Queued {
    std::int64_t time;
    std::uint64_t seq;
    std::uint32_t slot;
  };
  struct Waiting {
    git_oid id;
    git::OdbObject raw;
  };
  static bool lower(const Queued& a, const Queued& b) { return a.time != b.time ? a.time < b.time : a.seq > b.seq; }

  bool queueFromGraph(const git_oid& id);
  void place(const git_oid& id, git::OdbObject raw, std::int64_t time);

  git_odb* odb_;
  const CommitGraph* graph_;
  FlatOidSet queued_;
  bool keepTrees_;
  FlatOidMap<git_oid> trees_;
  std::vector<Queued> heap_;
  std::vector<Waiting> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::uint64_t seq_ = 0;
};

}  // namespace engine
