#include "diff/patience.h"

#include <vector>

#include "diff/myers.h"

namespace engine::diff {

namespace {

// Old lines [begin1, end1) against new lines [begin2, end2), 0-based.
struct Region {
  std::size_t begin1, end1, begin2, end2;
};

// A line content unique on both sides of a region: its two positions.
struct UniquePair {
  std::size_t line1, line2;
};

class Patience {
 public:
  Patience(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
           char* changedA, char* changedB)
      : a_(a), b_(b), classCount_(classCount), changedA_(changedA), changedB_(changedB),
        countA_(classCount, 0), countB_(classCount, 0), posA_(classCount, 0), posB_(classCount, 0) {}

  // Regions are disjoint, so the order they are done in does not matter; a
  // stack of them keeps long inputs off the thread's stack.
  void run() {
    pending_.push_back({0, a_.size(), 0, b_.size()});
    while (!pending_.empty()) {
      Region r = pending_.back();
      pending_.pop_back();
      diffRegion(r);
    }
  }

 private:
  void diffRegion(const Region& r) {
    if (r.begin1 == r.end1 || r.begin2 == r.end2) {
      markAll(r);
      return;
    }
    bool common = false;
    std::vector<UniquePair> pairs = uniquePairs(r, common);
    if (!common) {
      markAll(r);
      return;
    }
    if (pairs.empty()) {
      myersDiff(a_.subspan(r.begin1, r.end1 - r.begin1), b_.subspan(r.begin2, r.end2 - r.begin2), classCount_,
                false, changedA_ + r.begin1, changedB_ + r.begin2);
      return;
    }
    walk(r, longestChain(pairs));
  }

  void markAll(const Region& r) {
    for (std::size_t i = r.begin1; i < r.end1; ++i) changedA_[i] = 1;
    for (std::size_t i = r.begin2; i < r.end2; ++i) changedB_[i] = 1;
  }

  // The contents occurring exactly once in each side of the region, in
  // ascending old position; `common` says whether the sides share any line.
  std::vector<UniquePair> uniquePairs(const Region& r, bool& common) {
    for (std::size_t i = r.begin1; i < r.end1; ++i) {
      std::uint32_t c = a_[i];
      if (countA_[c]++ == 0) {
        posA_[c] = i;
        touched_.push_back(c);
      }
    }
    for (std::size_t i = r.begin2; i < r.end2; ++i) {
      std::uint32_t c = b_[i];
      if (countA_[c] == 0) continue;
      common = true;
      if (countB_[c]++ == 0) posB_[c] = i;
    }
    std::vector<UniquePair> pairs;
    for (std::size_t i = r.begin1; i < r.end1; ++i) {
      std::uint32_t c = a_[i];
      if (countA_[c] == 1 && countB_[c] == 1) pairs.push_back({i, posB_[c]});
    }
    for (std::uint32_t c : touched_) countA_[c] = countB_[c] = 0;
    touched_.clear();
    return pairs;
  }

  // Patience sorting: each pair goes on the pile after the last one whose
  // top has a smaller new position, linked to that top; the chain is the
  // last pile's top followed back. Returned in ascending order.
  static std::vector<UniquePair> longestChain(const std::vector<UniquePair>& pairs) {
    std::vector<std::size_t> tops;                               // pile tops, indexes into pairs
    std::vector<std::size_t> previous(pairs.size(), SIZE_MAX);  // link to the pile top below
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      // The last pile whose top's new position is below this pair's.
      std::size_t lo = 0, hi = tops.size();
      while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (pairs[tops[mid]].line2 > pairs[k].line2) hi = mid;
        else lo = mid + 1;
      }
      if (lo > 0) previous[k] = tops[lo - 1];
      if (lo == tops.size()) tops.push_back(k);
      else tops[lo] = k;
    }
    std::vector<UniquePair> chain;
    for (std::size_t k = tops.back(); k != SIZE_MAX; k = previous[k]) chain.push_back(pairs[k]);
    return {chain.rbegin(), chain.rend()};
  }

  // Grows the common lines around each chain pair and queues the gaps.
  void walk(const Region& r, const std::vector<UniquePair>& chain) {
    std::size_t o = r.begin1, n = r.begin2;
    std::size_t k = 0;
    for (;;) {
      std::size_t s = r.end1, t = r.end2;
      if (k < chain.size()) {
        s = chain[k].line1;
        t = chain[k].line2;
        while (s > o && t > n && a_[s - 1] == b_[t - 1]) {
          --s;
          --t;
        }
      }
      while (o < s && n < t && a_[o] == b_[n]) {
        ++o;
        ++n;
      }
      if (o < s || n < t) pending_.push_back({o, s, n, t});
      if (k == chain.size()) return;
      while (k + 1 < chain.size() && chain[k + 1].line1 == chain[k].line1 + 1 &&
             chain[k + 1].line2 == chain[k].line2 + 1)
        ++k;
      o = chain[k].line1 + 1;
      n = chain[k].line2 + 1;
      ++k;
    }
  }

  std::span<const std::uint32_t> a_, b_;
  std::uint32_t classCount_;
  char* changedA_;
  char* changedB_;
  std::vector<std::uint32_t> countA_, countB_;  // occurrences of a class in the region, per side
  std::vector<std::size_t> posA_, posB_;        // first occurrence of a class in the region, per side
  std::vector<std::uint32_t> touched_;
  std::vector<Region> pending_;
};

}  // namespace

void patienceDiff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
                  char* changedA, char* changedB) {
  Patience(a, b, classCount, changedA, changedB).run();
}

}  // namespace engine::diff
