// git's estimate of how similar two files are for rename detection (its
// "spanhash" count of bytes copied from the source), on git's scale where
// 60000 is identical. libgit2's similarity measure differs from git's near
// the threshold, so renames it finds are checked against this one.
#pragma once

#include <string_view>

namespace engine {

inline constexpr int kMaxSimilarity = 60000;

// 0 when the sizes alone rule a rename out at minimumScore.
int estimateSimilarity(std::string_view source, std::string_view destination, int minimumScore);

}  // namespace engine
