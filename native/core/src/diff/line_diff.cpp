/*
 * Decides how each line pair is compared and turns the result into change blocks. Every line of
 * both sides gets a dense class number from one shared hash table, so equal lines on either side
 * get the same number. The chosen algorithm then marks changed lines on each side, compaction
 * optionally shifts those marks, and blocksOf pairs the runs of marked lines into ChangeBlocks.
 * blocksOf relies on the guard slots that ChangeMarks keeps at both ends.
 */
#include "diff/line_diff.h"

#include <cstdint>
#include <cstring>

#include "diff/compact.h"
#include "diff/histogram.h"
#include "diff/marks.h"
#include "diff/myers.h"
#include "diff/patience.h"

namespace engine::diff {

namespace {

// Equal lines get equal class numbers, dense from 0.
struct Classified {
  std::vector<std::uint32_t> oldClasses, newClasses;
  std::uint32_t count = 0;
};

// A line hash that reads eight bytes at a time; every file diff hashes each
// line once, so this is a good part of the cost of small diffs.
std::uint64_t lineHash(std::string_view line) {
  constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;
  // Seeding with the length matters because the tail word is zero-padded: without it, "ab" and
  // "ab" followed by a NUL byte would hash alike.
  std::uint64_t h = line.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  // Copies the 0 to 7 leftover bytes into a zeroed word; for a 16-byte line i is 16 and nothing is
  // copied.
  std::memcpy(&tail, line.data() + i, line.size() - i);
  h = (h ^ tail) * kMul;
  // The final fold mixes the high bits into the low ones, which are the only bits the table index
  // (h & mask_) uses.
  return h ^ (h >> 32);
}

// Open addressing over the distinct lines, sized once for all lines of both
// sides (no rehashing, one allocation per table).
class LineClasses {
 public:
  explicit LineClasses(std::size_t lines) {
    std::size_t size = 16;
    while (size < lines * 2) size <<= 1;
    slots_.assign(size, 0);
    mask_ = size - 1;
  }
  std::uint32_t classOf(std::string_view line) {
    std::uint64_t h = lineHash(line);
    // Linear probing always reaches an empty slot, because there are never more distinct lines
    // than the count the table was sized for.
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      std::uint32_t slot = slots_[i];
      if (slot == 0) {
        keys_.push_back(line);
        hashes_.push_back(h);
        // Slots hold class + 1 so that 0 can mean empty; the new class is keys_.size() - 1, which
        // keeps the classes dense from 0.
        slots_[i] = static_cast<std::uint32_t>(keys_.size());
        return slots_[i] - 1;
      }
      // The stored hash is compared first, so most probes that collide skip the string comparison.
      if (hashes_[slot - 1] == h && keys_[slot - 1] == line) return slot - 1;
    }
  }
  std::uint32_t count() const { return static_cast<std::uint32_t>(keys_.size()); }

 private:
  std::vector<std::uint32_t> slots_;  // class + 1, 0 for empty
  std::vector<std::string_view> keys_;
  std::vector<std::uint64_t> hashes_;
  std::size_t mask_ = 0;
};

Classified classify(std::span<const std::string_view> oldLines, std::span<const std::string_view> newLines) {
  Classified out;
  // One table serves both sides, since an old line and an equal new line must share a class.
  LineClasses table(oldLines.size() + newLines.size());
  out.oldClasses.reserve(oldLines.size());
  out.newClasses.reserve(newLines.size());
  for (std::string_view line : oldLines) out.oldClasses.push_back(table.classOf(line));
  for (std::string_view line : newLines) out.newClasses.push_back(table.classOf(line));
  out.count = table.count();
  return out;
}

// Pairs the runs of changed lines between equal lines into blocks.
std::vector<ChangeBlock> blocksOf(const ChangeMarks& oldMarks, const ChangeMarks& newMarks) {
  std::vector<ChangeBlock> blocks;
  std::ptrdiff_t n1 = static_cast<std::ptrdiff_t>(oldMarks.size()), n2 = static_cast<std::ptrdiff_t>(newMarks.size());
  std::ptrdiff_t i1 = 0, i2 = 0;
  while (i1 < n1 || i2 < n2) {
    // At the end of one side the guard slot (always 0) is read, so the inner whiles stop there.
    // Old marks 0110 and new marks 010 give one block, old [1,3) against new [1,2).
    if (oldMarks[i1] || newMarks[i2]) {
      ChangeBlock b;
      b.oldBegin = static_cast<std::size_t>(i1);
      b.newBegin = static_cast<std::size_t>(i2);
      while (oldMarks[i1]) ++i1;
      while (newMarks[i2]) ++i2;
      b.oldEnd = static_cast<std::size_t>(i1);
      b.newEnd = static_cast<std::size_t>(i2);
      blocks.push_back(b);
    } else {
      // Unchanged lines pair one-to-one, so both sides advance together.
      ++i1;
      ++i2;
    }
  }
  return blocks;
}

}  // namespace

std::optional<DiffAlgorithm> algorithmNamed(std::string_view name) {
  // Matching is exact and case-sensitive; DiffPreparer lowercases the configured name first.
  if (name == "myers" || name == "default") return DiffAlgorithm::Myers;
  if (name == "minimal") return DiffAlgorithm::Minimal;
  if (name == "histogram") return DiffAlgorithm::Histogram;
  if (name == "patience") return DiffAlgorithm::Patience;
  return std::nullopt;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    // Each line keeps its "\n". "a\nb" gives "a\n" and "b", and empty text gives no lines.
    std::size_t end = eol == std::string_view::npos ? text.size() : eol + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

std::vector<ChangeBlock> diffLines(std::span<const std::string_view> oldLines,
                                   std::span<const std::string_view> newLines, DiffAlgorithm algorithm,
                                   bool compact) {
  Classified c = classify(oldLines, newLines);
  // ChangeMarks starts all zero, as the algorithms require, and data() points past the leading
  // guard, so index 0 is the first line.
  ChangeMarks oldMarks(oldLines.size()), newMarks(newLines.size());
  if (algorithm == DiffAlgorithm::Histogram)
    histogramDiff(c.oldClasses, c.newClasses, c.count, oldMarks.data(), newMarks.data());
  else if (algorithm == DiffAlgorithm::Patience)
    patienceDiff(c.oldClasses, c.newClasses, c.count, oldMarks.data(), newMarks.data());
  else
    myersDiff(c.oldClasses, c.newClasses, c.count, algorithm == DiffAlgorithm::Minimal, oldMarks.data(),
              newMarks.data());
  if (compact) {
    CompactSide oldSide{c.oldClasses, oldLines, oldMarks};
    CompactSide newSide{c.newClasses, newLines, newMarks};
    // compactChanges is called with each side first in turn, so the marks of both sides are
    // compacted.
    compactChanges(oldSide, newSide, true);
    compactChanges(newSide, oldSide, true);
  }
  return blocksOf(oldMarks, newMarks);
}

}  // namespace engine::diff
