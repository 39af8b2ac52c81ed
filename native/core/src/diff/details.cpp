/*
 * Builds commit details and changed-file lists for a commit, a stash, a pair of revisions, or a
 * revision against the working tree. readCommitDetails resolves the revision and decodes the
 * commit's metadata into a CommitDetails with an empty file list. loadCommitDetails and
 * loadStashDetails then fill that list from tree diffs. compareCommits either diffs two commit
 * trees or combines the committed diff up to HEAD with the uncommitted changes, folding each
 * change in through mergeFileChange. Any failing step returns its error unchanged, except a stash
 * whose untracked-files commit does not resolve.
 */
#include "diff/details.h"

#include <algorithm>

#include "base/text.h"
#include "diff/tree_diff.h"
#include "objects/commit.h"
#include "refs/replace.h"
#include "worktree/status.h"

namespace engine {

namespace {

// Only a header named exactly "gpgsig" counts as a signature here.
bool hasGpgsigHeader(const CommitObject& commit) {
  std::string_view bytes(static_cast<const char*>(git_odb_object_data(commit.raw.get())),
                         git_odb_object_size(commit.raw.get()));
  bool found = false;
  // The lambda runs for every header, and the flag is OR-ed, so a later header cannot clear an
  // earlier match.
  scanObjectHeaders(bytes, [&](std::string_view key, std::string_view) { found = found || key == "gpgsig"; });
  return found;
}

// A missing header and an unparseable one give different errors, and `role` names the line in both
// messages.
Result<SignatureParts> signatureOf(const std::optional<std::string_view>& header, std::string_view role) {
  if (!header) return fail(ErrorKind::Git, "the commit has no " + std::string(role) + " line");
  auto parts = parseSignature(*header);
  if (!parts) return fail(ErrorKind::Git, "the " + std::string(role) + " line has no <e-mail> part");
  return *parts;
}

bool isWorkingTree(std::string_view to) { return to.empty() || to == "*"; }

Result<std::vector<FileChange>> compareWithWorkingTree(RepositoryView& view, std::string_view from) {
  auto fromId = resolveCommit(view, from);
  if (!fromId) return std::unexpected(fromId.error());
  std::vector<FileChange> list;
  // An unborn HEAD leaves only the uncommitted changes.
  if (auto head = resolveCommit(view, "HEAD"); head && !git_oid_equal(&*head, &*fromId)) {
    // When `from` is HEAD itself the list starts empty and only uncommitted changes are added.
    auto committed = diffCommitTrees(view, *fromId, *head);
    if (!committed) return std::unexpected(committed.error());
    list = std::move(*committed);
  }
  auto uncommitted = uncommittedFileChanges(view);
  if (!uncommitted) return std::unexpected(uncommitted.error());
  // A worktree rename whose old path is already in the committed list becomes a delete plus an
  // add, so each half merges with its own entry. For example, if the commit adds "a" and the
  // worktree renames a to b, then "a" goes Added to Deleted and "b" is appended as Added.
  for (const FileChange& change : *uncommitted) {
    bool renamesCommitted =
        change.type == FileChangeType::Renamed && !list.empty() &&
        std::any_of(list.begin(), list.end(), [&](const FileChange& c) { return c.newFilePath == change.oldFilePath; });
    if (renamesCommitted) {
      mergeFileChange(list, FileChange{change.oldFilePath, change.oldFilePath, FileChangeType::Deleted, {}, {}});
      mergeFileChange(list, FileChange{change.newFilePath, change.newFilePath, FileChangeType::Added, {}, {}});
    } else {
      mergeFileChange(list, change);
    }
  }
  return list;
}

}  // namespace

Result<CommitDetails> readCommitDetails(RepositoryView& view, std::string_view revision) {
  auto id = resolveCommit(view, revision);
  if (!id) return std::unexpected(id.error());
  auto commit = withContext("Could not read the commit", readCommit(view, *id));
  if (!commit) return std::unexpected(commit.error());
  auto author = withContext("Could not decode the commit author", signatureOf(commit->author, "author"));
  if (!author) return std::unexpected(author.error());
  auto committer = withContext("Could not decode the commit committer", signatureOf(commit->committer, "committer"));
  if (!committer) return std::unexpected(committer.error());

  CommitDetails details;
  details.hash = git::oidHex(*id);
  for (const git_oid& parent : commit->parents) details.parents.push_back(git::oidHex(parent));
  // Every text field goes through decodeCommitText with the commit itself, not just the message.
  details.author = decodeCommitText(*commit, author->name);
  details.authorEmail = decodeCommitText(*commit, author->email);
  details.authorDate = author->time;
  details.committer = decodeCommitText(*commit, committer->name);
  details.committerEmail = decodeCommitText(*commit, committer->email);
  details.committerDate = committer->time;
  // Only the presence of a gpgsig header is reported; nothing is verified, so the status is
  // CannotCheck and the other fields are empty.
  if (hasGpgsigHeader(*commit)) details.signature = SignatureInfo{"", "", SignatureStatus::CannotCheck};
  details.body = std::string(trimUnicodeSpace(decodeCommitText(*commit, commit->message)));
  return details;
}

// Entries are matched on newFilePath only, so the first entry with that path is the one that
// changes.
void mergeFileChange(std::vector<FileChange>& list, const FileChange& change) {
  auto entry = std::find_if(list.begin(), list.end(),
                            [&](const FileChange& c) { return c.newFilePath == change.newFilePath; });
  if (entry == list.end()) {
    list.push_back(change);
    return;
  }
  using T = FileChangeType;
  // A merged entry no longer matches one diff, so its line counts are dropped.
  entry->additions.reset();
  entry->deletions.reset();
  T incoming = change.type;
  // A deletion overrides any earlier type.
  if (incoming == T::Deleted) {
    entry->type = T::Deleted;
    return;
  }
  // Deleted then re-created becomes Modified. Deleted then Untracked lists the path twice. Added
  // and Renamed keep their type. Modified and Untracked take the incoming type.
  switch (entry->type) {
    case T::Deleted:
      if (incoming == T::Untracked) {
        list.push_back(change);  // may reallocate: `entry` is not used after this
      } else {
        entry->type = T::Modified;
      }
      break;
    case T::Added:
    case T::Renamed:
      break;
    case T::Modified:
    case T::Untracked:
      entry->type = incoming;
      break;
  }
}

Result<CommitDetails> loadCommitDetails(RepositoryView& view, const CommitParams& params) {
  // Reading stops before the commit is touched when replace refs are refused.
  if (auto refused = refuseReplaceRefs(view); !refused) return std::unexpected(refused.error());
  auto details = readCommitDetails(view, params.hash);
  if (!details) return details;
  auto changes = commitFileChanges(view, params.hash);
  if (!changes) return std::unexpected(changes.error());
  details->fileChanges = std::move(*changes);
  return details;
}

Result<CommitDetails> loadStashDetails(RepositoryView& view, const StashParams& params) {
  auto details = readCommitDetails(view, params.hash);
  if (!details) return details;
  auto base = resolveCommit(view, params.stash.baseHash);
  if (!base) return std::unexpected(base.error());
  auto stash = resolveCommit(view, params.hash);
  if (!stash) return std::unexpected(stash.error());
  // Tracked changes are the diff from the stash's base commit to the stash commit.
  auto changes = diffCommitTrees(view, *base, *stash);
  if (!changes) return std::unexpected(changes.error());
  details->fileChanges = std::move(*changes);

  if (!params.stash.untrackedFilesHash) return details;
  auto untracked = resolveCommit(view, *params.stash.untrackedFilesHash);
  if (!untracked) return details;  // a stash without its untracked commit still has details
  // Diffing from no tree lists every file of the untracked commit as Added. Only those entries are
  // kept, retyped as Untracked and appended without merging.
  auto added = diffCommitTrees(view, std::nullopt, *untracked);
  if (!added) return std::unexpected(added.error());
  for (FileChange& change : *added) {
    if (change.type != FileChangeType::Added) continue;
    change.type = FileChangeType::Untracked;
    details->fileChanges.push_back(std::move(change));
  }
  return details;
}

Result<std::vector<FileChange>> compareCommits(RepositoryView& view, const TwoRevisionsParams& params) {
  if (isWorkingTree(params.to)) return compareWithWorkingTree(view, params.from);
  auto from = resolveCommit(view, params.from);
  if (!from) return std::unexpected(from.error());
  auto to = resolveCommit(view, params.to);
  if (!to) return std::unexpected(to.error());
  return diffCommitTrees(view, *from, *to);
}

}  // namespace engine
