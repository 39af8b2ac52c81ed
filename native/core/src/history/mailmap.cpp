#include "history/mailmap.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "base/git.h"

namespace engine {

namespace {

// The widest mailmap file or blob read: far above any real one, small
// enough that a crafted one cannot exhaust memory.
constexpr std::size_t kMailmapCap = std::size_t{64} << 20;
// git reads mailmap files with a 1,024-byte line buffer.
constexpr std::size_t kFileLinePiece = 1023;

// git's whitespace here: space, tab, CR and LF (not \v or \f).
bool isMailmapSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::string_view> trimmedName(std::string_view text) {
  while (!text.empty() && isMailmapSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isMailmapSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return text;
}

// Keys compare like strcasecmp in the C locale: ASCII letters only.
std::string foldedKey(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A piece of text up to its first NUL, as git's C string handling sees it.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

void Mailmap::addFileText(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::size_t end = eol == std::string_view::npos ? text.size() : eol + 1;
    end = std::min(end, pos + kFileLinePiece);
    addLine(untilNul(text.substr(pos, end - pos)));
    pos = end;
  }
}

void Mailmap::addBlobText(std::string_view text) {
  text = untilNul(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    std::size_t end = eol == std::string_view::npos ? text.size() : eol;
    addLine(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

// "Proper Name <proper@email> Commit Name <commit@email>", where everything
// but the first e-mail may be missing. Text after the first e-mail that is
// not a whole "name <e-mail>" is ignored, and so is anything after the
// second e-mail.
void Mailmap::addLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return;
  std::size_t open = line.find('<');
  if (open == std::string_view::npos) return;
  std::size_t close = line.find('>', open + 1);
  if (close == std::string_view::npos || close == open + 1) return;
  std::optional<std::string_view> name1 = trimmedName(line.substr(0, open));
  std::string_view email1 = line.substr(open + 1, close - open - 1);

  std::string_view rest = line.substr(close + 1);
  std::size_t open2 = rest.find('<');
  std::size_t close2 = open2 == std::string_view::npos ? open2 : rest.find('>', open2 + 1);
  if (close2 == std::string_view::npos) {
    add(name1, email1, std::nullopt, std::nullopt);
    return;
  }
  add(name1, email1, trimmedName(rest.substr(0, open2)), rest.substr(open2 + 1, close2 - open2 - 1));
}

// Without an old e-mail the line names the e-mail's owner only. A plain
// entry sets just the fields the line gives; a name entry replaces an
// earlier one for the same name.
void Mailmap::add(std::optional<std::string_view> newName, std::string_view newEmail,
                  std::optional<std::string_view> oldName, std::optional<std::string_view> oldEmail) {
  if (!oldEmail) {
    Entry& entry = byEmail_[foldedKey(newEmail)];
    if (newName) entry.plain.name = std::string(*newName);
    return;
  }
  Entry& entry = byEmail_[foldedKey(*oldEmail)];
  if (oldName) {
    Replacement& r = entry.byName[foldedKey(*oldName)];
    r.name = newName ? std::optional<std::string>(*newName) : std::nullopt;
    r.email = std::string(newEmail);
    return;
  }
  if (newName) entry.plain.name = std::string(*newName);
  entry.plain.email = std::string(newEmail);
}

std::pair<std::string_view, std::string_view> Mailmap::map(std::string_view name, std::string_view email) const {
  auto found = byEmail_.find(foldedKey(email));
  if (found == byEmail_.end()) return {name, email};
  const Entry& entry = found->second;
  const Replacement* r = &entry.plain;
  if (!entry.byName.empty() && !name.empty()) {
    auto named = entry.byName.find(foldedKey(name));
    if (named != entry.byName.end()) r = &named->second;
  }
  return {r->name ? std::string_view(*r->name) : name, r->email ? std::string_view(*r->email) : email};
}

namespace {

std::optional<std::string> configString(git_config* cfg, const char* name) {
  git::Buf value;
  if (git_config_get_string_buf(&value.buf, cfg, name) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(value.view());
}

// git's "~/" and "~user/" in a configured path; nothing when the home
// directory is unknown.
std::optional<std::string> expandHome(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  std::size_t slash = path.find('/');
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  if (user.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    return std::string(home) + rest;
  }
  // Calls run on several threads at once: the reentrant lookup.
  struct passwd entry;
  struct passwd* pw = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &pw) != 0 || pw == nullptr ||
      pw->pw_dir == nullptr)
    return std::nullopt;
  return std::string(pw->pw_dir) + rest;
}

void readFileSource(Mailmap& mailmap, const std::filesystem::path& path) {
  auto text = readRegularFile(path, kMailmapCap);
  if (text && *text) mailmap.addFileText(**text);
}

// The work tree's .mailmap as it is on disk; git refuses a symbolic link
// there (the file may come from anyone's commit).
void readWorktreeFile(Mailmap& mailmap, const std::filesystem::path& root) {
  std::filesystem::path path = root / ".mailmap";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  readFileSource(mailmap, path);
}

// A revision naming a blob; one that does not resolve is skipped silently,
// as git skips it, and so is anything but a blob.
void readBlobSource(Mailmap& mailmap, git_repository* repo, const std::string& revision) {
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, revision.c_str()) < 0) {
    git_error_clear();
    return;
  }
  git::Object object(raw);
  if (git_object_type(raw) != GIT_OBJECT_BLOB) return;
  auto* blob = reinterpret_cast<git_blob*>(raw);
  auto size = static_cast<std::size_t>(git_blob_rawsize(blob));
  if (size > kMailmapCap) return;
  mailmap.addBlobText(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)), size));
}

}  // namespace

Mailmap loadMailmap(RepositoryView& view) {
  Mailmap mailmap;
  const RepositoryEntry& entry = view.entry();
  if (!entry.bare()) readWorktreeFile(mailmap, entry.root());

  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, view.repo()) < 0) {
    git_error_clear();
    return mailmap;
  }
  git::Config config(raw);
  std::optional<std::string> blob = configString(raw, "mailmap.blob");
  if (!blob && entry.bare()) blob = "HEAD:.mailmap";
  if (blob && !blob->empty()) readBlobSource(mailmap, view.repo(), *blob);

  if (auto file = configString(raw, "mailmap.file"); file && !file->empty())
    if (auto expanded = expandHome(*file)) readFileSource(mailmap, entry.root() / *expanded);
  return mailmap;
}

}  // namespace engine
