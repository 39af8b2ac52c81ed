// git's Myers line diff (xdiff): common ends trimmed, lines without a match
// (and runs of lines with very many matches) set aside, then the divide and
// conquer middle-snake search with git's cut-offs for costly inputs.
#pragma once

#include <cstdint>
#include <span>

namespace engine::diff {

// a and b hold line classes (equal lines, equal classes; classes below
// classCount). Marks changed lines in changedA[0, a.size()) and
// changedB[0, b.size()), which must be zero on entry.
void myersDiff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
               bool minimal, char* changedA, char* changedB);

}  // namespace engine::diff
