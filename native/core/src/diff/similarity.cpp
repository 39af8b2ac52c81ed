#include "diff/similarity.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace engine {

namespace {

constexpr std::uint32_t kHashBase = 107927;

// Byte counts per chunk hash: a chunk ends after a "\n" or 64 bytes; the CR
// of a CRLF pair is not counted in a text file. Sorted by hash.
std::vector<std::pair<std::uint32_t, std::uint64_t>> spanCounts(std::string_view bytes) {
  bool text = bytes.substr(0, std::min<std::size_t>(bytes.size(), 8000)).find('\0') == std::string_view::npos;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> chunks;
  std::uint32_t accum1 = 0, accum2 = 0;
  int n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned int c = static_cast<unsigned char>(bytes[i]);
    if (text && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    std::uint32_t old1 = accum1;
    accum1 = (accum1 << 7) ^ (accum2 >> 25);
    accum2 = (accum2 << 7) ^ (old1 >> 25);
    accum1 += c;
    if (++n < 64 && c != '\n') continue;
    chunks.emplace_back((accum1 + accum2 * 0x61) % kHashBase, n);
    n = 0;
    accum1 = accum2 = 0;
  }
  if (n > 0) chunks.emplace_back((accum1 + accum2 * 0x61) % kHashBase, n);
  std::sort(chunks.begin(), chunks.end());
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;
  for (const auto& [hash, size] : chunks) {
    if (!counts.empty() && counts.back().first == hash) counts.back().second += size;
    else counts.emplace_back(hash, size);
  }
  return counts;
}

// Bytes of the destination that also occur in the source, chunk by chunk.
std::uint64_t copiedBytes(std::string_view source, std::string_view destination) {
  auto s = spanCounts(source);
  auto d = spanCounts(destination);
  std::uint64_t copied = 0;
  std::size_t j = 0;
  for (const auto& [hash, count] : s) {
    while (j < d.size() && d[j].first < hash) ++j;
    if (j < d.size() && d[j].first == hash) {
      copied += std::min(count, d[j].second);
      ++j;
    }
  }
  return copied;
}

}  // namespace

int estimateSimilarity(std::string_view source, std::string_view destination, int minimumScore) {
  std::uint64_t maxSize = std::max(source.size(), destination.size());
  std::uint64_t baseSize = std::min(source.size(), destination.size());
  std::uint64_t delta = maxSize - baseSize;
  // Edits that change the size this much are never renames.
  if (maxSize * static_cast<std::uint64_t>(kMaxSimilarity - minimumScore) < delta * kMaxSimilarity) return 0;
  if (destination.empty()) return 0;
  return static_cast<int>(copiedBytes(source, destination) * kMaxSimilarity / maxSize);
}

}  // namespace engine
