#include "diff/tree_diff.h"

#include "base/text.h"
#include "diff/blob.h"
#include "diff/similarity.h"
#include "history/commit.h"

namespace engine {

namespace {

constexpr std::string_view kDiffContext = "Could not diff the trees";

bool isTreeMode(std::uint16_t mode) { return (mode & 0170000) == 0040000; }

constexpr int kMinimumScore = kMaxSimilarity / 2;  // the fixed 50 % threshold

bool isRegular(std::uint16_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// Whether git pairs the two sides of a rename libgit2 found: identical
// content always; otherwise regular files whose similarity reaches 50 % by
// git's own measure.
bool gitWouldPair(RepositoryView& view, const git_diff_delta& d) {
  if (git_oid_equal(&d.old_file.id, &d.new_file.id)) return true;
  if (!isRegular(d.old_file.mode) || !isRegular(d.new_file.mode)) return false;
  auto source = readBlobLimited(view, d.old_file.id);
  auto destination = readBlobLimited(view, d.new_file.id);
  if (!source || !destination) return true;  // unreadable here: keep libgit2's answer
  return estimateSimilarity(source->view(), destination->view(), kMinimumScore) >= kMinimumScore;
}

}  // namespace

Result<git::Tree> commitTree(RepositoryView& view, const git_oid& commit, std::string_view commitContext,
                             std::string_view treeContext) {
  auto object = withContext(commitContext, readCommit(view, commit));
  if (!object) return std::unexpected(object.error());
  git_tree* tree = nullptr;
  int rc = git_tree_lookup(&tree, view.repo(), &object->tree);
  if (rc < 0) return std::unexpected(gitError(treeContext, rc));
  return git::Tree(tree);
}

Result<std::optional<git_oid>> firstParent(RepositoryView& view, const git_oid& commit) {
  auto object = withContext("Could not read the commit", readCommit(view, commit));
  if (!object) return std::unexpected(object.error());
  // A shallow boundary commit has no parents for the engine.
  auto parents = commitParents(*object, readShallowSet(view));
  if (parents.empty()) return std::optional<git_oid>();
  return std::optional<git_oid>(parents.front());
}

Result<TreeChanges> diffTreesWithRenames(RepositoryView& view, git_tree* oldTree, git_tree* newTree) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Type changes come as their own status so that a file turned into a link
  // or a submodule is dropped instead of split into a deletion and an addition.
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  git_diff* raw = nullptr;
  int rc = git_diff_tree_to_tree(&raw, view.repo(), oldTree, newTree, &opts);
  if (rc < 0) return std::unexpected(gitError(kDiffContext, rc));
  git::Diff diff(raw);

  // Fixed settings, whatever diff.renames and diff.renameLimit say.
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  find.flags = GIT_DIFF_FIND_RENAMES;
  find.rename_threshold = 50;
  find.rename_limit = 1000;
  rc = git_diff_find_similar(diff.get(), &find);
  if (rc < 0) return std::unexpected(gitError(kDiffContext, rc));

  TreeChanges out;
  std::size_t n = git_diff_num_deltas(diff.get());
  out.deltas.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta& d = *git_diff_get_delta(diff.get(), i);
    if (d.status == GIT_DELTA_RENAMED && !gitWouldPair(view, d)) {
      git_diff_delta deleted = d, added = d;
      deleted.status = GIT_DELTA_DELETED;
      deleted.similarity = 0;
      deleted.new_file = git_diff_file{};
      deleted.new_file.path = d.old_file.path;
      added.status = GIT_DELTA_ADDED;
      added.similarity = 0;
      added.old_file = git_diff_file{};
      added.old_file.path = d.new_file.path;
      out.deltas.push_back(deleted);
      out.deltas.push_back(added);
    } else {
      out.deltas.push_back(d);
    }
  }
  out.diff = std::move(diff);
  return out;
}

std::optional<FileChange> convertDelta(const git_diff_delta& d) {
  auto change = [&](FileChangeType type, const char* oldPath, const char* newPath) {
    FileChange c;
    c.oldFilePath = lossyUtf8(oldPath ? oldPath : "");
    c.newFilePath = lossyUtf8(newPath ? newPath : "");
    c.type = type;
    return c;
  };
  bool oldTree = isTreeMode(d.old_file.mode);
  bool newTree = isTreeMode(d.new_file.mode);
  switch (d.status) {
    case GIT_DELTA_ADDED:
      if (newTree) return std::nullopt;
      return change(FileChangeType::Added, d.new_file.path, d.new_file.path);
    case GIT_DELTA_DELETED:
      if (oldTree) return std::nullopt;
      return change(FileChangeType::Deleted, d.old_file.path, d.old_file.path);
    case GIT_DELTA_MODIFIED: {
      if (newTree) return std::nullopt;
      bool oldLink = d.old_file.mode == GIT_FILEMODE_LINK, newLink = d.new_file.mode == GIT_FILEMODE_LINK;
      bool oldModule = d.old_file.mode == GIT_FILEMODE_COMMIT, newModule = d.new_file.mode == GIT_FILEMODE_COMMIT;
      if (oldLink != newLink || oldModule != newModule) return std::nullopt;
      return change(FileChangeType::Modified, d.new_file.path, d.new_file.path);
    }
    case GIT_DELTA_RENAMED:
      if (oldTree || newTree) return std::nullopt;
      return change(FileChangeType::Renamed, d.old_file.path, d.new_file.path);
    case GIT_DELTA_COPIED:
      if (oldTree || newTree) return std::nullopt;
      return change(FileChangeType::Added, d.old_file.path, d.new_file.path);
    default:  // type changes, and nothing else is asked for
      return std::nullopt;
  }
}

Result<std::vector<FileChange>> diffCommitTrees(RepositoryView& view, const std::optional<git_oid>& oldCommit,
                                                const git_oid& newCommit) {
  auto newTree = commitTree(view, newCommit, "Could not read the commit", "Could not read the commit tree");
  if (!newTree) return std::unexpected(newTree.error());
  git::Tree oldTree;
  if (oldCommit) {
    auto tree = commitTree(view, *oldCommit, "Could not read the parent commit", "Could not read the parent tree");
    if (!tree) return std::unexpected(tree.error());
    oldTree = std::move(*tree);
  }
  auto diff = diffTreesWithRenames(view, oldTree.get(), newTree->get());
  if (!diff) return std::unexpected(diff.error());

  std::vector<FileChange> changes;
  changes.reserve(diff->deltas.size());
  for (const git_diff_delta& d : diff->deltas) {
    if (auto c = convertDelta(d)) changes.push_back(std::move(*c));
  }
  return changes;
}

Result<std::vector<FileChange>> commitFileChanges(RepositoryView& view, std::string_view revision) {
  auto id = resolveCommit(view, revision);
  if (!id) return std::unexpected(id.error());
  auto parent = firstParent(view, *id);
  if (!parent) return std::unexpected(parent.error());
  return diffCommitTrees(view, *parent, *id);
}

}  // namespace engine
