/*
 * Answers configuration requests in two ways. The effective-configuration functions take a libgit2
 * snapshot of the merged configuration, then read single values or walk the remote.* entries to
 * list remotes, decoding bytes lossily to UTF-8. The file functions locate the local or global
 * file and read it, size-capped, into sections through parseConfigText. From those sections they
 * build either the flat key map for configList or the submodule directories from .gitmodules, and
 * both reach file bytes only through readWholeFile.
 */
#include "worktree/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "base/files.h"
#include "base/text.h"

namespace engine {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Effective configuration

git::Config effectiveConfig(RepositoryView& view) {
  git_config* config = nullptr;
  // A snapshot re-reads files that changed on disk since the handle (which
  // the registry keeps between calls) last looked at them.
  if (git_repository_config_snapshot(&config, view.repo()) < 0) {
    // On failure a null Config is returned, and configValue and remoteSubsections both treat a
    // null handle as having no entries.
    git_error_clear();
    return nullptr;
  }
  return git::Config(config);
}

std::optional<std::string> configValue(git_config* config, const std::string& key) {
  // c_str() would cut a key at an embedded NUL and look up a different key, so such a key is
  // refused.
  if (config == nullptr || key.find('\0') != std::string::npos) return std::nullopt;
  git_config_entry* raw = nullptr;
  if (git_config_get_entry(&raw, config, key.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<git_config_entry, void (*)(git_config_entry*)> entry(raw, git_config_entry_free);
  // A null value is reported the same as a missing key.
  if (entry->value == nullptr) return std::nullopt;
  return std::string(entry->value);
}

namespace {

// Like configValue, but the bytes are decoded lossily to UTF-8.
std::optional<std::string> configText(git_config* config, const std::string& key) {
  auto value = configValue(config, key);
  if (!value) return std::nullopt;
  return lossyUtf8(*value);
}

// Subsection names of the remote sections, in the order the configuration
// holds them (system, global, local; file order within each), as bytes.
std::vector<std::string> remoteSubsections(git_config* config) {
  std::vector<std::string> names;
  if (config == nullptr) return names;
  git_config_iterator* raw = nullptr;
  if (git_config_iterator_new(&raw, config) < 0) {
    git_error_clear();
    return names;
  }
  git::ConfigIterator it(raw);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, it.get()) == 0) {
    std::string_view name(entry->name);
    constexpr std::string_view prefix = "remote.";
    if (!name.starts_with(prefix)) continue;
    // The subsection is everything between "remote." and the last dot, so "remote.a.b.url" gives
    // "a.b". For "remote.pushdefault" the last dot lies inside the prefix and the entry is
    // skipped.
    std::size_t last = name.rfind('.');
    if (last < prefix.size()) continue;  // remote.key: no subsection
    names.emplace_back(name.substr(prefix.size(), last - prefix.size()));
  }
  // The loop ends at the end of iteration or on an error; either way the error state is cleared
  // and the names gathered so far are returned.
  git_error_clear();
  return names;
}

}  // namespace

RepoConfig loadConfig(RepositoryView& view) {
  RepoConfig out;
  git::Config config = effectiveConfig(view);
  git_config* cfg = config.get();
  // A remote with several keys, or one set in several files, appears once per entry; `seen` keeps
  // only its first position, so remotes come in order of first appearance.
  std::vector<std::string> seen;
  for (std::string& name : remoteSubsections(cfg)) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    RemoteConfig remote;
    remote.name = lossyUtf8(name);
    remote.url = configText(cfg, "remote." + name + ".url");
    remote.pushUrl = configText(cfg, "remote." + name + ".pushurl");
    out.remotes.push_back(std::move(remote));
    seen.push_back(std::move(name));
  }
  out.userName = configText(cfg, "user.name");
  out.userEmail = configText(cfg, "user.email");
  out.pushDefault = configText(cfg, "remote.pushdefault");
  out.diffTool = configText(cfg, "diff.tool");
  out.diffGuiTool = configText(cfg, "diff.guitool");
  return out;
}

std::vector<std::string> remoteNames(RepositoryView& view) {
  git::Config config = effectiveConfig(view);
  std::vector<std::string> names;
  // Unlike loadConfig, these names are sorted and deduplicated after lossy decoding, so two byte
  // names that decode to the same text collapse into one.
  for (const std::string& name : remoteSubsections(config.get())) names.push_back(lossyUtf8(name));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::optional<std::string>> remoteUrl(RepositoryView& view, const RemoteParams& params) {
  const std::string& name = params.remote;
  // Only the empty name is refused; an unknown remote yields an empty optional rather than an
  // error.
  if (name.empty()) return fail(ErrorKind::InvalidArgument, "Invalid remote name was provided: (empty)");
  git::Config config = effectiveConfig(view);
  return configText(config.get(), "remote." + std::string(name) + ".url");
}

// ---------------------------------------------------------------------------
// Locating configuration files

namespace {

// An environment variable as text; one that is not valid UTF-8 counts as unset.
std::optional<std::string> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

bool somethingExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

Result<fs::path> locateConfigFile(const RepositoryEntry& entry, ConfigScope scope) {
  if (scope == ConfigScope::Local) return entry.gitDir() / "config";

  // An empty GIT_CONFIG_GLOBAL counts as unset.
  if (auto global = environmentText("GIT_CONFIG_GLOBAL"); global && !global->empty()) return fs::path(*global);
  auto home = environmentText("HOME");
  // USERPROFILE is used when HOME is unset or not valid UTF-8.
  if (!home) home = environmentText("USERPROFILE");
  if (!home) return fail(ErrorKind::Io, "Neither HOME nor USERPROFILE is set");

  fs::path homeDir(*home);
  fs::path dotfile = homeDir / ".gitconfig";
  // ~/.gitconfig wins whenever anything exists at that path. Otherwise the XDG location is
  // returned even if it is absent, so callers must check that it exists, as configList does.
  if (somethingExists(dotfile)) return dotfile;
  auto xdg = environmentText("XDG_CONFIG_HOME");
  fs::path base = xdg && !xdg->empty() ? fs::path(*xdg) : homeDir / ".config";
  return base / "git" / "config";
}

// ---------------------------------------------------------------------------
// Reading configuration files

namespace {

// Configuration files come with the repository or the user's home: a link
// to a device or a FIFO there must not hang or swamp the call.
Result<std::string> readWholeFile(const fs::path& path) {
  // The null device reads as an empty file instead of being refused as not regular.
  if (isNullDevice(path)) return std::string();
  auto bytes = readRegularFile(path, kConfigFileCap);
  // A read failure, such as a file that is not regular or is over kConfigFileCap, becomes a Git
  // error with the reader's message; an absent file gets the ENOENT text.
  if (!bytes) return fail(ErrorKind::Git, bytes.error().message);
  if (!*bytes) return fail(ErrorKind::Io, "could not open '" + pathText(path) + "': " + std::strerror(ENOENT));
  return std::move(**bytes);
}

}  // namespace

Result<ConfigFileSections> readConfigFile(const fs::path& path, std::string_view context) {
  auto data = readWholeFile(path);
  // Read errors and parse errors both carry the caller's context.
  if (!data) return withContext<ConfigFileSections>(context, std::unexpected(data.error()));
  std::string name = pathText(path);
  return withContext(context, parseConfigText(*data, name));
}

// ---------------------------------------------------------------------------
// Configuration list

Result<std::map<std::string, std::string>> configList(const RepositoryEntry& entry, const ConfigListParams& params) {
  auto path = locateConfigFile(entry, params.local ? ConfigScope::Local : ConfigScope::Global);
  if (!path) return std::unexpected(path.error());
  std::map<std::string, std::string> out;
  // A missing file gives an empty map, not an error.
  if (!somethingExists(*path)) return out;
  auto sections = readConfigFile(*path, "Could not read the configuration");
  if (!sections) return std::unexpected(sections.error());

  // Includes are checked across all sections before any entry is taken, so a file with one is
  // refused whole rather than listed in part.
  for (const ConfigFileSection& section : *sections) {
    if (section.name == "include" || section.name == "includeif")
      return fail(ErrorKind::Unsupported, "The configuration file contains include directives");
  }
  for (const ConfigFileSection& section : *sections) {
    std::string prefix;
    // Entries before the first section header keep their bare key. For example, url = x under
    // [remote "origin"] gives "remote.origin.url" mapped to "x".
    if (!section.name.empty() || section.subsection) {
      prefix = section.name + ".";
      if (section.subsection) prefix += *section.subsection + ".";
    }
    for (const ConfigFileEntry& e : section.entries) {
      // Keys without a value are left out, and a key repeated in the file keeps its last value.
      if (e.value) out[lossyUtf8(prefix + e.key)] = lossyUtf8(*e.value);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Submodules

namespace {

// Whether `path` lies strictly below `root`; both canonical.
bool strictlyInside(const fs::path& path, const fs::path& root) {
  std::string prefix = root.native();
  // The trailing slash makes "/repo2" fail against root "/repo", and the size test keeps root
  // itself from counting as inside.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.native().size() > prefix.size() && path.native().starts_with(prefix);
}

}  // namespace

Result<std::vector<std::string>> submodules(const RepositoryEntry& entry) {
  std::vector<std::string> out;
  // A bare repository has no working tree, so there is no .gitmodules to read.
  if (entry.bare()) return out;
  fs::path file = entry.root() / ".gitmodules";
  if (!somethingExists(file)) return out;
  auto sections = readConfigFile(file, "Could not read .gitmodules");
  if (!sections) return std::unexpected(sections.error());

  std::error_code ec;
  fs::path root = fs::canonical(entry.root(), ec);
  // If the working tree root cannot be canonicalised, the list is empty rather than an error.
  if (ec) return out;

  for (const ConfigFileSection& section : *sections) {
    if (section.name != "submodule") continue;
    std::optional<std::string> value;
    for (const ConfigFileEntry& e : section.entries)
      if (e.key == "path" && e.value) value = e.value;
    if (!value || value->find('\0') != std::string::npos) continue;

    // .gitmodules arrives with the repository's content, so whoever wrote it
    // chooses these paths: only directories inside the working tree count,
    // never an absolute path or one that leaves the tree through ".." or a
    // symbolic link.
    fs::path relative(*value);
    if (relative.is_absolute()) continue;
    fs::path dir = entry.root() / relative;
    // Only paths that already have a .git entry count, so submodules that are not checked out are
    // left out.
    if (!somethingExists(dir / ".git")) continue;
    // canonical resolves ".." and symbolic links, so the containment test below sees the real
    // location.
    fs::path resolved = fs::canonical(dir, ec);
    if (ec || !strictlyInside(resolved, root)) continue;

    std::string text = pathText(resolved);
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    // Two sections naming the same directory add it once, and the order follows .gitmodules.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace engine
