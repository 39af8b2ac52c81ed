#include "diff/line_diff.h"

#include <unordered_map>

#include "diff/compact.h"
#include "diff/histogram.h"
#include "diff/marks.h"
#include "diff/myers.h"

namespace engine::diff {

namespace {

// Equal lines get equal class numbers, dense from 0.
struct Classified {
  std::vector<std::uint32_t> oldClasses, newClasses;
  std::uint32_t count = 0;
};

Classified classify(std::span<const std::string_view> oldLines, std::span<const std::string_view> newLines) {
  Classified out;
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(oldLines.size() + newLines.size());
  auto assign = [&](std::span<const std::string_view> lines, std::vector<std::uint32_t>& classes) {
    classes.reserve(lines.size());
    for (std::string_view line : lines) {
      auto [it, inserted] = ids.try_emplace(line, out.count);
      if (inserted) ++out.count;
      classes.push_back(it->second);
    }
  };
  assign(oldLines, out.oldClasses);
  assign(newLines, out.newClasses);
  return out;
}

// Pairs the runs of changed lines between equal lines into blocks.
std::vector<ChangeBlock> blocksOf(const ChangeMarks& oldMarks, const ChangeMarks& newMarks) {
  std::vector<ChangeBlock> blocks;
  std::ptrdiff_t n1 = static_cast<std::ptrdiff_t>(oldMarks.size()), n2 = static_cast<std::ptrdiff_t>(newMarks.size());
  std::ptrdiff_t i1 = 0, i2 = 0;
  while (i1 < n1 || i2 < n2) {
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
      ++i1;
      ++i2;
    }
  }
  return blocks;
}

}  // namespace

std::optional<DiffAlgorithm> algorithmNamed(std::string_view name) {
  if (name == "myers" || name == "default") return DiffAlgorithm::Myers;
  if (name == "minimal") return DiffAlgorithm::Minimal;
  if (name == "histogram") return DiffAlgorithm::Histogram;
  return std::nullopt;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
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
  ChangeMarks oldMarks(oldLines.size()), newMarks(newLines.size());
  if (algorithm == DiffAlgorithm::Histogram)
    histogramDiff(c.oldClasses, c.newClasses, c.count, oldMarks.data(), newMarks.data());
  else
    myersDiff(c.oldClasses, c.newClasses, c.count, algorithm == DiffAlgorithm::Minimal, oldMarks.data(),
              newMarks.data());
  if (compact) {
    CompactSide oldSide{c.oldClasses, oldLines, oldMarks};
    CompactSide newSide{c.newClasses, newLines, newMarks};
    compactChanges(oldSide, newSide, true);
    compactChanges(newSide, oldSide, true);
  }
  return blocksOf(oldMarks, newMarks);
}

}  // namespace engine::diff
