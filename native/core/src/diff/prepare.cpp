/*
 * Decides whether a pair of file versions is diffed as binary, by an external command, or
 * internally with the configured algorithm. DiffPreparer::make takes one config snapshot, reads
 * diff.algorithm and diff.external from it, and notes whether any attribute file that applies to
 * every path may exist. For each path, mayHaveAttributes checks the directories above it for a
 * .gitattributes in the working tree or the index, caching each answer, so driverFor can skip
 * libgit2's attribute lookup when no file can apply. prepare then combines the drivers of both
 * sides with a check of the content for NUL bytes. Wherever the answer is uncertain, the code does
 * the lookup.
 */
#include "diff/prepare.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "diff/files.h"

namespace engine {

namespace {

constexpr std::string_view kPrepareContext = "Could not prepare the diff";

std::optional<std::string> configString(git_config* cfg, const std::string& name) {
  git::Buf value;
  // A missing key and an unreadable one both give none; the libgit2 error is cleared because
  // absence is an expected answer here.
  if (git_config_get_string_buf(&value.buf, cfg, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(value.view());
}

std::optional<bool> configBool(git_config* cfg, const std::string& name) {
  int value = 0;
  if (git_config_get_bool(&value, cfg, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return value != 0;
}

bool fileExists(const std::filesystem::path& p) {
  // A check that fails for another reason than absence counts as present,
  // so that the attribute lookup is made.
  std::error_code ec;
  bool exists = std::filesystem::exists(p, ec);
  // A permission error, for example, counts as present, so the attribute lookup still runs.
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  return exists;
}

// Whether a file exists in any directory of one of libgit2's search paths.
bool inSearchPath(int level, const char* name) {
  git::Buf dirs;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs.buf) < 0) {
    git_error_clear();
    return true;  // unknown: assume it is there
  }
  std::string_view list = dirs.view();
  // The bound pos <= list.size() also covers the segment after the last separator; empty segments
  // (end == pos) are skipped.
  for (std::size_t pos = 0; pos <= list.size();) {
    std::size_t end = list.find(GIT_PATH_LIST_SEPARATOR, pos);
    if (end == std::string_view::npos) end = list.size();
    if (end > pos && fileExists(std::filesystem::path(std::string(list.substr(pos, end - pos))) / name)) return true;
    pos = end + 1;
  }
  return false;
}

// The attribute files that apply to every path: the system file, the user's
// (core.attributesFile or the XDG one) and the repository's info/attributes.
bool hasGlobalAttributes(git_repository* repo, git_config* cfg) {
  // A configured core.attributesFile counts whether or not the file exists.
  if (configString(cfg, "core.attributesfile")) return true;
  if (inSearchPath(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes") || inSearchPath(GIT_CONFIG_LEVEL_XDG, "attributes"))
    return true;
  git::Buf info;
  if (git_repository_item_path(&info.buf, repo, GIT_REPOSITORY_ITEM_INFO) < 0) {
    git_error_clear();
    return true;
  }
  return fileExists(std::filesystem::path(std::string(info.view())) / "attributes");
}

}  // namespace

Result<DiffPreparer> DiffPreparer::make(RepositoryView& view) {
  git_config* raw = nullptr;
  // A snapshot keeps every later config read consistent for the life of the preparer.
  int rc = git_repository_config_snapshot(&raw, view.repo());
  if (rc < 0) return std::unexpected(gitError(kPrepareContext, rc));
  git::Config config(raw);
  diff::DiffAlgorithm algorithm = diff::DiffAlgorithm::Myers;
  if (auto name = configString(config.get(), "diff.algorithm")) {
    std::string lower = *name;
    // The name is lowercased so that "Histogram" matches, while the error still quotes the
    // configured spelling. An unknown name fails make rather than falling back to Myers.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto named = diff::algorithmNamed(lower);
    if (!named)
      return fail(ErrorKind::Git, std::string(kPrepareContext) + ": the engine does not implement the diff algorithm '" +
                                      *name + "'");
    algorithm = *named;
  }
  // Counts as set whenever the key is present, whatever its value.
  bool external = configString(config.get(), "diff.external").has_value();
  DiffPreparer preparer(view.repo(), std::move(config), algorithm, external);
  // Runs after construction because the config has moved into the preparer and is read through
  // preparer.config_.
  preparer.globalAttributes_ = hasGlobalAttributes(view.repo(), preparer.config_.get());
  // A bare repository has no workdir, so workdir_ stays empty and only the index is consulted.
  if (const char* workdir = git_repository_workdir(view.repo())) preparer.workdir_ = workdir;
  return preparer;
}

bool DiffPreparer::directoryHasAttributes(const std::string& dir) const {
  // The placeholder false is overwritten below; a later call for the same directory returns the
  // cached answer without touching the disk.
  auto [it, inserted] = directories_.try_emplace(dir, false);
  if (!inserted) return it->second;
  std::string file = dir.empty() ? ".gitattributes" : dir + "/.gitattributes";
  bool found = false;
  if (!workdir_.empty()) found = fileExists(std::filesystem::path(workdir_) / file);
  // The index is opened at most once, even if opening fails.
  if (!found && !indexRead_) {
    indexRead_ = true;
    git_index* index = nullptr;
    if (git_repository_index(&index, repo_) == 0) index_.reset(index);
    else git_error_clear();
  }
  // If the index could not be read, the directory counts as having attributes, so libgit2 does the
  // lookup.
  if (!found && !index_) found = true;  // unreadable index: let libgit2 look
  if (!found && index_) {
    // Stage 0 is the merged entry and stage 2 is "ours" during a conflict.
    found = git_index_get_bypath(index_.get(), file.c_str(), 0) != nullptr ||
            git_index_get_bypath(index_.get(), file.c_str(), 2) != nullptr;
    git_error_clear();
  }
  it->second = found;
  return found;
}

bool DiffPreparer::mayHaveAttributes(std::string_view path) const {
  // A global file may match any path, so the directory walk could not rule anything out.
  if (globalAttributes_) return true;
  // The directories above the path, from the root down; a path spelled
  // unusually is left to libgit2.
  std::size_t pos = 0;
  std::string dir;
  if (directoryHasAttributes(dir)) return true;
  for (;;) {
    std::size_t slash = path.find('/', pos);
    std::string_view component = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // An empty, "." or ".." component, as in "a//b" or "./x", sends the path to libgit2.
    if (component.empty() || component == "." || component == "..") return true;
    if (slash == std::string_view::npos) return false;
    // For "src/ui/x.c" the directories checked are "", "src" and "src/ui"; then "x.c" has no slash
    // and the answer is false.
    dir = std::string(path.substr(0, slash));
    if (directoryHasAttributes(dir)) return true;
    pos = slash + 1;
  }
}

Result<DiffPreparer::Driver> DiffPreparer::driverFor(std::string_view path) const {
  Driver driver;
  // A path with a NUL would be cut short by c_str(), so it keeps the default driver without a
  // lookup.
  if (path.find('\0') != std::string_view::npos || !mayHaveAttributes(path)) return driver;
  const char* value = nullptr;
  // Attribute files in the working tree are read first, then those in the index.
  int rc = git_attr_get(&value, repo_, GIT_ATTR_CHECK_FILE_THEN_INDEX, std::string(path).c_str(), "diff");
  if (rc < 0) return std::unexpected(gitError(kPrepareContext, rc));
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_FALSE:  // -diff, or the binary macro
      driver.binary = Binary::Yes;
      break;
    case GIT_ATTR_VALUE_TRUE:  // plain "diff" forces a text diff
      driver.binary = Binary::No;
      break;
    case GIT_ATTR_VALUE_STRING: {
      std::string name(value);
      if (auto binary = configBool(config_.get(), "diff." + name + ".binary"))
        driver.binary = *binary ? Binary::Yes : Binary::No;
      driver.external = configString(config_.get(), "diff." + name + ".command").has_value();
      break;
    }
    default:
      break;
  }
  return driver;
}

Result<PreparedDiff> DiffPreparer::prepare(std::string_view oldPath, const std::string_view* oldBytes,
                                           std::string_view newPath, const std::string_view* newBytes) const {
  PreparedDiff out;
  // Starts from diff.external and becomes true if the driver of either side has a command.
  bool external = external_;
  // Both sides usually share a path: one attribute lookup (the costly part
  // of preparing) then serves both.
  std::optional<Driver> known;
  std::string_view knownPath;
  auto sideIsBinary = [&](std::string_view path, const std::string_view* bytes) -> Result<bool> {
    // A missing side (no bytes) is never binary and causes no lookup, so it cannot switch on
    // external.
    if (bytes == nullptr) return false;
    // Only the last driver is kept: one lookup when both paths match, two for a rename.
    if (!known || knownPath != path) {
      auto driver = driverFor(path);
      if (!driver) return std::unexpected(driver.error());
      known = *driver;
      knownPath = path;
    }
    external = external || known->external;
    if (known->binary != Binary::Auto) return known->binary == Binary::Yes;
    return hasNulNearStart(*bytes);
  };
  auto oldBinary = sideIsBinary(oldPath, oldBytes);
  if (!oldBinary) return std::unexpected(oldBinary.error());
  auto newBinary = sideIsBinary(newPath, newBytes);
  if (!newBinary) return std::unexpected(newBinary.error());
  // Binary takes precedence: a binary side is never handed to an external command.
  if (*oldBinary || *newBinary) {
    out.outcome = DiffOutcome::Binary;
  } else if (external) {
    out.outcome = DiffOutcome::External;
  } else {
    out.outcome = DiffOutcome::Internal;
    out.algorithm = algorithm_;
  }
  return out;
}

}  // namespace engine
