// git's patience line diff (as of git 2.39): lines unique on both sides of a
// region anchor it through their longest rising chain, recursively; regions
// with common lines but none unique go to Myers.
#pragma once

#include <cstdint>
#include <span>

namespace engine::diff {

// Same contract as myersDiff.
void patienceDiff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t classCount,
                  char* changedA, char* changedB);

}  // namespace engine::diff
