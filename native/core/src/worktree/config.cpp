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
    git_error_clear();
    return nullptr;
  }
  return git::Config(config);
}

std::optional<std::string> configValue(git_config* config, const std::string& key) {
  if (config == nullptr || key.find('\0') != std::string::npos) return std::nullopt;
  git_config_entry* raw = nullptr;
  if (git_config_get_entry(&raw, config, key.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<git_config_entry, void (*)(git_config_entry*)> entry(raw, git_config_entry_free);
  if (entry->value == nullptr) return std::nullopt;
  return std::string(entry->value);
}

namespace {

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
    std::size_t last = name.rfind('.');
    if (last < prefix.size()) continue;  // remote.key: no subsection
    names.emplace_back(name.substr(prefix.size(), last - prefix.size()));
  }
  git_error_clear();
  return names;
}

}  // namespace

RepoConfig loadConfig(RepositoryView& view) {
  RepoConfig out;
  git::Config config = effectiveConfig(view);
  git_config* cfg = config.get();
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
  for (const std::string& name : remoteSubsections(config.get())) names.push_back(lossyUtf8(name));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::optional<std::string>> remoteUrl(RepositoryView& view, std::string_view name) {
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

  if (auto global = environmentText("GIT_CONFIG_GLOBAL"); global && !global->empty()) return fs::path(*global);
  auto home = environmentText("HOME");
  if (!home) home = environmentText("USERPROFILE");
  if (!home) return fail(ErrorKind::Io, "Neither HOME nor USERPROFILE is set");

  fs::path homeDir(*home);
  fs::path dotfile = homeDir / ".gitconfig";
  if (somethingExists(dotfile)) return dotfile;
  auto xdg = environmentText("XDG_CONFIG_HOME");
  fs::path base = xdg && !xdg->empty() ? fs::path(*xdg) : homeDir / ".config";
  return base / "git" / "config";
}

// ---------------------------------------------------------------------------
// Parsing Git's configuration syntax
//
// Follows Git's own reader character for character (config.c): CRLF is a
// newline, whitespace is space, tab, CR and LF, a value collapses nothing but
// drops leading and trailing unquoted whitespace, and the only escapes are
// \n \t \b \" \\ and a backslash before the newline.

namespace {

class ConfigParser {
 public:
  ConfigParser(std::string_view text, std::string_view fileName) : text_(text), fileName_(fileName) {}

  Result<ConfigFileSections> parse() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    bool comment = false;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (eof_) return std::move(sections_);
        comment = false;
        continue;
      }
      if (comment || isSpace(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        if (!sectionHeader()) return bad();
        continue;
      }
      if (!isAlpha(c) || !keyLine(c)) return bad();
    }
  }

 private:
  static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isKeyChar(int c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '-'; }
  static char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

  // The next character; CRLF reads as LF, and the end reads as LF with eof_ set.
  int next() {
    line_ = nextLine_;
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    int c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      c = '\n';
    }
    if (c == '\n') ++nextLine_;
    return c;
  }

  std::unexpected<EngineError> bad() const {
    return fail(ErrorKind::Git, "bad config line " + std::to_string(line_) + " in file " + std::string(fileName_));
  }

  ConfigFileSection& current() {
    if (sections_.empty()) sections_.emplace_back();  // keys before any header
    return sections_.back();
  }

  // After '[': "[name]", "[name.sub]" (legacy, all lower-cased) or
  // "[name "sub"]". The rest of the line is parsed as usual afterwards.
  bool sectionHeader() {
    std::string name;
    std::optional<std::string> quoted;
    for (;;) {
      int c = next();
      if (eof_) return false;
      if (c == ']') break;
      if (isSpace(c)) {
        quoted = quotedSubsection(c);
        if (!quoted) return false;
        break;
      }
      if (!isKeyChar(c) && c != '.') return false;
      name += lower(c);
    }
    if (name.empty() && !quoted) return false;

    ConfigFileSection section;
    std::size_t dot = name.find('.');
    section.name = name.substr(0, dot);
    if (dot != std::string::npos) section.subsection = name.substr(dot + 1);
    if (quoted) section.subsection = section.subsection ? *section.subsection + "." + *quoted : *quoted;
    sections_.push_back(std::move(section));
    return true;
  }

  std::optional<std::string> quotedSubsection(int c) {
    do {
      if (c == '\n') return std::nullopt;
      c = next();
    } while (isSpace(c));
    if (c != '"') return std::nullopt;
    std::string sub;
    for (;;) {
      c = next();
      if (c == '\n') return std::nullopt;
      if (c == '"') break;
      if (c == '\\') {
        c = next();
        if (c == '\n') return std::nullopt;
      }
      sub += static_cast<char>(c);
    }
    if (next() != ']') return std::nullopt;
    return sub;
  }

  // A key line starting with the letter c, up to and including its newline.
  bool keyLine(int c) {
    ConfigFileEntry entry;
    entry.key += lower(c);
    for (;;) {
      c = next();
      if (eof_ || !isKeyChar(c)) break;
      entry.key += lower(c);
    }
    while (c == ' ' || c == '\t') c = next();
    if (c != '\n') {
      if (c != '=') return false;
      entry.value = value();
      if (!entry.value) return false;
    }
    current().entries.push_back(std::move(entry));
    return true;
  }

  std::optional<std::string> value() {
    std::string out;
    bool quote = false, comment = false;
    std::size_t spaces = 0;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (quote) return std::nullopt;
        return out;
      }
      if (comment) continue;
      if (isSpace(c) && !quote) {
        if (!out.empty()) ++spaces;
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      out.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n': continue;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\':
          case '"': break;
          default: return std::nullopt;
        }
        out += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      out += static_cast<char>(c);
    }
  }

  std::string_view text_;
  std::string_view fileName_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  int line_ = 1;
  int nextLine_ = 1;
  ConfigFileSections sections_;
};

// Configuration files come with the repository or the user's home: a link
// to a device or a FIFO there must not hang or swamp the call.
Result<std::string> readWholeFile(const fs::path& path) {
  if (isNullDevice(path)) return std::string();
  auto bytes = readRegularFile(path, kConfigFileCap);
  if (!bytes) return fail(ErrorKind::Git, bytes.error().message);
  if (!*bytes) return fail(ErrorKind::Io, "could not open '" + pathText(path) + "': " + std::strerror(ENOENT));
  return std::move(**bytes);
}

}  // namespace

Result<ConfigFileSections> parseConfigText(std::string_view text, std::string_view fileName) {
  return ConfigParser(text, fileName).parse();
}

Result<ConfigFileSections> readConfigFile(const fs::path& path, std::string_view context) {
  auto data = readWholeFile(path);
  if (!data) return withContext<ConfigFileSections>(context, std::unexpected(data.error()));
  std::string name = pathText(path);
  return withContext(context, parseConfigText(*data, name));
}

// ---------------------------------------------------------------------------
// Configuration list

Result<std::map<std::string, std::string>> configList(const RepositoryEntry& entry, bool local) {
  auto path = locateConfigFile(entry, local ? ConfigScope::Local : ConfigScope::Global);
  if (!path) return std::unexpected(path.error());
  std::map<std::string, std::string> out;
  if (!somethingExists(*path)) return out;
  auto sections = readConfigFile(*path, "Could not read the configuration");
  if (!sections) return std::unexpected(sections.error());

  for (const ConfigFileSection& section : *sections) {
    if (section.name == "include" || section.name == "includeif")
      return fail(ErrorKind::Unsupported, "The configuration file contains include directives");
  }
  for (const ConfigFileSection& section : *sections) {
    std::string prefix;
    if (!section.name.empty() || section.subsection) {
      prefix = section.name + ".";
      if (section.subsection) prefix += *section.subsection + ".";
    }
    for (const ConfigFileEntry& e : section.entries) {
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
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.native().size() > prefix.size() && path.native().starts_with(prefix);
}

}  // namespace

Result<std::vector<std::string>> submodules(const RepositoryEntry& entry) {
  std::vector<std::string> out;
  if (entry.bare()) return out;
  fs::path file = entry.root() / ".gitmodules";
  if (!somethingExists(file)) return out;
  auto sections = readConfigFile(file, "Could not read .gitmodules");
  if (!sections) return std::unexpected(sections.error());

  std::error_code ec;
  fs::path root = fs::canonical(entry.root(), ec);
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
    if (!somethingExists(dir / ".git")) continue;
    fs::path resolved = fs::canonical(dir, ec);
    if (ec || !strictlyInside(resolved, root)) continue;

    std::string text = pathText(resolved);
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace engine
