/*
 * Checks, by stat or by a capped read, the files libgit2 reads on its own. ConfigChain reads one
 * configuration file, follows its include and includeIf path targets depth first, and only stats
 * core.excludesfile and core.attributesfile targets. checkConfigurationFiles starts a fresh chain,
 * with its own 64-file budget, for each root file. invalidHeadReason applies Git's HEAD test.
 */
#include "base/repo_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "base/config_text.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// Git follows include directives this deep and refuses deeper ones.
constexpr int kMaxIncludeDepth = 10;
// Configuration files visited per check; a chain that fans out further is
// left unchecked beyond this (libgit2 then meets the same limit of its own).
constexpr std::size_t kMaxConfigFiles = 64;

// An empty variable counts as unset, so HOME="" leaves home-relative paths unexpanded.
std::optional<fs::path> environmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return fs::path(value);
}

// "~/x" against HOME, a relative path against base; nothing for "~user/".
std::optional<fs::path> expandPath(std::string_view value, const fs::path& base) {
  if (value.empty()) return std::nullopt;
  if (value.starts_with("~/")) {
    auto home = environmentPath("HOME");
    if (!home) return std::nullopt;
    return *home / std::string(value.substr(2));
  }
  if (value.front() == '~') return std::nullopt;
  fs::path p{std::string(value)};
  return p.is_absolute() ? p : base / p;
}

// Walks configuration files and collects the other files they name.
class ConfigChain {
 public:
  explicit ConfigChain(bool allowNull) : allowNull_(allowNull) {}

  Result<void> visit(const fs::path& file, int depth) {
    // Files past either limit are passed without a check; the budget counts absent files too.
    if (depth > kMaxIncludeDepth || visited_ >= kMaxConfigFiles) return {};
    ++visited_;
    if (auto checked = requireRegularOrAbsent(file, allowNull_); !checked) return checked;
    if (allowNull_ && isNullDevice(file)) return {};
    auto text = readRegularFile(file, kConfigFileCap);
    if (!text) return std::unexpected(text.error());
    if (!*text) return {};
    // A file our parser refuses is libgit2's to report when it reads it.
    auto sections = parseConfigText(**text, lossyUtf8(file.native()));
    if (!sections) return {};
    const fs::path base = file.parent_path();
    for (const ConfigFileSection& section : *sections) {
      for (const ConfigFileEntry& entry : section.entries) {
        if (!entry.value) continue;
        // includeIf targets are followed whatever their condition, so files Git may skip are still
        // checked.
        bool include = (section.name == "include" || section.name == "includeif") && entry.key == "path";
        bool named = section.name == "core" && (entry.key == "excludesfile" || entry.key == "attributesfile");
        if (!include && !named) continue;
        auto target = expandPath(*entry.value, base);
        if (!target) continue;
        // Include targets may be configuration files in turn and are walked one level deeper; the
        // named files are only checked, null device allowed.
        if (include) {
          if (auto r = visit(*target, depth + 1); !r) return r;
        } else if (auto r = requireRegularOrAbsent(*target, true); !r) {
          return r;
        }
      }
    }
    return {};
  }

 private:
  bool allowNull_;
  std::size_t visited_ = 0;
};

}  // namespace

Result<void> checkRepositoryFiles(const fs::path& gitDir, const fs::path& commonDir) {
  for (const fs::path& file : {gitDir / "HEAD", gitDir / "index", gitDir / "config.worktree", commonDir / "config",
                               commonDir / "packed-refs"}) {
    if (auto checked = requireRegularOrAbsent(file); !checked) return checked;
  }
  return {};
}

Result<void> checkConfigurationFiles(const fs::path& gitDir, const fs::path& commonDir) {
  // The repository's config and config.worktree may not be null devices, unlike the user's and the
  // system's files below.
  if (auto r = ConfigChain(false).visit(commonDir / "config", 0); !r) return r;
  if (auto r = ConfigChain(false).visit(gitDir / "config.worktree", 0); !r) return r;
  for (const fs::path& file : {commonDir / "info" / "exclude", commonDir / "info" / "attributes"})
    if (auto r = requireRegularOrAbsent(file); !r) return r;

  // The user's and the system's files, as libgit2 finds them. Users link
  // these to /dev/null, which reads as empty.
  std::vector<fs::path> userFiles{"/etc/gitconfig"};
  auto xdg = environmentPath("XDG_CONFIG_HOME");
  auto home = environmentPath("HOME");
  if (xdg) userFiles.push_back(*xdg / "git");
  else if (home) userFiles.push_back(*home / ".config" / "git");
  // A size of 2 means an XDG-style directory was added. With XDG_CONFIG_HOME unset and HOME=/h,
  // the files are /etc/gitconfig, /h/.config/git/config and /h/.gitconfig, and
  // /h/.config/git/ignore and attributes are checked.
  if (userFiles.size() == 2) {
    fs::path dir = userFiles.back();
    userFiles.back() = dir / "config";
    if (auto r = requireRegularOrAbsent(dir / "ignore", true); !r) return r;
    if (auto r = requireRegularOrAbsent(dir / "attributes", true); !r) return r;
  }
  if (home) userFiles.push_back(*home / ".gitconfig");
  for (const fs::path& file : userFiles)
    if (auto r = ConfigChain(true).visit(file, 0); !r) return r;
  return {};
}

std::optional<std::string> invalidHeadReason(const fs::path& gitDir) {
  const fs::path head = gitDir / "HEAD";
  struct stat st;
  if (::lstat(head.c_str(), &st) != 0) return "HEAD is missing";
  if (S_ISLNK(st.st_mode)) {
    char target[256];
    // At most 255 bytes of the target are read; n >= 5 leaves room for the "refs/" prefix.
    ssize_t n = ::readlink(head.c_str(), target, sizeof target - 1);
    if (n >= 5 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("refs/")) return std::nullopt;
    return "HEAD is a link outside refs/";
  }
  auto text = readRegularFile(head, kSmallFileCap);
  if (!text) return text.error().message;
  if (!*text) return "HEAD is missing";
  std::string_view value = **text;
  // "ref: refs/heads/main" passes once the whitespace after the colon is skipped; "ref: HEAD"
  // fails.
  if (value.starts_with("ref:")) {
    value.remove_prefix(4);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\n' ||
                              value.front() == '\r' || value.front() == '\v' || value.front() == '\f'))
      value.remove_prefix(1);
    if (value.starts_with("refs/")) return std::nullopt;
    return "HEAD names something outside refs/";
  }
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Only the first 40 characters must be hex; anything after them, such as a newline, is not
  // checked.
  if (value.size() >= 40 && std::all_of(value.begin(), value.begin() + 40, isHex)) return std::nullopt;
  return "HEAD is neither a reference nor an object id";
}

}  // namespace engine
