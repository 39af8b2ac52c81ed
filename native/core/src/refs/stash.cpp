#include "refs/stash.h"

#include <filesystem>

#include "base/files.h"
#include "objects/commit.h"
#include "base/git.h"

namespace engine {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The new id of one reflog line "old SP new SP name <email> SP time SP tz
// [TAB message]", checked much as Git's own reflog reader checks it (a time
// of 0 and a last line without its LF are accepted). libgit2 is not used for
// this: its reader drops or refuses malformed lines, where the list must stop
// at the first one.
std::optional<git_oid> reflogNewId(std::string_view line) {
  constexpr std::size_t hex = GIT_OID_HEXSZ;
  if (line.size() < 2 * hex + 2 || line[hex] != ' ' || line[2 * hex + 1] != ' ') return std::nullopt;
  git_oid oldId, newId;
  if (!parseObjectId(line.substr(0, hex), oldId) || !parseObjectId(line.substr(hex + 1, hex), newId))
    return std::nullopt;
  std::string_view rest = line.substr(2 * hex + 2);
  std::size_t emailEnd = rest.find('>');
  if (emailEnd == std::string_view::npos || emailEnd + 1 >= rest.size() || rest[emailEnd + 1] != ' ')
    return std::nullopt;
  std::size_t p = emailEnd + 2;
  std::size_t digits = p;
  while (digits < rest.size() && isDigit(rest[digits])) ++digits;
  if (digits == p) return std::nullopt;
  p = digits;
  // " +hhmm" or " -hhmm"
  if (p + 6 > rest.size() || rest[p] != ' ' || (rest[p + 1] != '+' && rest[p + 1] != '-')) return std::nullopt;
  for (std::size_t i = p + 2; i < p + 6; ++i)
    if (!isDigit(rest[i])) return std::nullopt;
  return newId;
}

}  // namespace

Result<std::vector<StashEntry>> listStashes(RepositoryView& view) {
  std::vector<StashEntry> stashes;
  const char* common = git_repository_commondir(view.repo());
  if (common == nullptr) return stashes;
  // libgit2 reads the loose file with a blocking read of any size.
  const std::filesystem::path commonDir(common);
  if (auto regular = requireRegularOrAbsent(commonDir / "refs" / "stash"); !regular)
    return std::unexpected(withContext<void>("Could not read the stash list", std::move(regular)).error());
  git_reference* rawRef = nullptr;
  if (git_reference_lookup(&rawRef, view.repo(), "refs/stash") < 0) {
    git_error_clear();
    return stashes;
  }
  git::Reference ref(rawRef);

  // refs/stash is shared by all worktrees, so its reflog is in the common
  // directory.
  // A reflog that exists but cannot be read is an error: an empty list would
  // claim that there are no stashes.
  auto log = withContext("Could not read the stash list",
                         readRegularFile(commonDir / "logs" / "refs" / "stash", kLargeFileCap));
  if (!log) return std::unexpected(log.error());
  if (!*log) return stashes;

  std::vector<std::string_view> lines;
  std::string_view text(**log);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }

  std::size_t number = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // Every entry keeps its own number, also when it is skipped below, so
    // that selectors stay the ones Git uses.
    std::size_t selector = number++;
    auto id = reflogNewId(*line);
    if (!id) break;
    auto commit = readCommit(view, *id);
    if (!commit) {
      git_error_clear();
      continue;
    }
    if (commit->parents.empty() || !commit->author || !commit->committer) continue;
    auto author = parseSignature(*commit->author);
    auto committer = parseSignature(*commit->committer);
    if (!author || !committer) continue;

    StashEntry entry;
    entry.hash = git::oidHex(*id);
    entry.baseHash = git::oidHex(commit->parents[0]);
    if (commit->parents.size() >= 3) entry.untrackedFilesHash = git::oidHex(commit->parents[2]);
    entry.selector = "refs/stash@{" + std::to_string(selector) + "}";
    entry.author = decodeCommitText(*commit, author->name);
    entry.email = decodeCommitText(*commit, author->email);
    entry.date = committer->time;
    entry.message = decodeCommitText(*commit, commitSummary(commit->message));
    stashes.push_back(std::move(entry));
  }
  return stashes;
}

}  // namespace engine
