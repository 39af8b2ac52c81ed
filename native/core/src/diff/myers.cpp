#include "diff/myers.h"
#include "base/cancel.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace engine::diff {

namespace {

constexpr long kMaxEqLimit = 1024;   // lines with more matches than this are "many"
constexpr long kSimScanWindow = 100;  // how far the set-aside looks around a line
constexpr long kKeepRun = 4;          // ratio that keeps a many-match line in a run
constexpr long kSnakeCount = 20;      // a diagonal this long is a "good snake"
constexpr long kHeuristicMinCost = 256;
constexpr long kMaxCostMin = 256;
constexpr long kHeuristicFactor = 4;
constexpr long kLineMax = LONG_MAX;

// git's cheap square root: the next power of two of about sqrt(n).
long bogoSqrt(long n) {
  long i = 1;
  for (; n > 0; n >>= 2) i <<= 1;
  return i;
}

// The lines that take part in the search after the set-aside: their classes
// and their index in the whole side.
struct Reduced {
  std::vector<std::uint32_t> classes;
  std::vector<long> index;
};

// Whether a line with many matches at i sits in a run dominated by lines
// without a match, so that it is better set aside with them.
bool cleanMultiMatch(const std::vector<char>& dis, long i, long s, long e) {
  if (i - s > kSimScanWindow) s = i - kSimScanWindow;
  if (e - i > kSimScanWindow) e = i + kSimScanWindow;
  long r, rdis0 = 0, rpdis0 = 1, rdis1 = 0, rpdis1 = 1;
  for (r = 1; i - r >= s; ++r) {
    if (!dis[i - r]) ++rdis0;
    else if (dis[i - r] == 2) ++rpdis0;
    else break;
  }
  if (rdis0 == 0) return false;
  for (r = 1; i + r <= e; ++r) {
    if (!dis[i + r]) ++rdis1;
    else if (dis[i + r] == 2) ++rpdis1;
    else break;
  }
  if (rdis1 == 0) return false;
  rdis1 += rdis0;
  rpdis1 += rpdis0;
  return rpdis1 * kKeepRun < rpdis1 + rdis1;
}

// Marks lines in [start, end] that have no match on the other side (or are
// buried in such lines) as changed and returns the rest.
Reduced setAside(std::span<const std::uint32_t> side, const std::vector<long>& otherCount, long start, long end,
                 char* changed) {
  long limit = std::min(bogoSqrt(static_cast<long>(side.size())), kMaxEqLimit);
  std::vector<char> dis(side.size() + 1, 0);
  for (long i = start; i <= end; ++i) {
    long nm = otherCount[side[static_cast<std::size_t>(i)]];
    dis[static_cast<std::size_t>(i)] = nm == 0 ? 0 : nm >= limit ? 2 : 1;
  }
  Reduced out;
  for (long i = start; i <= end; ++i) {
    char d = dis[static_cast<std::size_t>(i)];
    if (d == 1 || (d == 2 && !cleanMultiMatch(dis, i, start, end))) {
      out.classes.push_back(side[static_cast<std::size_t>(i)]);
      out.index.push_back(i);
    } else {
      changed[i] = 1;
    }
  }
  return out;
}

struct Split {
  long i1 = 0, i2 = 0;
  bool minLow = false, minHigh = false;
};

struct Search {
  const std::uint32_t* ha1;
  const std::uint32_t* ha2;
  long* kvdf;  // forward furthest-reaching paths, indexed by diagonal
  long* kvdb;  // backward ones
  long maxCost;
};

// Finds a point on an optimal (or, past the cut-offs, good enough) path
// through the box [off1, lim1) x [off2, lim2).
Split split(const Search& s, long off1, long lim1, long off2, long lim2, bool needMin) {
  const std::uint32_t* ha1 = s.ha1;
  const std::uint32_t* ha2 = s.ha2;
  long* kvdf = s.kvdf;
  long* kvdb = s.kvdb;
  long dmin = off1 - lim2, dmax = lim1 - off2;
  long fmid = off1 - off2, bmid = lim1 - lim2;
  bool odd = ((fmid - bmid) & 1) != 0;
  long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
  long d, i1, i2, prev1;
  Split spl;

  kvdf[fmid] = off1;
  kvdb[bmid] = lim1;

  for (long ec = 1;; ++ec) {
    bool gotSnake = false;

    // Widen the forward diagonals by one on each side that stays inside
    // the box; the outer slot is primed so the loop needs no checks.
    if (fmin > dmin) kvdf[--fmin - 1] = -1;
    else ++fmin;
    if (fmax < dmax) kvdf[++fmax + 1] = -1;
    else --fmax;

    for (d = fmax; d >= fmin; d -= 2) {
      i1 = kvdf[d - 1] >= kvdf[d + 1] ? kvdf[d - 1] + 1 : kvdf[d + 1];
      prev1 = i1;
      i2 = i1 - d;
      for (; i1 < lim1 && i2 < lim2 && ha1[i1] == ha2[i2]; ++i1, ++i2) {}
      if (i1 - prev1 > kSnakeCount) gotSnake = true;
      kvdf[d] = i1;
      if (odd && bmin <= d && d <= bmax && kvdb[d] <= i1) {
        spl.i1 = i1;
        spl.i2 = i2;
        spl.minLow = spl.minHigh = true;
        return spl;
      }
    }

    if (bmin > dmin) kvdb[--bmin - 1] = kLineMax;
    else ++bmin;
    if (bmax < dmax) kvdb[++bmax + 1] = kLineMax;
    else --bmax;

    for (d = bmax; d >= bmin; d -= 2) {
      i1 = kvdb[d - 1] < kvdb[d + 1] ? kvdb[d - 1] : kvdb[d + 1] - 1;
      prev1 = i1;
      i2 = i1 - d;
      for (; i1 > off1 && i2 > off2 && ha1[i1 - 1] == ha2[i2 - 1]; --i1, --i2) {}
      if (prev1 - i1 > kSnakeCount) gotSnake = true;
      kvdb[d] = i1;
      if (!odd && fmin <= d && d <= fmax && i1 <= kvdf[d]) {
        spl.i1 = i1;
        spl.i2 = i2;
        spl.minLow = spl.minHigh = true;
        return spl;
      }
    }

    if (needMin) continue;

    // Past a certain cost, settle for a diagonal that has come far along a
    // long snake.
    if (gotSnake && ec > kHeuristicMinCost) {
      long best = 0;
      for (d = fmax; d >= fmin; d -= 2) {
        long dd = d > fmid ? d - fmid : fmid - d;
        i1 = kvdf[d];
        i2 = i1 - d;
        long v = (i1 - off1) + (i2 - off2) - dd;
        if (v > kHeuristicFactor * ec && v > best && off1 + kSnakeCount <= i1 && i1 < lim1 &&
            off2 + kSnakeCount <= i2 && i2 < lim2) {
          for (long k = 1; ha1[i1 - k] == ha2[i2 - k]; ++k) {
            if (k == kSnakeCount) {
              best = v;
              spl.i1 = i1;
              spl.i2 = i2;
              break;
            }
          }
        }
      }
      if (best > 0) {
        spl.minLow = true;
        spl.minHigh = false;
        return spl;
      }
      for (d = bmax; d >= bmin; d -= 2) {
        long dd = d > bmid ? d - bmid : bmid - d;
        i1 = kvdb[d];
        i2 = i1 - d;
        long v = (lim1 - i1) + (lim2 - i2) - dd;
        if (v > kHeuristicFactor * ec && v > best && off1 < i1 && i1 <= lim1 - kSnakeCount && off2 < i2 &&
            i2 <= lim2 - kSnakeCount) {
          for (long k = 0; ha1[i1 + k] == ha2[i2 + k]; ++k) {
            if (k == kSnakeCount - 1) {
              best = v;
              spl.i1 = i1;
              spl.i2 = i2;
              break;
            }
          }
        }
      }
      if (best > 0) {
        spl.minLow = false;
        spl.minHigh = true;
        return spl;
      }
    }

    // Enough: take the furthest-reaching path found so far.
    if (ec >= s.maxCost) {
      long fbest = -1, fbest1 = -1;
      for (d = fmax; d >= fmin; d -= 2) {
        i1 = std::min(kvdf[d], lim1);
        i2 = i1 - d;
        if (lim2 < i2) i1 = lim2 + d, i2 = lim2;
        if (fbest < i1 + i2) {
          fbest = i1 + i2;
          fbest1 = i1;
        }
      }
      long bbest = kLineMax, bbest1 = kLineMax;
      for (d = bmax; d >= bmin; d -= 2) {
        i1 = std::max(off1, kvdb[d]);
        i2 = i1 - d;
        if (i2 < off2) i1 = off2 + d, i2 = off2;
        if (i1 + i2 < bbest) {
          bbest = i1 + i2;
          bbest1 = i1;
        }
      }
      if ((lim1 + lim2) - bbest < fbest - (off1 + off2)) {
        spl.i1 = fbest1;
        spl.i2 = fbest - fbest1;
        spl.minLow = true;
        spl.minHigh = false;
      } else {
        spl.i1 = bbest1;
        spl.i2 = bbest - bbest1;
        spl.minLow = false;
        spl.minHigh = true;
      }
      return spl;
    }
  }
}

struct Sides {
  const Reduced& r1;
  const Reduced& r2;
  char* changed1;
  char* changed2;
};

void compareRecords(const Search& s, const Sides& sides, long off1, long lim1, long off2, long lim2, bool needMin) {
  // An explicit stack keeps deep recursions off the thread's stack.
  struct Box { long off1, lim1, off2, lim2; bool needMin; };
  std::vector<Box> stack{{off1, lim1, off2, lim2, needMin}};
  while (!stack.empty()) {
    if (callCancelled()) return;  // the marks are incomplete: callers check again
    Box b = stack.back();
    stack.pop_back();
    for (; b.off1 < b.lim1 && b.off2 < b.lim2 && s.ha1[b.off1] == s.ha2[b.off2]; ++b.off1, ++b.off2) {}
    for (; b.off1 < b.lim1 && b.off2 < b.lim2 && s.ha1[b.lim1 - 1] == s.ha2[b.lim2 - 1]; --b.lim1, --b.lim2) {}
    if (b.off1 == b.lim1) {
      for (; b.off2 < b.lim2; ++b.off2) sides.changed2[sides.r2.index[static_cast<std::size_t>(b.off2)]] = 1;
    } else if (b.off2 == b.lim2) {
      for (; b.off1 < b.lim1; ++b.off1) sides.changed1[sides.r1.index[static_cast<std::size_t>(b.off1)]] = 1;
    } else {
      Split spl = split(s, b.off1, b.lim1, b.off2, b.lim2, b.needMin);
      // Marks do not depend on the order the boxes are done in.
      stack.push_back({spl.i1, b.lim1, spl.i2, b.lim2, spl.minHigh});
      stack.push_back({b.off1, spl.i1, b.off2, spl.i2, spl.minLow});
    }
  }
}

}  // namespace

void myersDiff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
               bool minimal, char* changedA, char* changedB) {
  long n1 = static_cast<long>(a.size()), n2 = static_cast<long>(b.size());
  // Common leading and trailing lines take no part.
  long start = 0;
  long lim = std::min(n1, n2);
  while (start < lim && a[static_cast<std::size_t>(start)] == b[static_cast<std::size_t>(start)]) ++start;
  long tail = 0;
  lim -= start;
  while (tail < lim && a[static_cast<std::size_t>(n1 - 1 - tail)] == b[static_cast<std::size_t>(n2 - 1 - tail)]) ++tail;
  long end1 = n1 - tail - 1, end2 = n2 - tail - 1;

  // Occurrence counts over the whole of each side, as git counts them.
  std::vector<long> count1(classCount, 0), count2(classCount, 0);
  for (std::uint32_t c : a) ++count1[c];
  for (std::uint32_t c : b) ++count2[c];
  Reduced r1 = setAside(a, count2, start, end1, changedA);
  Reduced r2 = setAside(b, count1, start, end2, changedB);

  long nreff1 = static_cast<long>(r1.classes.size()), nreff2 = static_cast<long>(r2.classes.size());
  long ndiags = nreff1 + nreff2 + 3;
  std::vector<long> kvd(static_cast<std::size_t>(2 * ndiags + 2), 0);
  Search s;
  s.ha1 = r1.classes.data();
  s.ha2 = r2.classes.data();
  s.kvdf = kvd.data() + nreff2 + 1;
  s.kvdb = s.kvdf + ndiags;
  s.maxCost = std::max(bogoSqrt(ndiags), kMaxCostMin);
  compareRecords(s, Sides{r1, r2, changedA, changedB}, 0, nreff1, 0, nreff2, minimal);
}

}  // namespace engine::diff
