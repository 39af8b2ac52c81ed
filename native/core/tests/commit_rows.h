// Graph rows in the text the answers give them, for comparing against git.
#pragma once

#include <string>
#include <vector>

#include "base/git.h"
#include "history/commit_record.h"

namespace engine::testing {

inline std::string hexOf(const RowId& row) { return row.uncommitted ? std::string("*") : git::oidHex(row.id); }

inline std::vector<std::string> hexOf(const std::vector<git_oid>& ids) {
  std::vector<std::string> out;
  for (const git_oid& id : ids) out.push_back(git::oidHex(id));
  return out;
}

}  // namespace engine::testing
