// Added and removed line counts of chosen paths between two commits, and
// where a file of an old commit lives now.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct LineCountsParams { std::optional<std::string> from; std::string to; std::vector<std::string> paths; };
struct RenamedFileParams { std::string commitHash; std::string oldFilePath; };

struct LineCounts {
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
};

// Keyed by path; std::string orders by bytes.
using LineCountsAnswer = std::map<std::string, LineCounts>;

// Only the wanted paths are counted; every other change is skipped before
// its blobs are read. Binary files have no counts.
Result<LineCountsAnswer> loadLineCounts(RepositoryView& view, const LineCountsParams& params);

// The path that oldFilePath of the commit was renamed to since (committed or
// in the working tree), or none.
Result<std::optional<std::string>> newPathOfRenamedFile(RepositoryView& view, const RenamedFileParams& params);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(LineCounts, field("additions", &LineCounts::additions), field("deletions", &LineCounts::deletions));
ENGINE_RECORD(LineCountsParams, field("from", &LineCountsParams::from), field("to", &LineCountsParams::to),
              field("paths", &LineCountsParams::paths));
ENGINE_RECORD(RenamedFileParams, field("commitHash", &RenamedFileParams::commitHash),
              field("oldFilePath", &RenamedFileParams::oldFilePath));
}  // namespace engine::json
