// The commit-graph reader on an arbitrary commit-graph file: loading, then
// reading every commit it claims (up to a bound).
#include "fuzz_support.h"
#include "history/commit_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto objects = engine::fuzz::scratch() / "objects";
  // A fresh name each time: the reader may keep loaded files by identity.
  std::filesystem::remove_all(objects / "info");
  engine::fuzz::writeFile(objects / "info" / "commit-graph", engine::fuzz::asText(data, size));
  auto graph = engine::CommitGraph::loadFromObjectsDir(objects.string());
  if (!graph) return 0;
  std::vector<engine::CommitGraph::Position> parents;
  for (engine::CommitGraph::Position pos = 0; pos < graph->size() && pos < 4096; ++pos) {
    git_oid id = graph->idAt(pos);
    (void)graph->find(id);
    (void)graph->treeAt(pos);
    (void)graph->commitTimeAt(pos);
    (void)graph->levelAt(pos);
    (void)graph->parentsAt(pos, parents);
  }
  return 0;
}
