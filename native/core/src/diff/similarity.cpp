/*
 * Turns deletion and addition pairs in a tree comparison into renames, in three passes: identical
 * object ids, then base names unique on both sides scored against a stricter bar, then the best
 * few scored sources kept per remaining destination and taken best first. Candidate caches each
 * side's object size and chunk counts, so a file scored against many partners is read once.
 * Renamer fills those caches lazily and checks sizes before reading contents. spanCountsOf and
 * estimateSimilarity give the score: bytes shared per chunk hash, over the larger size, on the
 * 60000 scale. The delta list is then rebuilt with each pair merged into one delta.
 */
#include "diff/similarity.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "diff/blob.h"

namespace engine {

namespace {

// Modulus for the chunk hashes, so every hash lies in [0, 107927).
constexpr std::uint32_t kHashBase = 107927;
// Slots kept per remaining destination in the scoring pass; a fifth or later source only gets in
// by beating the worst of the four.
constexpr int kCandidatesPerDestination = 4;

bool isRegular(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }
// Links can be candidates, but score() gives them 0, so with a positive minimum score a link pairs
// only by identical contents in the first pass.
bool canRename(std::uint32_t mode) { return isRegular(mode) || mode == GIT_FILEMODE_LINK; }

// A null path gives the empty name; "a/b/c.txt" gives "c.txt" and "c.txt" gives itself.
std::string_view baseName(const char* path) {
  std::string_view p(path ? path : "");
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// One side of a candidate pair; its size and chunk counts are read once.
struct Candidate {
  std::size_t delta = 0;  // index in the deltas
  const git_diff_file* file = nullptr;
  bool used = false;
  std::optional<std::uint64_t> size;
  std::optional<SpanCounts> counts;
  // Set after a failed content read so the blob is not read again; a failed header read is not
  // remembered and is retried on the next score.
  bool unreadable = false;
};

class Renamer {
 public:
  Renamer(RepositoryView& view, int minimumScore) : view_(view), minimumScore_(minimumScore) {}

  // git's estimate_similarity: 0 for anything but two regular files.
  int score(Candidate& src, Candidate& dst) {
    // Cheapest checks come first: mode, then size from the object header alone, then the size
    // cutoff, and only then a full content read.
    if (!isRegular(src.file->mode) || !isRegular(dst.file->mode)) return 0;
    if (!loadSize(src) || !loadSize(dst)) return 0;
    if (sizesTooDifferent(*src.size, *dst.size, minimumScore_)) return 0;
    if (!loadCounts(src) || !loadCounts(dst)) return 0;
    return estimateSimilarity(*src.counts, *src.size, *dst.counts, *dst.size);
  }

 private:
  bool loadSize(Candidate& c) {
    if (c.size) return true;
    auto odb = view_.odb();
    std::size_t size = 0;
    git_object_t type;
    // A missing object database or a failed header read scores 0; the libgit2 error is cleared so
    // it does not linger for later calls.
    if (!odb || git_odb_read_header(&size, &type, *odb, &c.file->id) < 0) {
      git_error_clear();
      return false;
    }
    c.size = size;
    return true;
  }
  bool loadCounts(Candidate& c) {
    if (c.counts) return true;
    if (c.unreadable) return false;
    // A blob that readBlobLimited cannot deliver is marked unreadable and scores 0 against every
    // partner.
    auto bytes = readBlobLimited(view_, c.file->id);
    if (!bytes) {
      c.unreadable = true;
      return false;
    }
    c.counts = spanCountsOf(bytes->view());
    return true;
  }
  RepositoryView& view_;
  int minimumScore_;
};

struct Scored {
  int score = 0;
  int nameScore = 0;
  // Slots start unused (dst -1), so a destination with fewer than four sources leaves unused slots
  // that sort last.
  int dst = -1;  // index in the destinations; -1 for an unused slot
  int src = -1;
};

// Negative when a sorts before b: used slots first, higher scores first,
// then same base names first.
int compareScored(const Scored& a, const Scored& b) {
  // An unused a sorts after a used b (1) and ties with another unused slot (0). Equal scores put a
  // same-base-name pair first: nameScore 1 against 0 gives -1.
  if (a.dst < 0) return 0 <= b.dst;
  if (b.dst < 0) return -1;
  if (a.score == b.score) return b.nameScore - a.nameScore;
  return b.score - a.score;
}

void recordIfBetter(Scored* m, const Scored& o) {
  // Finds the slot that sorts last, unused slots first among equals, and replaces it only if o
  // sorts strictly before it; on a tie the earlier entry stays.
  int worst = 0;
  for (int i = 1; i < kCandidatesPerDestination; ++i)
    if (compareScored(m[i], m[worst]) > 0) worst = i;
  if (compareScored(m[worst], o) > 0) m[worst] = o;
}

bool tooManyRenames(std::size_t destinations, std::size_t sources, int limit) {
  // A limit of 0 or below means 32767. Example with limit 1000: 2000 destinations and 400 sources
  // give 800000, which is not above 1000000, so scoring still runs.
  std::uint64_t l = limit <= 0 ? 32767 : static_cast<std::uint64_t>(limit);
  if (destinations <= l && sources <= l) return false;
  return static_cast<std::uint64_t>(destinations) * sources > l * l;
}

}  // namespace

SpanCounts spanCountsOf(std::string_view bytes) {
  // Text here means no NUL among the first 8000 bytes. Only text files drop the CR of a CRLF pair,
  // so a CRLF text file and its LF copy give the same counts.
  bool text = bytes.substr(0, std::min<std::size_t>(bytes.size(), 8000)).find('\0') == std::string_view::npos;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> chunks;
  std::uint32_t accum1 = 0, accum2 = 0;
  int n = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned int c = static_cast<unsigned char>(bytes[i]);
    // The CR of a CRLF pair does not count in a text file.
    if (text && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    std::uint32_t old1 = accum1;
    accum1 = (accum1 << 7) ^ (accum2 >> 25);
    accum2 = (accum2 << 7) ^ (old1 >> 25);
    accum1 += c;
    // A chunk ends after a newline (included) or at 64 bytes. "ab\ncd" gives a 3-byte chunk, then
    // the 2-byte tail is added after the loop.
    if (++n < 64 && c != '\n') continue;
    chunks.emplace_back((accum1 + accum2 * 0x61) % kHashBase, n);
    n = 0;
    accum1 = accum2 = 0;
  }
  if (n > 0) chunks.emplace_back((accum1 + accum2 * 0x61) % kHashBase, n);
  // Sorting by hash lets equal hashes be merged into one entry with their byte counts summed, and
  // keeps the list sorted as estimateSimilarity needs.
  std::sort(chunks.begin(), chunks.end());
  SpanCounts out;
  for (const auto& [hash, size] : chunks) {
    if (!out.counts.empty() && out.counts.back().first == hash) out.counts.back().second += size;
    else out.counts.emplace_back(hash, size);
  }
  return out;
}

bool sizesTooDifferent(std::uint64_t sourceSize, std::uint64_t destinationSize, int minimumScore) {
  std::uint64_t maxSize = std::max(sourceSize, destinationSize);
  std::uint64_t delta = maxSize - std::min(sourceSize, destinationSize);
  // True when (max - min) / max exceeds (60000 - minimumScore) / 60000, in integers. With
  // minimumScore 30000, sizes 100 and 40: 3000000 < 3600000, so it is ruled out. Sizes 100 and 60:
  // 3000000 < 2400000 is false, so they are scored.
  return maxSize * static_cast<std::uint64_t>(kMaxSimilarity - minimumScore) < delta * kMaxSimilarity;
}

int estimateSimilarity(const SpanCounts& source, std::uint64_t sourceSize, const SpanCounts& destination,
                       std::uint64_t destinationSize) {
  // An empty destination scores 0 even against an empty source; empty files pair only through
  // identical ids.
  if (destinationSize == 0) return 0;
  std::uint64_t copied = 0;
  std::size_t j = 0;
  const auto& d = destination.counts;
  for (const auto& [hash, count] : source.counts) {
    while (j < d.size() && d[j].first < hash) ++j;
    if (j < d.size() && d[j].first == hash) {
      copied += std::min(count, d[j].second);
      ++j;
    }
  }
  std::uint64_t maxSize = std::max(sourceSize, destinationSize);
  return static_cast<int>(copied * kMaxSimilarity / maxSize);
}

std::vector<git_diff_delta> pairRenames(RepositoryView& view, const std::vector<git_diff_delta>& deltas,
                                        int minimumScore, int limit) {
  std::vector<Candidate> srcs, dsts;
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    const git_diff_delta& d = deltas[i];
    if (d.status == GIT_DELTA_DELETED && canRename(d.old_file.mode)) srcs.push_back({i, &d.old_file});
    if (d.status == GIT_DELTA_ADDED && canRename(d.new_file.mode)) dsts.push_back({i, &d.new_file});
  }
  // Index in srcs for each destination, or -1 while unpaired.
  std::vector<int> pairedWith(dsts.size(), -1);
  auto pair = [&](std::size_t dst, std::size_t src) {
    pairedWith[dst] = static_cast<int>(src);
    srcs[src].used = true;
  };
  if (!srcs.empty() && !dsts.empty()) {
    // Identical contents, preferring a source of the same base name.
    std::unordered_map<std::string, std::vector<std::size_t>> byId;
    // Sources grouped by hex id, each list in delta order.
    for (std::size_t s = 0; s < srcs.size(); ++s) byId[git::oidHex(srcs[s].file->id)].push_back(s);
    for (std::size_t t = 0; t < dsts.size(); ++t) {
      auto it = byId.find(git::oidHex(dsts[t].file->id));
      if (it == byId.end()) continue;
      int best = -1, bestScore = -1;
      for (std::size_t s : it->second) {
        const Candidate& c = srcs[s];
        if (c.used) continue;
        // Two regular files pair even if the executable bit differs; otherwise the modes must be
        // equal, so a link pairs only with a link.
        if ((!isRegular(c.file->mode) || !isRegular(dsts[t].file->mode)) && c.file->mode != dsts[t].file->mode) continue;
        // A same-name source scores 2 and ends the search; otherwise the first unused source in
        // delta order is kept.
        int score = 1 + (baseName(c.file->path) == baseName(dsts[t].file->path));
        if (score > bestScore) {
          best = static_cast<int>(s);
          bestScore = score;
          if (score == 2) break;
        }
      }
      if (best >= 0) pair(t, static_cast<std::size_t>(best));
    }

    Renamer renamer(view, minimumScore);
    // Base names unique among the remaining sources and destinations pair at
    // a stricter bar.
    int basenameScore = minimumScore + (kMaxSimilarity - minimumScore) / 2;
    std::map<std::string_view, int> srcNames, dstNames;
    for (std::size_t s = 0; s < srcs.size(); ++s) {
      if (srcs[s].used) continue;
      auto [it, inserted] = srcNames.try_emplace(baseName(srcs[s].file->path), static_cast<int>(s));
      // A second source with this base name marks the name -1, so it is not unique.
      if (!inserted) it->second = -1;
    }
    for (std::size_t t = 0; t < dsts.size(); ++t) {
      if (pairedWith[t] >= 0) continue;
      auto [it, inserted] = dstNames.try_emplace(baseName(dsts[t].file->path), static_cast<int>(t));
      if (!inserted) it->second = -1;
    }
    for (std::size_t s = 0; s < srcs.size(); ++s) {
      if (srcs[s].used) continue;
      std::string_view name = baseName(srcs[s].file->path);
      auto src = srcNames.find(name);
      auto dst = dstNames.find(name);
      // Pairs only when the name is unique among the remaining sources and among the unpaired
      // destinations, and both entries are still valid.
      if (src == srcNames.end() || dst == dstNames.end() || src->second < 0 || dst->second < 0) continue;
      std::size_t t = static_cast<std::size_t>(dst->second);
      if (pairedWith[t] >= 0) continue;
      if (renamer.score(srcs[s], dsts[t]) >= basenameScore) pair(t, s);
    }

    // The rest: each destination's best few sources, best pairs first.
    std::vector<std::size_t> remainingSrcs, remainingDsts;
    for (std::size_t s = 0; s < srcs.size(); ++s)
      if (!srcs[s].used) remainingSrcs.push_back(s);
    for (std::size_t t = 0; t < dsts.size(); ++t)
      if (pairedWith[t] < 0) remainingDsts.push_back(t);
    if (!remainingSrcs.empty() && !remainingDsts.empty() &&
        !tooManyRenames(remainingDsts.size(), remainingSrcs.size(), limit)) {
      // Four slots per remaining destination, laid out one destination after another.
      std::vector<Scored> mx(remainingDsts.size() * kCandidatesPerDestination);
      for (std::size_t k = 0; k < remainingDsts.size(); ++k) {
        std::size_t t = remainingDsts[k];
        Scored* m = &mx[k * kCandidatesPerDestination];
        for (std::size_t s : remainingSrcs) {
          Scored o;
          o.score = renamer.score(srcs[s], dsts[t]);
          o.nameScore = baseName(srcs[s].file->path) == baseName(dsts[t].file->path);
          o.dst = static_cast<int>(t);
          o.src = static_cast<int>(s);
          recordIfBetter(m, o);
        }
      }
      // One stable sort over all slots: used slots by score, then same name; ties keep destination
      // order, then slot order.
      std::stable_sort(mx.begin(), mx.end(), [](const Scored& a, const Scored& b) { return compareScored(a, b) < 0; });
      for (const Scored& o : mx) {
        // Sorted order lets the loop stop at the first unused slot or score below the minimum.
        if (o.dst < 0 || o.score < minimumScore) break;
        // A greedy take: a destination or source already claimed by a better pair is skipped.
        if (pairedWith[static_cast<std::size_t>(o.dst)] >= 0 || srcs[static_cast<std::size_t>(o.src)].used) continue;
        pair(static_cast<std::size_t>(o.dst), static_cast<std::size_t>(o.src));
      }
    }
  }

  // The list: paired deletions leave, paired additions become renames.
  std::vector<bool> consumed(deltas.size(), false);
  std::vector<int> renameOf(deltas.size(), -1);
  for (std::size_t t = 0; t < dsts.size(); ++t) {
    if (pairedWith[t] < 0) continue;
    const Candidate& src = srcs[static_cast<std::size_t>(pairedWith[t])];
    consumed[src.delta] = true;
    renameOf[dsts[t].delta] = static_cast<int>(src.delta);
  }
  std::vector<git_diff_delta> out;
  out.reserve(deltas.size());
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    if (consumed[i]) continue;
    git_diff_delta d = deltas[i];
    // The addition keeps its place and new side, takes the deletion's old side and becomes a
    // rename; the deletion itself was dropped above.
    if (renameOf[i] >= 0) {
      d.status = GIT_DELTA_RENAMED;
      d.old_file = deltas[static_cast<std::size_t>(renameOf[i])].old_file;
    }
    out.push_back(d);
  }
  return out;
}

}  // namespace engine
