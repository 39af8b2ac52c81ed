#include "history/commit_graph.h"

#include <cstring>
#include <string_view>

#include "base/file_identity.h"
#include "base/files.h"
#include "base/git.h"
#include "base/repository.h"
#include "objects/commit.h"
#include "refs/replace.h"

namespace engine {

namespace {

constexpr std::uint32_t kSignature = 0x43475048;  // "CGPH"
constexpr std::uint32_t kChunkFanout = 0x4f494446;  // "OIDF"
constexpr std::uint32_t kChunkLookup = 0x4f49444c;  // "OIDL"
constexpr std::uint32_t kChunkData = 0x43444154;    // "CDAT"
constexpr std::uint32_t kChunkEdges = 0x45444745;   // "EDGE"
constexpr std::uint32_t kChunkBase = 0x42415345;    // "BASE"

constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kTocEntrySize = 12;
constexpr std::uint64_t kHashSize = GIT_OID_RAWSZ;  // SHA-1: the only hash libgit2 1.5 reads
constexpr std::uint64_t kDataRecordSize = kHashSize + 16;
constexpr std::uint32_t kParentNone = 0x70000000;
constexpr std::uint32_t kOctopusFlag = 0x80000000;
constexpr std::uint32_t kEdgeLast = 0x80000000;
// Positions at or above this value would collide with the markers above.
constexpr std::uint64_t kMaxCommits = kParentNone;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
std::uint64_t be64(const unsigned char* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// Git's files for the largest repositories stay well below this.
constexpr std::size_t kGraphFileCap = std::size_t{4} << 30;

// Whether core.commitGraph is set to false; failures to read the
// configuration leave the default (true).
bool commitGraphDisabled(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return false;
  }
  git::Config config(raw);
  int enabled = 1;
  if (git_config_get_bool(&enabled, config.get(), "core.commitgraph") < 0) {
    git_error_clear();
    return false;
  }
  return enabled == 0;
}

}  // namespace

struct CommitGraph::Layer {
  std::unique_ptr<FileCopy> file;
  const unsigned char* fanout = nullptr;
  const unsigned char* lookup = nullptr;
  const unsigned char* data = nullptr;
  const unsigned char* edges = nullptr;
  std::uint64_t edgeCount = 0;
  const unsigned char* bases = nullptr;
  std::uint32_t baseGraphs = 0;
  std::uint32_t count = 0;  // commits in this file
  Position first = 0;       // position of this file's first commit in the chain
};

namespace {

struct Chunk {
  const unsigned char* at = nullptr;
  std::uint64_t size = 0;
};

// Validates the header, the chunk table and the sizes of the chunks the
// reader uses; fills the layer or answers false. `first` is the number of
// commits in the layers below.
bool parseLayer(std::unique_ptr<FileCopy> file, std::uint64_t first, CommitGraph::Layer& layer) {
  const unsigned char* base = file->data();
  const std::uint64_t size = file->size();
  if (base == nullptr || size < kHeaderSize + kTocEntrySize + kHashSize) return false;
  if (be32(base) != kSignature || base[4] != 1 || base[5] != 1) return false;
  const std::uint64_t chunks = base[6];
  layer.baseGraphs = base[7];
  const std::uint64_t tocEnd = kHeaderSize + (chunks + 1) * kTocEntrySize;
  if (tocEnd > size - kHashSize) return false;
  const std::uint64_t dataEnd = size - kHashSize;

  Chunk fanout, lookup, data, edges, bases;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const unsigned char* entry = base + kHeaderSize + i * kTocEntrySize;
    std::uint32_t id = be32(entry);
    std::uint64_t offset = be64(entry + 4);
    std::uint64_t next = be64(entry + kTocEntrySize + 4);
    if (id == 0 || offset < tocEnd || offset > dataEnd || next < offset || next > dataEnd) return false;
    Chunk chunk{base + offset, next - offset};
    Chunk* slot = id == kChunkFanout ? &fanout
                  : id == kChunkLookup ? &lookup
                  : id == kChunkData   ? &data
                  : id == kChunkEdges  ? &edges
                  : id == kChunkBase   ? &bases
                                       : nullptr;
    if (slot != nullptr && slot->at == nullptr) *slot = chunk;  // the first of repeated ids counts
  }
  if (be32(base + kHeaderSize + chunks * kTocEntrySize) != 0) return false;  // the table's end marker

  if (fanout.at == nullptr || fanout.size != 256 * 4 || lookup.at == nullptr || data.at == nullptr) return false;
  std::uint32_t previous = 0;
  for (int i = 0; i < 256; ++i) {
    std::uint32_t v = be32(fanout.at + 4 * i);
    if (v < previous) return false;
    previous = v;
  }
  const std::uint64_t count = previous;
  if (first + count >= kMaxCommits) return false;
  if (lookup.size != count * kHashSize || data.size != count * kDataRecordSize) return false;
  if (edges.at != nullptr && edges.size % 4 != 0) return false;
  if (layer.baseGraphs > 0 && (bases.at == nullptr || bases.size != std::uint64_t(layer.baseGraphs) * kHashSize))
    return false;

  layer.fanout = fanout.at;
  layer.lookup = lookup.at;
  layer.data = data.at;
  layer.edges = edges.at;
  layer.edgeCount = edges.size / 4;
  layer.bases = bases.at;
  layer.count = static_cast<std::uint32_t>(count);
  layer.first = static_cast<CommitGraph::Position>(first);
  layer.file = std::move(file);
  return true;
}

// The files a graph was read from, each with the identity it had; a graph is
// reused while every one of them still has it.
using SourceFiles = std::vector<std::pair<std::string, FileIdentity>>;

std::unique_ptr<CommitGraph::Layer> openLayer(const std::string& path, std::uint64_t first, SourceFiles& sources) {
  auto layer = std::make_unique<CommitGraph::Layer>();
  auto copy = std::make_unique<FileCopy>(path, kGraphFileCap);
  // A file that could not be copied whole is recorded as it is now: a later
  // call retries it only once it has changed again.
  sources.emplace_back(path, copy->data() != nullptr ? copy->identity() : fileIdentity(path));
  if (!parseLayer(std::move(copy), first, *layer)) return nullptr;
  return layer;
}

// The hashes listed by the chain file, base first; empty when it is missing
// or holds anything but ids.
std::vector<git_oid> readChain(const std::string& path) {
  std::vector<git_oid> ids;
  auto text = readRegularFile(path, kSmallFileCap);
  if (!text || !*text) return ids;
  std::string_view rest(**text);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    git_oid id;
    if (!parseObjectId(line, id)) return {};
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

CommitGraph::~CommitGraph() = default;

std::shared_ptr<const CommitGraph> CommitGraph::loadFromObjectsDir(const std::string& objectsDir) {
  SourceFiles sources;
  return loadFiles(objectsDir, sources);
}

std::shared_ptr<const CommitGraph> CommitGraph::loadFiles(const std::string& objectsDir, SourceFiles& sources) {
  std::shared_ptr<CommitGraph> graph(new CommitGraph());
  // Git prefers the single file and reads the chain only without one.
  if (auto single = openLayer(objectsDir + "/info/commit-graph", 0, sources)) {
    if (single->baseGraphs != 0) return nullptr;
    graph->total_ = single->count;
    graph->layers_.push_back(std::move(single));
    return graph;
  }
  const std::string dir = objectsDir + "/info/commit-graphs/";
  sources.emplace_back(dir + "commit-graph-chain", fileIdentity(dir + "commit-graph-chain"));
  std::vector<git_oid> chain = readChain(dir + "commit-graph-chain");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto layer = openLayer(dir + "graph-" + git::oidHex(chain[i]) + ".graph", total, sources);
    // Like Git, a chain is used up to its first bad layer: the layers below
    // do not depend on the ones above.
    if (!layer || layer->baseGraphs != i) break;
    bool basesMatch = true;
    for (std::size_t b = 0; b < i && basesMatch; ++b)
      basesMatch = std::memcmp(layer->bases + b * kHashSize, chain[b].id, kHashSize) == 0;
    if (!basesMatch) break;
    total += layer->count;
    graph->layers_.push_back(std::move(layer));
  }
  if (graph->layers_.empty()) return nullptr;
  graph->total_ = static_cast<Position>(total);
  return graph;
}

std::shared_ptr<const CommitGraph> CommitGraph::load(RepositoryView& view) {
  const char* common = git_repository_commondir(view.repo());
  if (common == nullptr) return nullptr;
  std::string dir(common);
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // Git does not trust the file where the parents it records may not be the
  // parents a walk must see.
  if (isRegularFile(dir + "/shallow") || isRegularFile(dir + "/info/grafts")) return nullptr;
  if (hasReplaceRefs(view)) return nullptr;
  if (commitGraphDisabled(view.repo())) return nullptr;

  // The copy is kept with the repository and read again only when one of
  // its files changed: a file is a few stats away from certain.
  auto state = view.entry().state<CommitGraphState>(EntrySlot::CommitGraph);
  {
    std::lock_guard guard(state->lock);
    if (state->loaded) {
      bool same = true;
      for (const auto& [path, identity] : state->sources)
        if (fileIdentity(path) != identity) {
          same = false;
          break;
        }
      if (same) return state->graph;
    }
  }
  SourceFiles sources;
  auto graph = loadFiles(dir + "/objects", sources);
  std::lock_guard guard(state->lock);
  state->graph = graph;
  state->sources = std::move(sources);
  state->loaded = true;
  return graph;
}

const CommitGraph::Layer& CommitGraph::layerOf(Position& pos) const {
  std::size_t i = layers_.size() - 1;
  while (i > 0 && pos < layers_[i]->first) --i;
  pos -= layers_[i]->first;
  return *layers_[i];
}

std::optional<CommitGraph::Position> CommitGraph::find(const git_oid& id) const {
  const unsigned char first = id.id[0];
  // Ids are uniformly distributed: the next four bytes say where in its
  // fanout bucket an id should stand, to within a few entries. A gallop
  // from there brackets it, so a lookup touches a cache line or two
  // instead of the ten of a plain binary search.
  const std::uint64_t key = be32(id.id + 1);
  for (const auto& layer : layers_) {
    const std::uint32_t bucketLo = first == 0 ? 0 : be32(layer->fanout + 4 * (first - 1));
    const std::uint32_t bucketHi = be32(layer->fanout + 4 * first);
    if (bucketLo >= bucketHi) continue;
    auto compareAt = [&](std::uint32_t i) {
      return std::memcmp(layer->lookup + std::uint64_t(i) * kHashSize, id.id, kHashSize);
    };
    std::uint32_t guess = bucketLo + static_cast<std::uint32_t>((key * (bucketHi - bucketLo)) >> 32);
    int c = compareAt(guess);
    if (c == 0) return layer->first + guess;
    std::uint32_t lo, hi;  // the id, if present, is in [lo, hi)
    if (c < 0) {
      lo = guess + 1;
      std::uint32_t step = 8;
      for (;;) {
        hi = lo + step >= bucketHi ? bucketHi : lo + step;
        if (hi == bucketHi || compareAt(hi - 1) >= 0) break;
        lo = hi;
        step *= 2;
      }
    } else {
      hi = guess;
      std::uint32_t step = 8;
      for (;;) {
        lo = hi <= bucketLo + step ? bucketLo : hi - step;
        if (lo == bucketLo || compareAt(lo) <= 0) break;
        hi = lo;
        step *= 2;
      }
    }
    while (lo < hi) {
      std::uint32_t mid = lo + (hi - lo) / 2;
      int m = compareAt(mid);
      if (m == 0) return layer->first + mid;
      if (m < 0) lo = mid + 1;
      else hi = mid;
    }
  }
  return std::nullopt;
}

git_oid CommitGraph::idAt(Position pos) const {
  const Layer& layer = layerOf(pos);
  git_oid id;
  std::memcpy(id.id, layer.lookup + std::uint64_t(pos) * kHashSize, kHashSize);
  return id;
}

git_oid CommitGraph::treeAt(Position pos) const {
  const Layer& layer = layerOf(pos);
  git_oid id;
  std::memcpy(id.id, layer.data + std::uint64_t(pos) * kDataRecordSize, kHashSize);
  return id;
}

std::int64_t CommitGraph::commitTimeAt(Position pos) const {
  const Layer& layer = layerOf(pos);
  const unsigned char* record = layer.data + std::uint64_t(pos) * kDataRecordSize + kHashSize + 8;
  return static_cast<std::int64_t>(std::uint64_t(be32(record) & 3) << 32 | be32(record + 4));
}

std::uint32_t CommitGraph::levelAt(Position pos) const {
  const Layer& layer = layerOf(pos);
  return be32(layer.data + std::uint64_t(pos) * kDataRecordSize + kHashSize + 8) >> 2;
}

void CommitGraph::prefetch(Position pos) const {
  const Layer& layer = layerOf(pos);
  __builtin_prefetch(layer.data + std::uint64_t(pos) * kDataRecordSize + kHashSize);
}

bool CommitGraph::parentsAt(Position pos, std::vector<Position>& out) const {
  const Layer& layer = layerOf(pos);
  // A commit's parents lie in its own layer or below.
  const std::uint64_t limit = std::uint64_t(layer.first) + layer.count;
  const unsigned char* record = layer.data + std::uint64_t(pos) * kDataRecordSize + kHashSize;
  const std::size_t start = out.size();
  auto fail = [&] {
    out.resize(start);
    return false;
  };
  std::uint32_t p1 = be32(record);
  std::uint32_t p2 = be32(record + 4);
  if (p1 == kParentNone) return p2 == kParentNone ? true : fail();
  if (p1 >= limit) return fail();
  out.push_back(p1);
  if (p2 == kParentNone) return true;
  if ((p2 & kOctopusFlag) == 0) {
    if (p2 >= limit) return fail();
    out.push_back(p2);
    return true;
  }
  // An octopus: its second and later parents are listed in the edge chunk,
  // the last one flagged.
  for (std::uint64_t i = p2 & ~kOctopusFlag; i < layer.edgeCount; ++i) {
    std::uint32_t e = be32(layer.edges + 4 * i);
    std::uint32_t parent = e & ~kEdgeLast;
    if (parent >= limit) return fail();
    out.push_back(parent);
    if ((e & kEdgeLast) != 0) return true;
  }
  return fail();  // the list runs off the chunk (or there is none)
}

}  // namespace engine
