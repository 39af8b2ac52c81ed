// Configuration: the repository's effective configuration (what Git itself
// sees), single configuration files read on their own, remotes and the
// checked-out submodules. Everything here only reads.
#pragma once

#include <git2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_text.h"
#include "base/errors.h"
#include "base/git.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct ConfigListParams { bool local = false; };
struct RemoteParams { std::string remote; };

struct RemoteConfig {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> pushUrl;
};

struct RepoConfig {
  std::vector<RemoteConfig> remotes;
  std::optional<std::string> userName;
  std::optional<std::string> userEmail;
  std::optional<std::string> pushDefault;
  std::optional<std::string> diffTool;
  std::optional<std::string> diffGuiTool;
};

enum class ConfigScope { Local, Global };

// The repository's effective configuration, as libgit2 assembles it for the
// view's repository (system, global, local; includes followed). Null when it
// cannot be read: callers treat that as "no keys set".
git::Config effectiveConfig(RepositoryView& view);

// The last value of a key in a configuration, as bytes; nothing when the key
// is absent, has no value, or the name is not a valid key.
std::optional<std::string> configValue(git_config* config, const std::string& key);

// The handful of settings the caller shows. Never fails: unreadable means unset.
RepoConfig loadConfig(RepositoryView& view);

// Where the repository's own or the user's global configuration file is, by
// Git's rules (GIT_CONFIG_GLOBAL, HOME or USERPROFILE, XDG_CONFIG_HOME).
Result<std::filesystem::path> locateConfigFile(const RepositoryEntry& entry, ConfigScope scope);

// Reads and parses one file; failures are wrapped with the context sentence.
Result<ConfigFileSections> readConfigFile(const std::filesystem::path& path, std::string_view context);

// Every key of the repository's own file (local) or the user's global file,
// as "section.key" or "section.subsection.key" -> last value.
Result<std::map<std::string, std::string>> configList(const RepositoryEntry& entry, const ConfigListParams& params);

// The remote names of the effective configuration, sorted by bytes, each once.
std::vector<std::string> remoteNames(RepositoryView& view);

// The fetch address of a remote; nothing when it has none.
Result<std::optional<std::string>> remoteUrl(RepositoryView& view, const RemoteParams& params);

// Absolute paths of the checked-out submodules named in .gitmodules.
Result<std::vector<std::string>> submodules(const RepositoryEntry& entry);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(RemoteConfig, field("name", &RemoteConfig::name), field("url", &RemoteConfig::url),
              field("pushUrl", &RemoteConfig::pushUrl));
ENGINE_RECORD(RepoConfig, field("remotes", &RepoConfig::remotes), field("userName", &RepoConfig::userName),
              field("userEmail", &RepoConfig::userEmail), field("pushDefault", &RepoConfig::pushDefault),
              field("diffTool", &RepoConfig::diffTool), field("diffGuiTool", &RepoConfig::diffGuiTool));
ENGINE_RECORD(ConfigListParams, field("local", &ConfigListParams::local));
ENGINE_RECORD(RemoteParams, field("remote", &RemoteParams::remote));
}  // namespace engine::json
