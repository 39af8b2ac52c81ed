#include "diff/histogram.h"
#include "base/cancel.h"

#include <algorithm>
#include <vector>

#include "diff/myers.h"

namespace engine::diff {

namespace {

constexpr std::uint32_t kMaxChainLength = 64;  // lines more frequent than this anchor nothing

// Lines are numbered from 1 here, as in git's implementation, so that 0 can
// mean "none".
class Histogram {
 public:
  Histogram(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
            char* changedA, char* changedB)
      : a_(a), b_(b), classCount_(classCount), changedA_(changedA), changedB_(changedB),
        head_(classCount, 0), count_(classCount, 0), next_(a.size() + 1, 0) {}

  void run() { diffRegion(1, static_cast<long>(a_.size()), 1, static_cast<long>(b_.size())); }

 private:
  struct Region {
    long begin1 = 0, end1 = 0, begin2 = 0, end2 = 0;
  };

  std::uint32_t A(long line) const { return a_[static_cast<std::size_t>(line - 1)]; }
  std::uint32_t B(long line) const { return b_[static_cast<std::size_t>(line - 1)]; }

  void diffRegion(long line1, long count1, long line2, long count2) {
    // Regions are disjoint, so the order they are done in does not matter;
    // a stack of them keeps long inputs off the thread's stack.
    struct Pending { long line1, count1, line2, count2; };
    std::vector<Pending> stack{{line1, count1, line2, count2}};
    while (!stack.empty()) {
      if (callCancelled()) return;  // the marks are incomplete: callers check again
      Pending r = stack.back();
      stack.pop_back();
      if (r.count1 <= 0 && r.count2 <= 0) continue;
      if (r.count1 == 0) {
        while (r.count2--) changedB_[r.line2++ - 1] = 1;
        continue;
      }
      if (r.count2 == 0) {
        while (r.count1--) changedA_[r.line1++ - 1] = 1;
        continue;
      }
      Region lcs;
      if (findLcs(lcs, r.line1, r.count1, r.line2, r.count2)) {
        fallBack(r.line1, r.count1, r.line2, r.count2);
        continue;
      }
      if (lcs.begin1 == 0 && lcs.begin2 == 0) {
        while (r.count1--) changedA_[r.line1++ - 1] = 1;
        while (r.count2--) changedB_[r.line2++ - 1] = 1;
        continue;
      }
      long last1 = r.line1 + r.count1 - 1, last2 = r.line2 + r.count2 - 1;
      stack.push_back({lcs.end1 + 1, last1 - lcs.end1, lcs.end2 + 1, last2 - lcs.end2});
      stack.push_back({r.line1, lcs.begin1 - r.line1, r.line2, lcs.begin2 - r.line2});
    }
  }

  // Myers on just this region, with its own set-aside, as git does it.
  void fallBack(long line1, long count1, long line2, long count2) {
    myersDiff(a_.subspan(static_cast<std::size_t>(line1 - 1), static_cast<std::size_t>(count1)),
              b_.subspan(static_cast<std::size_t>(line2 - 1), static_cast<std::size_t>(count2)), classCount_, false,
              changedA_ + (line1 - 1), changedB_ + (line2 - 1));
  }

  // Returns true when the regions share lines but all of them are too
  // frequent to anchor on (the caller falls back to Myers).
  bool findLcs(Region& lcs, long line1, long count1, long line2, long count2) {
    long last1 = line1 + count1 - 1, last2 = line2 + count2 - 1;
    // Index the old region: per class its occurrences in ascending order.
    for (long p = last1; p >= line1; --p) {
      std::uint32_t c = A(p);
      if (count_[c] == 0) {
        touched_.push_back(c);
        next_[static_cast<std::size_t>(p)] = 0;
      } else {
        next_[static_cast<std::size_t>(p)] = head_[c];
      }
      head_[c] = p;
      ++count_[c];
    }
    std::uint32_t bestCount = kMaxChainLength + 1;
    bool hasCommon = false;
    for (long bp = line2; bp <= last2;) {
      long bNext = bp + 1;
      std::uint32_t c = B(bp);
      if (count_[c] == 0) {
        bp = bNext;
        continue;
      }
      if (count_[c] > bestCount) {
        hasCommon = true;
        bp = bNext;
        continue;
      }
      hasCommon = true;
      for (long p = head_[c]; p != 0;) {
        long np = next_[static_cast<std::size_t>(p)];
        long as = p, bs = bp, ae = p, be = bp;
        std::uint32_t rc = count_[c];
        while (line1 < as && line2 < bs && A(as - 1) == B(bs - 1)) {
          --as;
          --bs;
          if (rc > 1) rc = std::min(rc, count_[A(as)]);
        }
        while (ae < last1 && be < last2 && A(ae + 1) == B(be + 1)) {
          ++ae;
          ++be;
          if (rc > 1) rc = std::min(rc, count_[A(ae)]);
        }
        if (bNext <= be) bNext = be + 1;
        if (lcs.end1 - lcs.begin1 < ae - as || rc < bestCount) {
          lcs = Region{as, ae, bs, be};
          bestCount = rc;
        }
        // Go on with the first occurrence after the run just matched.
        while (np != 0 && np <= ae) np = next_[static_cast<std::size_t>(np)];
        p = np;
      }
      bp = bNext;
    }
    for (std::uint32_t t : touched_) {
      count_[t] = 0;
      head_[t] = 0;
    }
    touched_.clear();
    return hasCommon && bestCount > kMaxChainLength;
  }

  std::span<const std::uint32_t> a_, b_;
  std::uint32_t classCount_;
  char* changedA_;
  char* changedB_;
  std::vector<long> head_;            // first occurrence of a class in the region, 0 for none
  std::vector<std::uint32_t> count_;  // occurrences of a class in the region
  std::vector<long> next_;            // next occurrence of the same class, 0 for none
  std::vector<std::uint32_t> touched_;
};

}  // namespace

void histogramDiff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
                   char* changedA, char* changedB) {
  Histogram(a, b, classCount, changedA, changedB).run();
}

}  // namespace engine::diff
