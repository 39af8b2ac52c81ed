/*
 * Turns references into the commit ids that history walks start from. peelToCommitId first tries
 * answers that read nothing, the commit-graph and the caller's predicate, then reads only an
 * object's header, and follows a tag through resolveCommit. collectTips takes HEAD first, then
 * each prefix in turn, with duplicates dropped and an empty result treated as an error. A
 * GraphTips is kept per repository entry behind a mutex. It is handed back only for the same graph
 * object and the same ids in the same order.
 */
#include "history/tips.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/git.h"
#include "base/oid_map.h"
#include "objects/commit.h"
#include "history/commit_graph.h"
#include "refs/refdb.h"

namespace engine {

namespace {

using Tip = Result<std::optional<git_oid>>;

// The commit id names once annotated tags are followed, or nothing when it
// names a tree, a blob or a missing object. An object that is there but
// cannot be read (a broken pack, a FIFO in its place) is an error: the
// history would otherwise come back short without saying so.
Tip peelToCommitId(RepositoryView& view, const CommitGraph* graph, const KnownCommit& isCommit, const git_oid& id) {
  // The commit-graph file holds only commits, so a hit proves the type without a read.
  if (graph != nullptr && graph->find(id)) return id;
  if (isCommit && isCommit(id)) return id;
  auto odb = view.odb();
  // With no object database, the id counts as naming no commit rather than as an error.
  if (!odb) return std::optional<git_oid>();
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (int rc = git_odb_read_header(&size, &type, *odb, &id); rc < 0) {
    // Only GIT_ENOTFOUND means nothing; any other failure is returned.
    if (rc != GIT_ENOTFOUND) return std::unexpected(gitError("Could not read the object " + git::oidHex(id), rc));
    git_error_clear();
    return std::optional<git_oid>();
  }
  if (type == GIT_OBJECT_COMMIT) return id;
  if (type != GIT_OBJECT_TAG) return std::optional<git_oid>();
  // A tag that does not peel to a commit yields nothing, not an error.
  auto peeled = resolveCommit(view, git::oidHex(id));
  if (!peeled) {
    git_error_clear();
    return std::optional<git_oid>();
  }
  return *peeled;
}

Tip referenceCommit(RepositoryView& view, const CommitGraph* graph, const KnownCommit& isCommit, const char* name) {
  git_oid id;
  // A missing or unresolvable reference names no commit.
  if (git_reference_name_to_id(&id, view.repo(), name) < 0) {
    git_error_clear();
    return std::optional<git_oid>();
  }
  return peelToCommitId(view, graph, isCommit, id);
}

}  // namespace

Result<std::vector<git_oid>> collectTips(RepositoryView& view, bool includeTags, bool includeRemotes,
                                         const CommitGraph* graph, const KnownCommit& isCommit) {
  std::vector<git_oid> tips;
  FlatOidSet seen;
  // The first occurrence keeps its place, so HEAD stays first in the tips.
  auto add = [&](const git_oid& id) {
    if (seen.insert(id)) tips.push_back(id);
  };
  auto head = referenceCommit(view, graph, isCommit, "HEAD");
  if (!head) return std::unexpected(head.error());
  if (*head) add(**head);

  auto snapshot = RefSnapshot::read(view);
  if (!snapshot) return fail(ErrorKind::Git, "Could not read references: " + snapshot.error().message);
  std::vector<std::string_view> prefixes{"refs/heads/"};
  if (includeTags) prefixes.push_back("refs/tags/");
  if (includeRemotes) prefixes.push_back("refs/remotes/");
  for (std::string_view prefix : prefixes) {
    for (const StoredRef& ref : (*snapshot)->withPrefix(prefix)) {
      // A symbolic reference that does not resolve within the snapshot is skipped.
      const StoredRef* direct = ref.symbolic ? (*snapshot)->resolve(ref) : &ref;
      if (direct == nullptr) continue;
      // packed-refs records the fully peeled target of a tag; a loose or
      // unpeeled one is followed here.
      const git_oid& target = direct->peel == StoredRef::Peel::Recorded ? direct->peeled : direct->target;
      auto commit = peelToCommitId(view, graph, isCommit, target);
      if (!commit) return std::unexpected(commit.error());
      if (*commit) add(**commit);
    }
  }
  // An empty result, even when references exist but none names a commit, is NotFound.
  if (tips.empty()) return fail(ErrorKind::NotFound, "The repository has no commits");
  return tips;
}

std::optional<git_oid> stashTip(RepositoryView& view) {
  // A stash that cannot be read leaves the history without its row.
  return referenceCommit(view, nullptr, {}, "refs/stash").value_or(std::nullopt);
}

void addStashTip(RepositoryView& view, std::vector<git_oid>& tips) {
  auto stash = stashTip(view);
  if (!stash) return;
  // The stash goes last, and only when no tip already names it.
  if (std::none_of(tips.begin(), tips.end(), [&](const git_oid& t) { return git_oid_equal(&t, &*stash); }))
    tips.push_back(*stash);
}

namespace {

struct GraphTipsState {
  std::mutex lock;
  std::shared_ptr<const GraphTips> kept;
};

}  // namespace

std::shared_ptr<const GraphTips> keptGraphTips(RepositoryEntry& entry, std::span<const git_oid> asked,
                                               const CommitGraph* graph) {
  auto state = entry.state<GraphTipsState>(EntrySlot::GraphTips);
  std::shared_ptr<const GraphTips> kept;
  {
    std::lock_guard guard(state->lock);
    // The pointer is copied under the lock and compared outside it; the copy keeps the tips alive
    // if another thread replaces them.
    kept = state->kept;
  }
  // The graph is compared by address, so a reloaded CommitGraph never matches, even for the same
  // file.
  if (!kept || kept->graph.get() != graph || kept->asked.size() != asked.size()) return nullptr;
  for (std::size_t i = 0; i < asked.size(); ++i)
    if (!git_oid_equal(&kept->asked[i], &asked[i])) return nullptr;
  return kept;
}

void keepGraphTips(RepositoryEntry& entry, std::shared_ptr<const GraphTips> tips) {
  auto state = entry.state<GraphTipsState>(EntrySlot::GraphTips);
  std::lock_guard guard(state->lock);
  // Any previously kept tips are replaced.
  state->kept = std::move(tips);
}

Result<std::vector<git_oid>> historyTips(RepositoryView& view, const CommitGraph* graph, const KnownCommit& isCommit) {
  // Tags and remote branches are included, then the stash is appended.
  auto tips = collectTips(view, true, true, graph, isCommit);
  if (!tips) return tips;
  addStashTip(view, *tips);
  return tips;
}

}  // namespace engine
