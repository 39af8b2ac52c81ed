#include "history/commit_table.h"

#include <cstring>
#include <filesystem>

#include "base/cancel.h"
#include "base/pack_commits.h"
#include "base/packs.h"
#include "base/parallel.h"
#include "history/parallel_read.h"

namespace engine {

namespace fs = std::filesystem;

// What one worker decoded, appended to the table afterwards.
struct CommitTable::Part {
  std::vector<git_oid> ids;
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> summaries;
  std::vector<std::uint32_t> parentCounts;
  std::vector<git_oid> parentIds;
};

namespace {

// Packs larger than this per commit of the history are not scanned when a
// commit-graph file can list the commits instead (a history's packs hold a
// few hundred bytes to a few kilobytes per commit; git writes the commits
// first, and the scan stops after them).
constexpr std::uint64_t kPackBytesPerCommit = 8192;

// Fewer commits stored as deltas than this are read on the calling thread.
constexpr std::size_t kParallelDeltaReads = 1024;

std::size_t slotOf(const git_oid& id, std::size_t mask) {
  std::uint64_t h;
  std::memcpy(&h, id.id, sizeof h);  // ids are uniformly distributed
  return static_cast<std::size_t>(h) & mask;
}

}  // namespace

Result<CommitTable> CommitTable::build(RepositoryView& view, unsigned workers, const Summarize& summarize) {
  CommitTable table;
  workers = std::max(workers, 1u);
  // Without a readable list of object directories the table stays empty and
  // the walks read everything themselves (the open of the repository has
  // refused an alternates file it cannot read already).
  auto dirs = objectDirectories(fs::path(git_repository_commondir(view.repo())) / "objects");
  std::vector<Part> parts(workers);
  auto add = [&](unsigned w, const CommitObject& c) {
    Part& part = parts[w];
    part.ids.push_back(c.id);
    part.times.push_back(committerTimeOf(c));
    part.summaries.push_back(summarize(w, c));
    part.parentCounts.push_back(static_cast<std::uint32_t>(c.parents.size()));
    part.parentIds.insert(part.parentIds.end(), c.parents.begin(), c.parents.end());
  };
  if (dirs) {
    std::vector<CommitObject> decoded(workers);
    std::vector<git_oid> deltaCommits;
    scanPackedCommits(*dirs, workers, [&](unsigned w, const git_oid& id, std::string_view bytes) {
      CommitObject& c = decoded[w];
      // A commit whose tree or parent lines do not parse is left to the
      // walk, which reads it and reports or skips it as it always has.
      if (!parseCommitBytes(bytes, c)) return;
      c.id = id;
      add(w, c);
    }, deltaCommits);
    // Commits stored as deltas, through the object database (which applies
    // the deltas and guards their chains); one that cannot be read is left to
    // the walk as well.
    const unsigned readers = deltaCommits.size() < kParallelDeltaReads ? 1 : workers;
    if (!callCancelled())
      forEachInParallel(view, deltaCommits, readers, [&](unsigned w, RepositoryView& v, std::size_t i) {
        if (auto commit = readCommitUncached(v, deltaCommits[i])) add(w, *commit);
        else git_error_clear();
      });
  }
  git_error_clear();
  if (callCancelled()) return cancelledError();
  for (Part& part : parts) {
    table.append(part);
    table.workerEnds_.push_back(static_cast<Index>(table.ids_.size()));
  }
  table.index();
  if (callCancelled()) return cancelledError();
  return table;
}

void CommitTable::append(Part& part) {
  ids_.insert(ids_.end(), part.ids.begin(), part.ids.end());
  times_.insert(times_.end(), part.times.begin(), part.times.end());
  summaries_.insert(summaries_.end(), part.summaries.begin(), part.summaries.end());
  parentIds_.insert(parentIds_.end(), part.parentIds.begin(), part.parentIds.end());
  for (std::uint32_t n : part.parentCounts) parentStart_.push_back(parentStart_.back() + n);
  part = Part{};
}

// The id index, then the parents as indexes. A commit found in two packs is
// indexed once; its other copy stays unreachable.
void CommitTable::index() {
  std::size_t capacity = 16;
  while (capacity < ids_.size() * 2) capacity *= 2;
  slots_.assign(capacity, kAbsent);
  const std::size_t mask = capacity - 1;
  for (Index i = 0; i < ids_.size(); ++i) {
    std::size_t s = slotOf(ids_[i], mask);
    while (slots_[s] != kAbsent && std::memcmp(ids_[slots_[s]].id, ids_[i].id, GIT_OID_RAWSZ) != 0) s = (s + 1) & mask;
    if (slots_[s] == kAbsent) slots_[s] = i;
  }
  parentIndexes_.resize(parentIds_.size());
  for (std::size_t k = 0; k < parentIds_.size(); ++k) parentIndexes_[k] = find(parentIds_[k]);
}

CommitTable::Index CommitTable::find(const git_oid& id) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = slotOf(id, mask);; s = (s + 1) & mask) {
    Index i = slots_[s];
    if (i == kAbsent || std::memcmp(ids_[i].id, id.id, GIT_OID_RAWSZ) == 0) return i;
  }
}

unsigned CommitTable::workerOf(Index i) const {
  unsigned w = 0;
  while (w + 1 < workerEnds_.size() && i >= workerEnds_[w]) ++w;
  return w;
}

std::optional<CommitObject> readPackedCommit(const PackedCommitReader& packs, const git_oid& id) {
  auto bytes = std::make_shared<std::string>();
  if (!packs.read(id, *bytes)) return std::nullopt;
  CommitObject commit;
  if (!parseCommitBytes(*bytes, commit)) return std::nullopt;
  commit.id = id;
  commit.backendBytes = std::move(bytes);
  return commit;
}

std::vector<std::unique_ptr<CommitObject>> readPackedCommits(const PackedCommitReader& packs,
                                                             std::span<const git_oid> ids, unsigned workers) {
  std::vector<std::unique_ptr<CommitObject>> out(ids.size());
  // Interleaved shares: neighbouring ids are as far apart in the packs as any.
  auto share = [&](unsigned worker, unsigned of) {
    for (std::size_t i = worker; i < ids.size(); i += of) {
      if ((i & 255) == worker && callCancelled()) return;
      if (auto commit = readPackedCommit(packs, ids[i])) out[i] = std::make_unique<CommitObject>(std::move(*commit));
    }
  };
  workers = std::max(workers, 1u);
  runShares(workers, [&](unsigned worker) { share(worker, workers); });
  return out;
}

bool packsWorthScanning(const RepositoryView& view, std::uint64_t commits) {
  auto dirs = objectDirectories(fs::path(git_repository_commondir(view.repo())) / "objects");
  git_error_clear();
  if (!dirs) return false;
  std::uint64_t bytes = 0;
  for (const fs::path& dir : *dirs) {
    std::error_code ec;
    for (fs::directory_iterator it(dir / "pack", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".pack") bytes += it->file_size(ec);
  }
  return bytes <= commits * kPackBytesPerCommit;
}

std::unique_ptr<PackedCommitReader> packedCommitReader(const RepositoryView& view) {
  auto dirs = objectDirectories(fs::path(git_repository_commondir(view.repo())) / "objects");
  git_error_clear();
  return std::make_unique<PackedCommitReader>(dirs ? std::span<const fs::path>(*dirs) : std::span<const fs::path>());
}

}  // namespace engine
