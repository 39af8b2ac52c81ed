// Parameter records of the request methods. Each declares its members once;
// the shared decoding rules of json.h do the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace engine {

struct GitCommitStash {
  std::string selector;
  std::string baseHash;
  std::optional<std::string> untrackedFilesHash;
};

struct CommitFileParams { std::string commitHash; std::string file; };
struct HashesParams { std::vector<std::string> hashes; };
struct TagParams { std::string tagName; };
struct StashParams { std::string hash; GitCommitStash stash; };
struct TwoRevisionsParams { std::string from; std::string to; };
struct LineCountsParams { std::optional<std::string> from; std::string to; std::vector<std::string> paths; };
struct RenamedFileParams { std::string commitHash; std::string oldFilePath; };
struct FileBytesParams { std::string revision; std::string path; };
struct UntrackedParams { bool includeUntracked = false; };
struct ConfigListParams { bool local = false; };
struct CommitParams { std::string hash; };
struct RemoteParams { std::string remote; };
struct SearchParams { std::string query; };
struct CountBeforeParams {
  std::optional<std::vector<std::string>> branches;
  std::string hash;
  bool showRemoteBranches = false;
  bool includeReflogs = false;
};
struct GerritMetasParams {
  std::string remote;
  std::vector<std::int64_t> changes;
  std::optional<std::string> urlBase;
};

}  // namespace engine

namespace engine::json {

ENGINE_RECORD(GitCommitStash, field("selector", &GitCommitStash::selector),
              field("baseHash", &GitCommitStash::baseHash),
              field("untrackedFilesHash", &GitCommitStash::untrackedFilesHash));
ENGINE_RECORD(CommitFileParams, field("commitHash", &CommitFileParams::commitHash),
              field("file", &CommitFileParams::file));
ENGINE_RECORD(HashesParams, field("hashes", &HashesParams::hashes));
ENGINE_RECORD(TagParams, field("tagName", &TagParams::tagName));
ENGINE_RECORD(StashParams, field("hash", &StashParams::hash), field("stash", &StashParams::stash));
ENGINE_RECORD(TwoRevisionsParams, field("from", &TwoRevisionsParams::from), field("to", &TwoRevisionsParams::to));
ENGINE_RECORD(LineCountsParams, field("from", &LineCountsParams::from), field("to", &LineCountsParams::to),
              field("paths", &LineCountsParams::paths));
ENGINE_RECORD(RenamedFileParams, field("commitHash", &RenamedFileParams::commitHash),
              field("oldFilePath", &RenamedFileParams::oldFilePath));
ENGINE_RECORD(FileBytesParams, field("revision", &FileBytesParams::revision), field("path", &FileBytesParams::path));
ENGINE_RECORD(UntrackedParams, field("includeUntracked", &UntrackedParams::includeUntracked));
ENGINE_RECORD(ConfigListParams, field("local", &ConfigListParams::local));
ENGINE_RECORD(CommitParams, field("hash", &CommitParams::hash));
ENGINE_RECORD(RemoteParams, field("remote", &RemoteParams::remote));
ENGINE_RECORD(SearchParams, field("query", &SearchParams::query));
ENGINE_RECORD(CountBeforeParams, field("branches", &CountBeforeParams::branches),
              field("hash", &CountBeforeParams::hash),
              field("showRemoteBranches", &CountBeforeParams::showRemoteBranches),
              field("includeReflogs", &CountBeforeParams::includeReflogs));
ENGINE_RECORD(GerritMetasParams, field("remote", &GerritMetasParams::remote),
              field("changes", &GerritMetasParams::changes), field("urlBase", &GerritMetasParams::urlBase));

}  // namespace engine::json
