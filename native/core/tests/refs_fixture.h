// The git command line's reference listing, for tests of the reference
// store.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace engine::testing {

using RefPairs = std::vector<std::pair<std::string, std::string>>;

// (id, full name) of every reference git lists, run in cwd (a linked
// worktree's folder, say); broken ones git warns about and leaves out,
// symbolic ones it shows resolved.
inline RefPairs gitForEachRef(TempRepo& repo, const std::string& cwd = ".") {
  RefPairs out;
  std::istringstream in(repo.sh("cd " + cwd + " && git for-each-ref --format='%(objectname) %(refname)' 2>/dev/null"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.emplace_back(line.substr(0, 40), line.substr(41));
  return out;
}

}  // namespace engine::testing
