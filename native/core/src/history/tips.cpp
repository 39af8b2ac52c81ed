#include "history/tips.h"

#include <algorithm>
#include <string_view>

#include "base/git.h"
#include "base/oid_map.h"
#include "history/commit.h"
#include "history/commit_graph.h"
#include "refs/refdb.h"

namespace engine {

namespace {

// The commit id names once annotated tags are followed, or nothing when it
// names a tree, a blob or nothing readable.
std::optional<git_oid> peelToCommitId(RepositoryView& view, const CommitGraph* graph, const git_oid& id) {
  if (graph != nullptr && graph->find(id)) return id;
  auto odb = view.odb();
  if (!odb) return std::nullopt;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&size, &type, *odb, &id) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  if (type == GIT_OBJECT_COMMIT) return id;
  if (type != GIT_OBJECT_TAG) return std::nullopt;
  auto peeled = resolveCommit(view, git::oidHex(id));
  if (!peeled) {
    git_error_clear();
    return std::nullopt;
  }
  return *peeled;
}

std::optional<git_oid> referenceCommit(RepositoryView& view, const CommitGraph* graph, const char* name) {
  git_oid id;
  if (git_reference_name_to_id(&id, view.repo(), name) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return peelToCommitId(view, graph, id);
}

}  // namespace

Result<std::vector<git_oid>> collectTips(RepositoryView& view, bool includeTags, bool includeRemotes,
                                         const CommitGraph* graph) {
  std::vector<git_oid> tips;
  FlatOidSet seen;
  auto add = [&](const git_oid& id) {
    if (seen.insert(id)) tips.push_back(id);
  };
  if (auto head = referenceCommit(view, graph, "HEAD")) add(*head);

  auto snapshot = RefSnapshot::read(view);
  if (!snapshot) return fail(ErrorKind::Git, "Could not read references: " + snapshot.error().message);
  std::vector<std::string_view> prefixes{"refs/heads/"};
  if (includeTags) prefixes.push_back("refs/tags/");
  if (includeRemotes) prefixes.push_back("refs/remotes/");
  for (std::string_view prefix : prefixes) {
    for (const StoredRef& ref : snapshot->withPrefix(prefix)) {
      const StoredRef* direct = ref.symbolic ? snapshot->resolve(ref) : &ref;
      if (direct == nullptr) continue;
      // packed-refs records the fully peeled target of a tag; a loose or
      // unpeeled one is followed here.
      const git_oid& target = direct->peel == StoredRef::Peel::Recorded ? direct->peeled : direct->target;
      if (auto commit = peelToCommitId(view, graph, target)) add(*commit);
    }
  }
  if (tips.empty()) return fail(ErrorKind::NotFound, "The repository has no commits");
  return tips;
}

std::optional<git_oid> stashTip(RepositoryView& view) { return referenceCommit(view, nullptr, "refs/stash"); }

void addStashTip(RepositoryView& view, std::vector<git_oid>& tips) {
  auto stash = stashTip(view);
  if (!stash) return;
  if (std::none_of(tips.begin(), tips.end(), [&](const git_oid& t) { return git_oid_equal(&t, &*stash); }))
    tips.push_back(*stash);
}

Result<std::vector<git_oid>> historyTips(RepositoryView& view, const CommitGraph* graph) {
  auto tips = collectTips(view, true, true, graph);
  if (!tips) return tips;
  addStashTip(view, *tips);
  return tips;
}

}  // namespace engine
