// Checks on the files libgit2 reads by itself when it opens a repository,
// resolves HEAD or takes the working-tree status. libgit2 reads them with
// plain blocking reads and no size limit: a FIFO there blocks the calling
// thread forever and a link to a device makes it allocate without bound.
// These checks run first and turn such files into errors.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/errors.h"

namespace engine {

// HEAD, config, config.worktree, index and packed-refs must be regular files
// or absent. Only stats: cheap enough for every call.
Result<void> checkRepositoryFiles(const std::filesystem::path& gitDir, const std::filesystem::path& commonDir);

// The configuration chain: the repository's config and every include target
// it names (followed like Git, up to its depth), the user's and the system's
// configuration files, info/exclude and core.excludesFile. Reads the
// configuration files (capped), so it runs at opening and before status.
Result<void> checkConfigurationFiles(const std::filesystem::path& gitDir, const std::filesystem::path& commonDir);

// Git's test of HEAD when it looks for a repository: a link into refs/, a
// "ref:" line naming something under refs/, or an object id. Answers the
// reason when HEAD fails it (git then says "not a git repository").
std::optional<std::string> invalidHeadReason(const std::filesystem::path& gitDir);

}  // namespace engine
