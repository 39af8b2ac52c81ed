// git's rename detection on top of a plain tree comparison: identical
// contents first, then files whose base name is unique on both sides at a
// stricter bar, then the best-scored pairs of the rest. The similarity is
// git's own estimate (bytes copied from the source, counted per chunk), on
// git's scale where 60000 is identical; libgit2's measure differs from it
// near the threshold.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/repository.h"

namespace engine {

inline constexpr int kMaxSimilarity = 60000;

// Byte counts per chunk hash of a file, sorted by hash.
struct SpanCounts {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;
};
SpanCounts spanCountsOf(std::string_view bytes);

// Whether the sizes alone rule out a score of minimumScore.
bool sizesTooDifferent(std::uint64_t sourceSize, std::uint64_t destinationSize, int minimumScore);
int estimateSimilarity(const SpanCounts& source, std::uint64_t sourceSize, const SpanCounts& destination,
                       std::uint64_t destinationSize);

// Pairs deletions with additions among the deltas (a raw tree comparison,
// in its order) and answers the list with each pair as one renamed delta at
// the addition's place. minimumScore on git's scale; limit as git's
// rename limit.
std::vector<git_diff_delta> pairRenames(RepositoryView& view, const std::vector<git_diff_delta>& deltas,
                                        int minimumScore, int limit);

}  // namespace engine
