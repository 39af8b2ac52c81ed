// The engine as the host module sees it: one function per exported function,
// taking already-converted arguments. Each runs entirely on the calling
// (blocking) thread and answers with a value or one EngineError; JSON text
// arguments are decoded here, results encoded here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace engine::api {

using Text = std::string;                     // a plain string result
using Json = std::string;                     // a JSON text result
using OptionalText = std::optional<std::string>;
using TextList = std::vector<std::string>;
using Count = std::uint32_t;

// Synchronous.
std::string_view engineVersion();
void closeRepository(std::string_view repoPath);
void closeAllRepositories();
Count openRepositoryCount();

// Run on the blocking pool.
Result<Text> openRepository(std::string_view repoPath);
Result<Text> repoRoot(std::string_view repoPath);
Result<Json> loadCommits(std::string_view repoPath, std::string_view optionsJson);
Result<Json> loadUncommittedDetails(std::string_view repoPath);
Result<Count> countUncommittedChanges(std::string_view repoPath, bool includeUntracked);
Result<Json> loadStashes(std::string_view repoPath);
Result<Json> loadTagDetails(std::string_view repoPath, std::string_view tagName);
// Never fails for engine errors: they are part of the answer text.
Json request(std::string_view repoPath, std::string_view requestJson);

// References, current branch, repository summary.
Result<Json> loadRefs(std::string_view repoPath, std::string_view optionsJson);
Result<OptionalText> currentBranchName(std::string_view repoPath);
Result<OptionalText> currentBranchUpstream(std::string_view repoPath);
Result<Json> loadRepoInfo(std::string_view repoPath, std::string_view optionsJson);

// Configuration, remotes, submodules.
Result<Json> loadConfig(std::string_view repoPath);
Result<Json> configList(std::string_view repoPath, bool local);
Result<TextList> remoteNames(std::string_view repoPath);
Result<OptionalText> remoteUrl(std::string_view repoPath, std::string_view remote);
Result<TextList> submodules(std::string_view repoPath);

}  // namespace engine::api
