// Line diffs as git computes them: Myers (with git's speed-ups and its
// cut-offs for expensive files), minimal Myers, histogram and patience, followed by
// git's compaction of ambiguous change blocks (the slider and indent
// heuristic). The output is the list of change blocks that git's hunk
// writer sees.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace engine::diff {

enum class DiffAlgorithm { Myers, Minimal, Histogram, Patience };

// "myers" and "default", "minimal", "histogram", "patience"; none for any other name.
std::optional<DiffAlgorithm> algorithmNamed(std::string_view name);

// Removed old lines [oldBegin, oldEnd) and added new lines [newBegin,
// newEnd), 0-based; either range may be empty, not both.
struct ChangeBlock {
  std::size_t oldBegin = 0, oldEnd = 0;
  std::size_t newBegin = 0, newEnd = 0;
};

// The text split after every "\n"; a last line without one is a line of its
// own. The views point into text.
std::vector<std::string_view> splitLines(std::string_view text);

// Change blocks in order. `compact` runs git's compaction with the indent
// heuristic; without it the blocks are as the algorithm found them (enough
// for counting lines).
std::vector<ChangeBlock> diffLines(std::span<const std::string_view> oldLines,
                                   std::span<const std::string_view> newLines, DiffAlgorithm algorithm,
                                   bool compact = true);

}  // namespace engine::diff
