/*
 * Builds unified diff text for one file of a commit. It finds the file in the commit's
 * rename-aware change list, reads both sides by the delta's raw paths and writes the header lines.
 * DiffPreparer then decides binary or text, and the file is split into lines, line-diffed and
 * written as hunks. A submodule side is the text from submoduleText and skips the preparer.
 * Cancellation is checked after the line diff, before any hunk is written.
 */
#include "diff/unified.h"
#include "base/cancel.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "diff/blob.h"
#include "diff/hunks.h"
#include "diff/line_diff.h"
#include "diff/prepare.h"
#include "diff/tree_diff.h"
#include "objects/commit.h"

namespace engine {

namespace {

// One side of the file: what the tree holds at its path, and its content.
struct Side {
  // False for a missing path, a null tree or a directory at the path.
  bool present = false;
  std::uint32_t mode = 0;
  FileBytes content;
  bool submodule() const { return present && mode == GIT_FILEMODE_COMMIT; }
};

std::string modeText(std::uint32_t mode) {
  // A tree mode is printed as "040000"; any other as six octal digits, so 0100644 gives "100644"
  // and 0120000 gives "120000".
  if ((mode & 0170000) == 0040000) return "040000";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06o", mode);
  return buf;
}

Result<Side> readSide(RepositoryView& view, git_tree* tree, const std::string& path) {
  Side side;
  if (tree == nullptr) return side;
  auto entry = lookupTreePath(tree, path);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return side;
  side.mode = git_tree_entry_filemode(entry->get());
  // A directory at the path counts as absent, with its mode reset to 0.
  if ((side.mode & 0170000) == 0040000) return Side{};
  side.present = true;
  const git_oid* id = git_tree_entry_id(entry->get());
  if (side.mode == GIT_FILEMODE_COMMIT) {
    side.content = FileBytes(submoduleText(*id));
    return side;
  }
  auto bytes = readBlobLimited(view, *id);
  if (!bytes) return std::unexpected(bytes.error());
  side.content = std::move(*bytes);
  return side;
}

void writeModeLines(std::string& out, const Side& oldSide, const Side& newSide) {
  // An addition writes "new file mode 100644" and a deletion writes "deleted file mode"; two
  // present sides with equal modes write nothing.
  if (!oldSide.present && newSide.present) {
    out += "new file mode " + modeText(newSide.mode) + "\n";
  } else if (oldSide.present && !newSide.present) {
    out += "deleted file mode " + modeText(oldSide.mode) + "\n";
  } else if (oldSide.present && newSide.present && oldSide.mode != newSide.mode) {
    out += "old mode " + modeText(oldSide.mode) + "\nnew mode " + modeText(newSide.mode) + "\n";
  }
}

}  // namespace

Result<std::string> loadCommitFileDiff(RepositoryView& view, const CommitFileParams& params) {
  auto id = resolveCommit(view, params.commitHash);
  if (!id) return std::unexpected(id.error());
  auto newTree = commitTree(view, *id, "Could not read the commit", "Could not read the commit tree");
  if (!newTree) return std::unexpected(newTree.error());
  auto parent = firstParent(view, *id);
  if (!parent) return std::unexpected(parent.error());
  git::Tree oldTree;
  // A root commit leaves oldTree null, so every old side is absent and the file shows as new.
  if (*parent) {
    auto tree = commitTree(view, **parent, "Could not read the parent commit", "Could not read the parent tree");
    if (!tree) return std::unexpected(tree.error());
    oldTree = std::move(*tree);
  }
  // The commit's change list, as commitFileChanges gives it; the delta's own
  // paths are kept for the lookups, since the listed ones are text (a path
  // that is not UTF-8 would not be found again under its text).
  auto diff = diffTreesWithRenames(view, oldTree.get(), newTree->get());
  if (!diff) return std::unexpected(diff.error());
  std::optional<FileChange> change;
  std::string oldRaw, newRaw;
  for (const git_diff_delta& d : diff->deltas) {
    auto c = convertDelta(d);
    // Either listed path can match; the first matching delta in list order wins.
    if (!c || (c->newFilePath != params.file && c->oldFilePath != params.file)) continue;
    change = std::move(c);
    oldRaw = d.old_file.path ? d.old_file.path : "";
    newRaw = d.new_file.path ? d.new_file.path : "";
    break;
  }
  // A file outside the commit's change list gives the empty text.
  if (!change) return std::string();
  const std::string& oldPath = change->oldFilePath;
  const std::string& newPath = change->newFilePath;

  auto oldSide = readSide(view, oldTree.get(), oldRaw);
  if (!oldSide) return std::unexpected(oldSide.error());
  auto newSide = readSide(view, newTree->get(), newRaw);
  if (!newSide) return std::unexpected(newSide.error());

  std::string out = "diff --git a/" + oldPath + " b/" + newPath + "\n";
  writeModeLines(out, *oldSide, *newSide);
  if (change->type == FileChangeType::Renamed) out += "rename from " + oldPath + "\nrename to " + newPath + "\n";

  std::string_view oldBytes = oldSide->content.view(), newBytes = newSide->content.view();
  diff::DiffAlgorithm algorithm = diff::DiffAlgorithm::Myers;
  // A submodule side is a line of text, never binary.
  if (!oldSide->submodule() && !newSide->submodule()) {
    auto preparer = DiffPreparer::make(view);
    if (!preparer) return std::unexpected(preparer.error());
    // An absent side is passed as a null pointer so the preparer can tell it from an empty file.
    auto prepared = preparer->prepare(oldRaw, oldSide->present ? &oldBytes : nullptr, newRaw,
                                      newSide->present ? &newBytes : nullptr);
    if (!prepared) return std::unexpected(prepared.error());
    // A binary outcome ends the text after the "Binary files" line, with no hunks.
    if (prepared->outcome == DiffOutcome::Binary) {
      out += "Binary files a/" + oldPath + " and b/" + newPath + " differ\n";
      return out;
    }
    algorithm = prepared->algorithm;
  }
  // Equal contents, such as a pure rename or a mode-only change, end after the header lines
  // without the --- and +++ lines.
  if (oldSide->present && newSide->present && oldBytes == newBytes) return out;

  // An absent side is named /dev/null, as git does for additions and deletions.
  out += oldSide->present ? "--- a/" + oldPath + "\n" : std::string("--- /dev/null\n");
  out += newSide->present ? "+++ b/" + newPath + "\n" : std::string("+++ /dev/null\n");
  auto oldLines = diff::splitLines(oldBytes);
  auto newLines = diff::splitLines(newBytes);
  auto blocks = diff::diffLines(oldLines, newLines, algorithm);
  if (callCancelled()) return cancelledError();
  diff::writeHunks(out, oldLines, newLines, blocks);
  return out;
}

}  // namespace engine
