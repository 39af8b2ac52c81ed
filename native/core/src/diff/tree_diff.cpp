/*
 * Reads commit trees, compares them with libgit2, and rebuilds the delta list with pairRenames at
 * score 30000 and limit 1000, not with libgit2's own rename finding. commitFileChanges runs the
 * chain resolveCommit, firstParent, diffCommits and convertDelta. TreeChanges holds the git::Diff
 * next to the copied deltas, because the deltas' path pointers refer to that diff's memory.
 * convertDelta then turns each delta into a FileChange or drops it.
 */
#include "diff/tree_diff.h"

#include "base/text.h"
#include "base/tree_shape.h"
#include "diff/similarity.h"
#include "objects/commit.h"

namespace engine {

namespace {

constexpr std::string_view kDiffContext = "Could not diff the trees";

// Compares the file type bits (mask 0170000) with the directory type 0040000.
bool isTreeMode(std::uint16_t mode) { return (mode & 0170000) == 0040000; }

constexpr int kMinimumScore = kMaxSimilarity / 2;  // 50 %
constexpr int kRenameLimit = 1000;

}  // namespace

Result<git::Tree> commitTree(RepositoryView& view, const git_oid& commit, std::string_view commitContext,
                             std::string_view treeContext) {
  auto object = withContext(commitContext, readCommit(view, commit));
  if (!object) return std::unexpected(object.error());
  git_tree* tree = nullptr;
  int rc = git_tree_lookup(&tree, view.repo(), &object->tree);
  // The tree id comes from the commit object read through readCommit.
  if (rc < 0) return std::unexpected(gitError(treeContext, rc));
  return git::Tree(tree);
}

Result<std::optional<git_oid>> firstParent(RepositoryView& view, const git_oid& commit) {
  auto object = withContext("Could not read the commit", readCommit(view, commit));
  if (!object) return std::unexpected(object.error());
  // A shallow boundary commit has no parents for the engine.
  auto shallow = readShallowSet(view);
  if (!shallow) return std::unexpected(shallow.error());
  auto parents = commitParents(*object, *shallow);
  if (parents.empty()) return std::optional<git_oid>();
  return std::optional<git_oid>(parents.front());
}

Result<TreeChanges> diffTreesWithRenames(RepositoryView& view, git_tree* oldTree, git_tree* newTree) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Type changes come as their own status so that a file turned into a link
  // or a submodule is dropped instead of split into a deletion and an addition.
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  // libgit2 would follow a tree that contains itself without end, and needs
  // memory growing with the square of the depth.
  if (auto shape = checkTreePairShape(view, oldTree, newTree); !shape)
    return std::unexpected(EngineError(ErrorKind::Git, std::string(kDiffContext) + ": " + shape.error().message));
  git_diff* handle = nullptr;
  int rc = git_diff_tree_to_tree(&handle, view.repo(), oldTree, newTree, &opts);
  if (rc < 0) return std::unexpected(gitError(kDiffContext, rc));
  git::Diff diff(handle);

  // Fixed settings, whatever diff.renames and diff.renameLimit say.
  std::vector<git_diff_delta> raw(git_diff_num_deltas(diff.get()));
  // Deltas are copied by value, but their path pointers still refer to the diff, so the diff is
  // moved into the result along with them.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = *git_diff_get_delta(diff.get(), i);
  TreeChanges out;
  out.deltas = pairRenames(view, raw, kMinimumScore, kRenameLimit);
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
      // A modified delta is dropped only when it switches between link and non-link, or between
      // submodule and non-submodule; link to link and submodule to submodule stay.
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
      // A copy is reported as an addition carrying both paths.
      return change(FileChangeType::Added, d.old_file.path, d.new_file.path);
    default:  // type changes, and nothing else is asked for
      return std::nullopt;
  }
}

Result<TreeChanges> diffCommits(RepositoryView& view, const std::optional<git_oid>& oldCommit,
                                const git_oid& newCommit) {
  // The new commit is read first, so a bad commit fails before its parent is read.
  auto newTree = commitTree(view, newCommit, "Could not read the commit", "Could not read the commit tree");
  if (!newTree) return std::unexpected(newTree.error());
  git::Tree oldTree;
  // Without an old commit the tree stays null, which libgit2 compares as the empty tree.
  if (oldCommit) {
    auto tree = commitTree(view, *oldCommit, "Could not read the parent commit", "Could not read the parent tree");
    if (!tree) return std::unexpected(tree.error());
    oldTree = std::move(*tree);
  }
  auto diff = diffTreesWithRenames(view, oldTree.get(), newTree->get());
  if (!diff) return std::unexpected(diff.error());
  return diff;
}

Result<std::vector<FileChange>> diffCommitTrees(RepositoryView& view, const std::optional<git_oid>& oldCommit,
                                                const git_oid& newCommit) {
  auto diff = diffCommits(view, oldCommit, newCommit);
  if (!diff) return std::unexpected(diff.error());

  std::vector<FileChange> changes;
  changes.reserve(diff->deltas.size());
  for (const git_diff_delta& d : diff->deltas) {
    // Deltas that convertDelta drops leave no entry, so the list can be shorter than the deltas.
    if (auto c = convertDelta(d)) changes.push_back(std::move(*c));
  }
  return changes;
}

Result<std::vector<FileChange>> commitFileChanges(RepositoryView& view, std::string_view revision) {
  auto id = resolveCommit(view, revision);
  if (!id) return std::unexpected(id.error());
  // A root commit yields an empty optional here, and its files come out as additions.
  auto parent = firstParent(view, *id);
  if (!parent) return std::unexpected(parent.error());
  return diffCommitTrees(view, *parent, *id);
}

}  // namespace engine
