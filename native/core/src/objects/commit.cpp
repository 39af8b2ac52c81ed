#include "objects/commit.h"

#include <git2/sys/odb_backend.h>

#include <array>
#include <filesystem>
#include <limits>

#include "base/files.h"
#include "base/text.h"
#include "base/encoding.h"

namespace engine {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool allHex(std::string_view s) {
  for (char c : s)
    if (!isHexDigit(c)) return false;
  return true;
}

// White space of the summary rule: vertical tab is deliberately not in it.
bool isSummarySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A signed decimal with an optional sign, the whole word; anything else
// (empty, stray characters, overflow) is 0, as Git shows such commits.
std::int64_t parseTime(std::string_view word) {
  if (word.empty()) return 0;
  bool negative = false;
  if (word.front() == '+' || word.front() == '-') {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return 0;
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  if (value == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(value);
}

std::string_view objectTypeName(git_object_t type) {
  const char* name = git_object_type2string(type);
  return name != nullptr && name[0] != '\0' ? std::string_view(name) : std::string_view("unknown object");
}

Result<git_object_t> objectType(RepositoryView& view, const git_oid& id) {
  auto odb = view.odb();
  if (!odb) return std::unexpected(odb.error());
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  int rc = git_odb_read_header(&size, &type, *odb, &id);
  if (rc < 0) return fail(ErrorKind::Git, lastGitErrorText(rc));
  return type;
}

// Follows annotated tags through raw reads (libgit2's tag parser is stricter
// than Git's). Failures are the causes of "'{}' is not a commit: {}".
Result<git_oid> peelToCommit(RepositoryView& view, git_oid id, git_object_t type) {
  // Tag chains cannot be cyclic short of a hash collision; the bound only
  // keeps a corrupt repository from looping.
  for (int depth = 0; depth < 64; ++depth) {
    if (type == GIT_OBJECT_COMMIT) return id;
    if (type != GIT_OBJECT_TAG)
      return fail(ErrorKind::Git, "the object " + git::oidHex(id) + " is a " + std::string(objectTypeName(type)));
    auto odb = view.odb();
    if (!odb) return std::unexpected(odb.error());
    git_odb_object* raw = nullptr;
    int rc = git_odb_read(&raw, *odb, &id);
    if (rc < 0) return fail(ErrorKind::Git, lastGitErrorText(rc));
    git::OdbObject object(raw);
    std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
    git_oid target{};
    bool found = false;
    scanObjectHeaders(bytes, [&](std::string_view key, std::string_view value) {
      if (!found && key == "object") found = parseObjectId(value, target);
    });
    if (!found) return fail(ErrorKind::Git, "the tag " + git::oidHex(id) + " names no target object");
    auto next = objectType(view, target);
    if (!next) return std::unexpected(next.error());
    id = target;
    type = *next;
  }
  return fail(ErrorKind::Git, "the tag chain is too long");
}

Result<git_oid> peelOrRefuse(RepositoryView& view, std::string_view revision, const git_oid& id, git_object_t type) {
  auto peeled = peelToCommit(view, id, type);
  if (!peeled) {
    // Built by appending: g++ 12 misreads "'" + std::string(...) as an
    // overlapping copy (-Wrestrict).
    std::string message(1, '\'');
    message.append(revision).append("' is not a commit: ").append(peeled.error().message);
    return fail(ErrorKind::NotFound, message);
  }
  return peeled;
}

// Reference names are by far the most common revisions (walk tips, branch
// lists); resolving them here keeps libgit2's strict commit parser out of the
// way. Answers nothing when the name is not a plain reference, so that the
// revision parser gives its own answer and error.
std::optional<git_oid> referenceTarget(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  int rc = git_reference_dwim(&raw, repo, name.c_str());
  if (rc < 0) return std::nullopt;
  git::Reference ref(raw);
  git_reference* resolvedRaw = nullptr;
  if (git_reference_resolve(&resolvedRaw, ref.get()) < 0) return std::nullopt;
  git::Reference resolved(resolvedRaw);
  const git_oid* target = git_reference_target(resolved.get());
  if (target == nullptr) return std::nullopt;
  return *target;
}

// Whether text holds what `git describe` prints: something, "-", digits,
// "-g", hex digits (the pattern libgit2 matches, unanchored).
bool looksLikeDescribe(std::string_view text) {
  for (std::size_t g = text.find("-g"); g != std::string_view::npos; g = text.find("-g", g + 1)) {
    if (g + 2 >= text.size() || !isHexDigit(text[g + 2])) continue;
    std::size_t digits = g;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
    if (digits < g && digits >= 2 && text[digits - 1] == '-') return true;
  }
  return false;
}

}  // namespace

namespace {

constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::int8_t>(10 + c);
  return t;
}();

}  // namespace

// Walks parse two or three ids per commit: one table lookup per digit, no
// second pass to validate.
bool parseObjectId(std::string_view hex, git_oid& out) {
  if (hex.size() != GIT_OID_HEXSZ) return false;
  git_oid id;
  int bad = 0;
  for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
    int hi = kHexValue[static_cast<unsigned char>(hex[2 * i])];
    int lo = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    id.id[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (bad < 0) return false;  // `out` is left as it was
  out = id;
  return true;
}

Result<ShallowSet> readShallowSet(const RepositoryView& view) {
  ShallowSet shallow;
  // Linked worktrees share the shallow file of the common directory.
  const char* common = git_repository_commondir(view.repo());
  if (common == nullptr) return shallow;
  // A shallow file that cannot be read would show boundary commits with
  // parents that are not there: an error, not an empty set.
  auto bytes = withContext("Could not read the shallow commit list",
                           readRegularFile(std::filesystem::path(common) / "shallow", kLargeFileCap));
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return shallow;
  std::string_view text = **bytes;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    git_oid id;
    if (parseObjectId(line, id)) shallow.insert(id);
  }
  return shallow;
}

std::optional<SignatureParts> parseSignature(std::string_view value) {
  std::size_t open = value.find('<');
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = value.find('>', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  SignatureParts parts;
  std::size_t nameEnd = open;
  while (nameEnd > 0 && isSummarySpace(value[nameEnd - 1])) --nameEnd;
  parts.name = value.substr(0, nameEnd);
  parts.email = value.substr(open + 1, close - open - 1);
  // Like Git, the time follows the last '>', so that a stray '>' inside the
  // address does not hide it.
  std::size_t pos = value.rfind('>') + 1;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  std::size_t end = value.find(' ', pos);
  if (end == std::string_view::npos) end = value.size();
  parts.time = parseTime(value.substr(pos, end - pos));
  return parts;
}

bool parseCommitBytes(std::string_view bytes, CommitObject& out) {
  out.tree = git_oid{};
  out.parents.clear();
  out.author.reset();
  out.committer.reset();
  out.encoding.reset();
  out.hasSignatureHeader = false;
  bool ok = true;
  // Like Git, parents are the parent lines that follow the tree line; a
  // "parent" further down is some other header's business.
  bool inParentRun = true;
  out.message = scanObjectHeaders(bytes, [&](std::string_view key, std::string_view value) {
    if (key == "parent" && inParentRun) {
      git_oid id;
      if (parseObjectId(value, id)) out.parents.push_back(id);
      else ok = false;
      return;
    }
    if (key == "tree") {
      if (inParentRun && out.parents.empty() && !parseObjectId(value, out.tree)) ok = false;
      return;
    }
    inParentRun = false;
    if (key == "author") {
      if (!out.author) out.author = value;
    } else if (key == "committer") {
      if (!out.committer) out.committer = value;
    } else if (key == "encoding") {
      if (!out.encoding) out.encoding = value;
    } else if (key == "gpgsig" || key == "gpgsig-sha256") {
      out.hasSignatureHeader = true;
    }
  });
  return ok;
}

Result<CommitObject> readCommit(RepositoryView& view, const git_oid& id) {
  auto odb = view.odb();
  if (!odb) return std::unexpected(odb.error());
  git_odb_object* raw = nullptr;
  int rc = git_odb_read(&raw, *odb, &id);
  if (rc < 0) return fail(ErrorKind::Git, lastGitErrorText(rc));
  CommitObject commit;
  commit.id = id;
  commit.raw.reset(raw);
  git_object_t type = git_odb_object_type(raw);
  if (type != GIT_OBJECT_COMMIT)
    return fail(ErrorKind::Git, "the object " + git::oidHex(id) + " is a " + std::string(objectTypeName(type)) +
                                    ", not a commit");
  std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
  if (!parseCommitBytes(bytes, commit))
    return fail(ErrorKind::Git, "the commit " + git::oidHex(id) + " has a malformed tree or parent line");
  return commit;
}

std::int64_t committerTimeOf(const CommitObject& commit) { return lenientSignature(commit.committer).time; }

std::optional<CommitObject> commitOfObject(const git_oid& id, git::OdbObject raw) {
  if (!raw || git_odb_object_type(raw.get()) != GIT_OBJECT_COMMIT) return std::nullopt;
  std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw.get())), git_odb_object_size(raw.get()));
  CommitObject commit;
  commit.id = id;
  commit.raw = std::move(raw);
  if (!parseCommitBytes(bytes, commit)) return std::nullopt;
  return commit;
}

Result<CommitObject> readCommitUncached(RepositoryView& view, const git_oid& id) {
  auto odb = view.odb();
  if (!odb) return std::unexpected(odb.error());
  // In the object database's own order (by priority: packs first).
  for (std::size_t i = 0, n = git_odb_num_backends(*odb); i < n; ++i) {
    git_odb_backend* backend = nullptr;
    if (git_odb_get_backend(&backend, *odb, i) < 0 || backend == nullptr || backend->read == nullptr) {
      git_error_clear();
      continue;
    }
    void* data = nullptr;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (backend->read(&data, &size, &type, backend, &id) < 0) {
      git_error_clear();
      continue;  // not in this backend
    }
    std::shared_ptr<const void> owned(data, [backend](const void* d) {
      git_odb_backend_data_free(backend, const_cast<void*>(d));
    });
    CommitObject commit;
    commit.id = id;
    commit.backendBytes = owned;
    if (type != GIT_OBJECT_COMMIT || !parseCommitBytes(std::string_view(static_cast<const char*>(data), size), commit))
      break;  // readCommit says what is wrong
    return commit;
  }
  return readCommit(view, id);
}

Result<std::optional<CommitObject>> readCommitIfPresent(RepositoryView& view, const git_oid& id) {
  auto commit = readCommitUncached(view, id);
  git_error_clear();
  if (commit) return std::optional<CommitObject>(std::move(*commit));
  auto odb = view.odb();
  const bool present = odb && git_odb_exists(*odb, &id);
  git_error_clear();
  if (present) return std::unexpected(commit.error());
  return std::optional<CommitObject>();
}

std::vector<git_oid> commitParents(const CommitObject& commit, const ShallowSet& shallow) {
  if (!shallow.empty() && shallow.contains(commit.id)) return {};
  return commit.parents;
}

std::string decodeCommitText(const CommitObject& commit, std::string_view bytes) {
  if (!commit.encoding) return lossyUtf8(bytes);
  return decodeWithLabel(*commit.encoding, bytes);
}

std::string decodeOwnedCommitText(const CommitObject& commit, std::string&& bytes) {
  if (!commit.encoding && isValidUtf8(bytes)) return std::move(bytes);
  return decodeCommitText(commit, bytes);
}

std::string commitSummary(std::string_view message) {
  std::string summary;
  bool started = false;
  std::size_t pos = 0;
  while (pos <= message.size()) {
    std::size_t eol = message.find('\n', pos);
    if (eol == std::string_view::npos) eol = message.size();
    std::string_view line = message.substr(pos, eol - pos);
    while (!line.empty() && isSummarySpace(line.back())) line.remove_suffix(1);
    pos = eol + 1;
    if (line.empty()) {
      if (started) break;
      continue;
    }
    if (started) summary += ' ';
    summary.append(line);
    started = true;
  }
  return summary;
}

Result<git_oid> resolveCommit(RepositoryView& view, std::string_view revision) {
  auto unresolved = [&](std::string_view cause) {
    return fail(ErrorKind::NotFound, "Could not resolve '" + std::string(revision) + "': " + std::string(cause));
  };

  if (revision.size() == GIT_OID_HEXSZ && allHex(revision)) {
    git_oid id;
    git_oid_fromstrn(&id, revision.data(), revision.size());
    auto type = objectType(view, id);
    if (!type) return unresolved(type.error().message);
    return peelOrRefuse(view, revision, id, *type);
  }

  if (revision.find('\0') != std::string_view::npos) return unresolved("the revision contains a NUL byte");
  std::string text(revision);

  // (libgit2 reads an empty name as HEAD; Git refuses it, and so does the
  // revision parser below.)
  if (auto target = text.empty() ? std::nullopt : referenceTarget(view.repo(), text)) {
    if (auto type = objectType(view, *target)) return peelOrRefuse(view, revision, *target, *type);
  } else if (text.size() >= GIT_OID_MINPREFIXLEN && text.size() < GIT_OID_HEXSZ && allHex(text)) {
    // An abbreviated id, after reference names as the revision parser does.
    git_oid prefix, full;
    auto odb = view.odb();
    if (odb && git_oid_fromstrn(&prefix, text.data(), text.size()) == 0 &&
        git_odb_exists_prefix(&full, *odb, &prefix, text.size()) == 0) {
      if (auto type = objectType(view, full)) return peelOrRefuse(view, revision, full, *type);
    }
  }
  git_error_clear();
  // libgit2 1.5 leaks its regular-expression match data when a name that
  // holds "-g" is not describe output; a plain name has been looked up as a
  // reference and an id above already, so the answer is known.
  if (text.find("-g") != std::string::npos && !looksLikeDescribe(text) &&
      text.find_first_of("~^@:{") == std::string::npos)
    return unresolved("revspec '" + text + "' not found");

  git_object* raw = nullptr;
  int rc = git_revparse_single(&raw, view.repo(), text.c_str());
  if (rc < 0) return unresolved(lastGitErrorText(rc));
  git::Object object(raw);
  git_oid id = *git_object_id(raw);
  auto type = withContext("Could not read object", objectType(view, id));
  if (!type) return std::unexpected(type.error());
  return peelOrRefuse(view, revision, id, *type);
}

SignatureParts lenientSignature(const std::optional<std::string_view>& header) {
  if (!header) return SignatureParts{};
  return parseSignature(*header).value_or(SignatureParts{});
}

}  // namespace engine
