/*
 * Counts added and removed lines for requested paths, comparing a commit with a given revision or
 * with its first parent. loadLineCounts diffs the two commits and calls countChange for each delta
 * whose new path was asked for. countChange reads both blobs, asks DiffPreparer whether an
 * internal diff applies and with which algorithm, and sums the sizes of the blocks from diffLines.
 * newPathOfRenamedFile looks for where a path was renamed between a commit and the working tree.
 */
#include "diff/line_counts.h"
#include "base/cancel.h"

#include <unordered_set>

#include "diff/blob.h"
#include "diff/details.h"
#include "diff/line_diff.h"
#include "diff/prepare.h"
#include "diff/tree_diff.h"
#include "objects/commit.h"

namespace engine {

namespace {

// A side missing in an add or delete has mode 0 or a zero id.
bool present(const git_diff_file& f) { return f.mode != 0 && !git_oid_is_zero(&f.id); }

// Counts of one change; none when it cannot be counted (binary, external
// diff, or a side above the read limit). A side that cannot be read is an
// error, as in git.
Result<LineCounts> countChange(RepositoryView& view, const DiffPreparer& preparer, const git_diff_delta& d) {
  LineCounts counts;
  bool oldModule = d.old_file.mode == GIT_FILEMODE_COMMIT, newModule = d.new_file.mode == GIT_FILEMODE_COMMIT;
  // Submodule sides are not read; each counts as one line. A file replaced by a submodule gives 1
  // addition and 0 deletions.
  if (oldModule || newModule) {
    counts.additions = newModule ? 1 : 0;
    counts.deletions = oldModule ? 1 : 0;
    return counts;
  }
  FileBytes oldBytes, newBytes;
  bool hasOld = present(d.old_file), hasNew = present(d.new_file);
  if (hasOld) {
    auto bytes = readBlobLimited(view, d.old_file.id);
    // Only a read-limit overrun is tolerated, and it returns the counts without values.
    if (!bytes && !isOverReadLimit(bytes.error())) return std::unexpected(bytes.error());
    if (!bytes) return counts;
    oldBytes = std::move(*bytes);
  }
  if (hasNew) {
    auto bytes = readBlobLimited(view, d.new_file.id);
    if (!bytes && !isOverReadLimit(bytes.error())) return std::unexpected(bytes.error());
    if (!bytes) return counts;
    newBytes = std::move(*bytes);
  }
  std::string_view oldView = oldBytes.view(), newView = newBytes.view();
  // A missing side is passed as a null pointer, and a null path as "".
  auto prepared = preparer.prepare(d.old_file.path ? d.old_file.path : "", hasOld ? &oldView : nullptr,
                                   d.new_file.path ? d.new_file.path : "", hasNew ? &newView : nullptr);
  // Binary files and external diffs stay uncounted.
  if (!prepared || prepared->outcome != DiffOutcome::Internal) return counts;
  auto oldLines = diff::splitLines(oldView);
  auto newLines = diff::splitLines(newView);
  std::uint32_t added = 0, removed = 0;
  // Identical bytes, such as a mode-only change, skip diffing and give 0 and 0.
  if (oldView != newView) {
    for (const auto& b : diff::diffLines(oldLines, newLines, prepared->algorithm, false)) {
      added += static_cast<std::uint32_t>(b.newEnd - b.newBegin);
      removed += static_cast<std::uint32_t>(b.oldEnd - b.oldBegin);
    }
  }
  counts.additions = added;
  counts.deletions = removed;
  return counts;
}

}  // namespace

Result<LineCountsAnswer> loadLineCounts(RepositoryView& view, const LineCountsParams& params) {
  LineCountsAnswer answer;
  // With no paths asked for, nothing is resolved and the answer is empty.
  if (params.paths.empty()) return answer;
  std::unordered_set<std::string> wanted(params.paths.begin(), params.paths.end());

  auto to = resolveCommit(view, params.to);
  if (!to) return std::unexpected(to.error());
  std::optional<git_oid> from;
  if (params.from) {
    auto id = resolveCommit(view, *params.from);
    if (!id) return std::unexpected(id.error());
    from = *id;
  } else {
    auto parent = firstParent(view, *to);
    if (!parent) return std::unexpected(parent.error());
    from = *parent;
  }
  auto diff = diffCommits(view, from, *to);
  if (!diff) return std::unexpected(diff.error());
  auto preparer = DiffPreparer::make(view);
  if (!preparer) return std::unexpected(preparer.error());

  for (const git_diff_delta& d : diff->deltas) {
    auto change = convertDelta(d);
    // Deltas that convertDelta rejects or that are not wanted are skipped.
    if (!change || !wanted.contains(change->newFilePath)) continue;
    auto counts = countChange(view, *preparer, d);
    if (!counts) return std::unexpected(counts.error());
    answer[change->newFilePath] = *counts;
    // Cancellation is checked after each counted file and discards the partial answer.
    if (callCancelled()) return cancelledError();
  }
  return answer;
}

Result<std::optional<std::string>> newPathOfRenamedFile(RepositoryView& view, const RenamedFileParams& params) {
  // An empty `to` makes this a comparison of the commit with the working tree.
  auto list = compareCommits(view, TwoRevisionsParams{params.commitHash, ""});
  if (!list) return std::unexpected(list.error());
  for (const FileChange& c : *list) {
    // The first entry whose old path matches and whose new path differs is returned; otherwise the
    // result is empty.
    if (c.oldFilePath == params.oldFilePath && c.newFilePath != c.oldFilePath) return std::optional(c.newFilePath);
  }
  return std::optional<std::string>();
}

}  // namespace engine
