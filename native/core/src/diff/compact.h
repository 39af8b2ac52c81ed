// git's compaction of a line diff: every group of changed lines is slid as
// far as it goes, merged with groups it meets, kept aligned with a change on
// the other side where it can be, and otherwise placed where the indent
// heuristic scores it best.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "diff/marks.h"

namespace engine::diff {

struct CompactSide {
  std::span<const std::uint32_t> classes;
  std::span<const std::string_view> lines;
  ChangeMarks& marks;
};

// Compacts `side` against `other` (git runs it on the old side, then on the
// new side).
void compactChanges(CompactSide side, CompactSide other, bool indentHeuristic);

}  // namespace engine::diff
