// The newest-first queue of the search walks: a commit waits as a number
// (its commit-graph position or commit-table index) or as the object the
// walk read; ties leave in the order they came, as in git log's date order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/commit.h"

namespace engine {

class CommitQueue {
 public:
  // The number of a commit that waits as the object read.
  static constexpr std::uint32_t kRead = 0xffffffffu;
  struct Entry {
    std::int64_t time;
    std::uint64_t seq;
    std::uint32_t number;                  // kRead when the commit was read
    std::unique_ptr<CommitObject> commit;  // set when it was read
  };

  void push(std::int64_t time, std::uint32_t number) { place(Entry{time, seq_++, number, nullptr}); }
  void push(std::unique_ptr<CommitObject> commit) {
    const std::int64_t time = committerTimeOf(*commit);
    place(Entry{time, seq_++, kRead, std::move(commit)});
  }
  bool empty() const { return heap_.empty(); }
  Entry pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Entry e = std::move(heap_.back());
    heap_.pop_back();
    return e;
  }

 private:
  static bool later(const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.seq > b.seq; }
  void place(Entry e) {
    heap_.push_back(std::move(e));
    std::push_heap(heap_.begin(), heap_.end(), later);
  }

  std::vector<Entry> heap_;
  std::uint64_t seq_ = 0;
};

}  // namespace engine
