// The stash list, read from the reflog of refs/stash, newest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/repository.h"

namespace engine {

struct StashEntry {
  std::string hash;
  std::string baseHash;
  std::optional<std::string> untrackedFilesHash;
  std::string selector;
  std::string author;
  std::string email;
  std::int64_t date = 0;
  std::string message;
};

// No stash reference or no reflog gives an empty list; a reflog that is
// there but cannot be read (not a regular file, too large) is an error.
Result<std::vector<StashEntry>> listStashes(RepositoryView& view);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(StashEntry, field("hash", &StashEntry::hash), field("baseHash", &StashEntry::baseHash),
              field("untrackedFilesHash", &StashEntry::untrackedFilesHash), field("selector", &StashEntry::selector),
              field("author", &StashEntry::author), field("email", &StashEntry::email),
              field("date", &StashEntry::date), field("message", &StashEntry::message));
}  // namespace engine::json
