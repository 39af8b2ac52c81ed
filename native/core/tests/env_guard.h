// Scoped changes to process-wide settings that configuration tests need:
// environment variables and libgit2's configuration search paths. Each guard
// puts back what it found.
#pragma once

#include <git2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace engine::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // Sets (or with nullopt unsets) a variable for the guard's lifetime.
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points libgit2's system, XDG and global configuration at `dir`, so that a
// repository opened meanwhile sees no configuration of the machine or user.
// Repositories must be opened after the guard is made.
class ScopedConfigSearchPath {
 public:
  explicit ScopedConfigSearchPath(const std::filesystem::path& dir) {
    git_libgit2_init();
    for (int level : kLevels) {
      git_buf buf = GIT_BUF_INIT;
      git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf);
      saved_[level] = buf.ptr ? std::string(buf.ptr, buf.size) : std::string();
      git_buf_dispose(&buf);
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, dir.c_str());
    }
  }
  ScopedConfigSearchPath(const ScopedConfigSearchPath&) = delete;
  ScopedConfigSearchPath& operator=(const ScopedConfigSearchPath&) = delete;
  ~ScopedConfigSearchPath() {
    for (const auto& [level, path] : saved_) git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, path.c_str());
    git_libgit2_shutdown();
  }

 private:
  static constexpr int kLevels[] = {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                                    GIT_CONFIG_LEVEL_PROGRAMDATA};
  std::map<int, std::string> saved_;
};

}  // namespace engine::testing
