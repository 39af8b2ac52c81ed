// Git's commit-graph file (objects/info/commit-graph, or the chain under
// objects/info/commit-graphs/), copied into memory (never mapped: a file
// truncated in place under a mapping kills the process) and kept with the
// open repository while its files keep their identity. It gives a commit's
// parents, committer time and root tree without inflating the object, which
// is what makes whole-history walks cheap.
//
// Every file is validated before use (header, chunk table, chunk sizes,
// fanout order, every parent position); a file that fails is ignored, never
// trusted, and the walks then read the object database as they would without
// it. Commits missing from the file (written after it) are not found here and
// come from the object database too.
//
// A loaded graph is immutable and may be read by any number of threads.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_identity.h"

namespace engine {

class RepositoryView;

class CommitGraph {
 public:
  // Position of a commit: its index in the whole chain (base files first).
  using Position = std::uint32_t;

  // The graph of the repository, or null when it has none, when Git would
  // not use one (shallow repository, grafts, replace references,
  // core.commitGraph false) or when no file passes validation. A chain is
  // used up to its first layer that fails.
  static std::shared_ptr<const CommitGraph> load(RepositoryView& view);

  // Loads the files of one objects directory, ignoring the repository-level
  // conditions above (for tests and for load()).
  static std::shared_ptr<const CommitGraph> loadFromObjectsDir(const std::string& objectsDir);

  // One file of the chain; defined with the reader.
  struct Layer;

  ~CommitGraph();
  CommitGraph(const CommitGraph&) = delete;
  CommitGraph& operator=(const CommitGraph&) = delete;

  Position size() const { return total_; }
  std::size_t layerCount() const { return layers_.size(); }

  std::optional<Position> find(const git_oid& id) const;
  git_oid idAt(Position pos) const;
  git_oid treeAt(Position pos) const;
  // The committer time as the file records it (34 bits, unsigned).
  std::int64_t commitTimeAt(Position pos) const;
  // The topological level (generation number v1): above every parent's
  // level in a sound file; 0 when the writer did not compute it.
  std::uint32_t levelAt(Position pos) const;
  // Appends the parent positions in header order. False (nothing appended)
  // when the record points outside the file: the caller then reads that
  // commit from the object database instead.
  bool parentsAt(Position pos, std::vector<Position>& out) const;
  // Hints that parentsAt(pos) comes soon: walks jump between positions at
  // random, and overlapping those memory reads is most of their speed.
  void prefetch(Position pos) const;

 private:
  CommitGraph() = default;
  const Layer& layerOf(Position& pos) const;
  static std::shared_ptr<const CommitGraph> loadFiles(const std::string& objectsDir,
                                                      std::vector<std::pair<std::string, FileIdentity>>& sources);

  std::vector<std::unique_ptr<Layer>> layers_;
  Position total_ = 0;
};

// The graph an open repository keeps between calls (its CommitGraph slot),
// with the files it was read from and their identities then; a null graph
// is kept too (no file, or none that passed).
struct CommitGraphState {
  std::mutex lock;
  bool loaded = false;
  std::shared_ptr<const CommitGraph> graph;
  std::vector<std::pair<std::string, FileIdentity>> sources;
};

}  // namespace engine
