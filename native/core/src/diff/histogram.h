// git's histogram line diff (as of git 2.39): the longest common run of the
// least frequent lines anchors a split, recursively; regions whose common
// lines are all too frequent go to Myers.
#pragma once

#include <cstdint>
#include <span>

namespace engine::diff {

// Same contract as myersDiff.
void histogramDiff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
                   char* changedA, char* changedB);

}  // namespace engine::diff
