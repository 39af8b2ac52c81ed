/*
 * Moves groups of changed lines through runs of identical lines so that hunks fall where git's
 * compaction puts them. Each side's marks flag changed lines; SideGroups walks the groups of
 * marked lines and slides one by a line when the line it leaves and the line it takes have the
 * same class, rewriting the marks. compactChanges walks one side's groups while keeping a group of
 * the other side in step, then settles each movable group: aligned with a change on the other
 * side, or at the split the indent heuristic scores best.
 */
#include "diff/compact.h"

#include <algorithm>

namespace engine::diff {

namespace {

// Weights of the indent heuristic, summed in addSplitScore and weighed in compareScores; a lower
// total is a better split.
constexpr int kMaxIndent = 200;
constexpr int kMaxBlanks = 20;
constexpr long kMaxSliding = 100;

constexpr int kStartOfFilePenalty = 1;
constexpr int kEndOfFilePenalty = 21;
constexpr int kTotalBlankWeight = -30;
constexpr int kPostBlankWeight = 6;
constexpr int kRelativeIndentPenalty = -4;
constexpr int kRelativeIndentWithBlankPenalty = 10;
constexpr int kRelativeOutdentPenalty = 24;
constexpr int kRelativeOutdentWithBlankPenalty = 17;
constexpr int kRelativeDedentPenalty = 23;
constexpr int kRelativeDedentWithBlankPenalty = 17;
constexpr int kIndentWeight = 60;

// git's indent scan counts only these as whitespace: a \v or \f ends the
// indent like any other character, so a line of them is not blank.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Columns of leading whitespace (tabs to multiples of 8), capped; -1 for a
// line of nothing but whitespace.
int indentOf(std::string_view line) {
  // For example "\t  x" gives 8 for the tab and 2 for the spaces, 10; "  \n" gives -1.
  int indent = 0;
  for (char c : line) {
    if (!isSpace(c)) return indent;
    if (c == ' ') indent += 1;
    else if (c == '\t') indent += 8 - indent % 8;
    if (indent >= kMaxIndent) return kMaxIndent;
  }
  return -1;
}

struct Group {
  long start = 0, end = 0;  // [start, end) changed lines; empty between unchanged lines
};

class SideGroups {
 public:
  explicit SideGroups(const CompactSide& s) : s_(s), n_(static_cast<long>(s.marks.size())) {}

  long size() const { return n_; }
  const CompactSide& side() const { return s_; }

  void init(Group& g) const {
    g.start = g.end = 0;
    while (s_.marks[g.end]) ++g.end;
  }
  bool next(Group& g) const {
    if (g.end == n_) return false;
    // Skips the one unchanged line after the group; between two unchanged lines the group is
    // empty.
    g.start = g.end + 1;
    for (g.end = g.start; s_.marks[g.end]; ++g.end) {}
    return true;
  }
  bool previous(Group& g) const {
    if (g.start == 0) return false;
    g.end = g.start - 1;
    for (g.start = g.end; s_.marks[g.start - 1]; --g.start) {}
    return true;
  }
  // Unmarks the group's first line and marks the line after it; a group of changed lines directly
  // below is then taken in, so groups can merge.
  bool slideDown(Group& g) const {
    if (g.end < n_ && same(g.start, g.end)) {
      s_.marks[g.start++] = 0;
      s_.marks[g.end++] = 1;
      while (s_.marks[g.end]) ++g.end;
      return true;
    }
    return false;
  }
  bool slideUp(Group& g) const {
    if (g.start > 0 && same(g.start - 1, g.end - 1)) {
      s_.marks[--g.start] = 1;
      s_.marks[--g.end] = 0;
      while (s_.marks[g.start - 1]) --g.start;
      return true;
    }
    return false;
  }
  int indent(long i) const { return indentOf(s_.lines[static_cast<std::size_t>(i)]); }

 private:
  bool same(long i, long j) const {
    return s_.classes[static_cast<std::size_t>(i)] == s_.classes[static_cast<std::size_t>(j)];
  }
  const CompactSide& s_;
  long n_;
};

struct SplitMeasure {
  bool endOfFile = false;
  int indent = -1;
  int preBlank = 0, preIndent = -1;
  int postBlank = 0, postIndent = -1;
};

struct SplitScore {
  int effectiveIndent = 0;
  int penalty = 0;
};

// split is the index of the first line below the split; blank lines above and below are counted,
// and a run of kMaxBlanks is taken as indent 0.
SplitMeasure measureSplit(const SideGroups& side, long split) {
  SplitMeasure m;
  if (split >= side.size()) {
    m.endOfFile = true;
    m.indent = -1;
  } else {
    m.indent = side.indent(split);
  }
  for (long i = split - 1; i >= 0; --i) {
    m.preIndent = side.indent(i);
    if (m.preIndent != -1) break;
    if (++m.preBlank == kMaxBlanks) {
      m.preIndent = 0;
      break;
    }
  }
  for (long i = split + 1; i < side.size(); ++i) {
    m.postIndent = side.indent(i);
    if (m.postIndent != -1) break;
    if (++m.postBlank == kMaxBlanks) {
      m.postIndent = 0;
      break;
    }
  }
  return m;
}

void addSplitScore(const SplitMeasure& m, SplitScore& s) {
  if (m.preIndent == -1 && m.preBlank == 0) s.penalty += kStartOfFilePenalty;
  if (m.endOfFile) s.penalty += kEndOfFilePenalty;
  // A blank split line counts itself as one of the blank lines after the split.
  int postBlank = m.indent == -1 ? 1 + m.postBlank : 0;
  int totalBlank = m.preBlank + postBlank;
  s.penalty += kTotalBlankWeight * totalBlank;
  s.penalty += kPostBlankWeight * postBlank;
  int indent = m.indent != -1 ? m.indent : m.postIndent;
  bool anyBlanks = totalBlank != 0;
  s.effectiveIndent += indent;
  if (indent == -1 || m.preIndent == -1) {
    // no relative indentation to judge
  } else if (indent > m.preIndent) {
    s.penalty += anyBlanks ? kRelativeIndentWithBlankPenalty : kRelativeIndentPenalty;
  } else if (indent == m.preIndent) {
    // same level
  } else if (m.postIndent != -1 && m.postIndent > indent) {
    s.penalty += anyBlanks ? kRelativeOutdentWithBlankPenalty : kRelativeOutdentPenalty;
  } else {
    s.penalty += anyBlanks ? kRelativeDedentWithBlankPenalty : kRelativeDedentPenalty;
  }
}

// Only the sign of the indent difference counts: effective indents 4 against 8 with penalties 10
// against 0 give -60 + 10 = -50, so the first is better.
int compareScores(const SplitScore& a, const SplitScore& b) {
  int cmpIndents = (a.effectiveIndent > b.effectiveIndent) - (a.effectiveIndent < b.effectiveIndent);
  return kIndentWeight * cmpIndents + (a.penalty - b.penalty);
}

// The end the group should slide up to, by the indent heuristic.
long bestShift(const SideGroups& side, const Group& g, long earliestEnd, long groupSize) {
  // Candidate ends run from the highest of these bounds up to g.end, where the group sits after
  // sliding fully down; each candidate scores the split below the group and the one above it.
  long shift = std::max({earliestEnd, g.end - groupSize - 1, g.end - kMaxSliding});
  long best = -1;
  SplitScore bestScore;
  for (; shift <= g.end; ++shift) {
    SplitScore score;
    addSplitScore(measureSplit(side, shift), score);
    addSplitScore(measureSplit(side, shift - groupSize), score);
    // On a tie the later candidate wins, so the group stays as low as it can.
    if (best == -1 || compareScores(score, bestScore) <= 0) {
      bestScore = score;
      best = shift;
    }
  }
  return best;
}

}  // namespace

void compactChanges(CompactSide sideIn, CompactSide otherIn, bool indentHeuristic) {
  SideGroups side(sideIn), other(otherIn);
  Group g, go;
  side.init(g);
  other.init(go);

  for (;;) {
    if (g.end != g.start) {
      long groupSize, earliestEnd, endMatchingOther;
      // Slides fully up, then fully down; sliding can merge a neighbouring group, so it repeats
      // until the size stays the same.
      do {
        groupSize = g.end - g.start;
        endMatchingOther = -1;
        while (side.slideUp(g)) other.previous(go);
        earliestEnd = g.end;
        // The lowest end at which the other side has a change next to the group.
        if (go.end > go.start) endMatchingOther = g.end;
        while (side.slideDown(g)) {
          other.next(go);
          if (go.end > go.start) endMatchingOther = g.end;
        }
      } while (groupSize != g.end - g.start);

      if (g.end == earliestEnd) {
        // it cannot move
      } else if (endMatchingOther != -1) {
        // Keep it together with the change on the other side.
        while (go.end == go.start) {
          side.slideUp(g);
          other.previous(go);
        }
      } else if (indentHeuristic) {
        // The target is at most g.end, so the group only moves up here.
        long target = bestShift(side, g, earliestEnd, groupSize);
        while (g.end > target) {
          side.slideUp(g);
          other.previous(go);
        }
      }
    }
    // The other side moves to its next group too, keeping both walks in step.
    if (!side.next(g)) break;
    other.next(go);
  }
}

}  // namespace engine::diff
