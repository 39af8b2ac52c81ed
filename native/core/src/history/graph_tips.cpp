#include "history/graph_tips.h"

#include <optional>
#include <unordered_set>

#include "base/oid_map.h"
#include "history/commit_graph.h"
#include "objects/commit.h"

namespace engine {

namespace {

// Tip texts are mostly full ids of commits taken from the reference listing:
// one read of the object answers whether it is a commit and gives the walk
// its bytes. The rest (tags, names) go through full resolution. An object
// that is there but cannot be read is an error, not a missing tip.
Result<std::optional<ResolvedTip>> resolveTip(RepositoryView& view, std::string_view text, const git_oid* parsed,
                                              const CommitGraph* graph) {
  if (parsed != nullptr) {
    const git_oid& id = *parsed;
    // A commit the graph file holds is known without inflating it; the walk
    // reads it only if it ever reaches it.
    if (graph != nullptr && graph->find(id)) return ResolvedTip{id, nullptr};
    if (auto odb = view.odb()) {
      git_odb_object* raw = nullptr;
      if (int rc = git_odb_read(&raw, *odb, &id); rc == 0) {
        git::OdbObject object(raw);
        if (git_odb_object_type(raw) == GIT_OBJECT_COMMIT) return std::optional(ResolvedTip{id, std::move(object)});
      } else if (rc != GIT_ENOTFOUND) {
        return std::unexpected(gitError("Could not read the commit " + git::oidHex(id), rc));
      }
      git_error_clear();
    }
  }
  auto resolved = resolveCommit(view, text);
  if (!resolved) {
    git_error_clear();
    return std::optional<ResolvedTip>();
  }
  return std::optional(ResolvedTip{*resolved, nullptr});
}

std::vector<TipText> tipTextsOf(std::span<const std::string> texts) {
  std::vector<TipText> tips;
  tips.reserve(texts.size());
  for (const std::string& t : texts) tips.push_back(TipText{t});
  return tips;
}

}  // namespace

Result<std::vector<ResolvedTip>> resolveTipObjects(RepositoryView& view, std::span<const TipText> texts,
                                                   const CommitGraph* graph, std::size_t* skipped) {
  // Full ids are compared as ids: two spellings of one id resolve alike.
  std::unordered_set<std::string_view> seenNames;
  FlatOidSet seenHex(texts.size());
  FlatOidSet seenIds(texts.size());
  std::vector<ResolvedTip> tips;
  tips.reserve(texts.size());
  for (const TipText& text : texts) {
    git_oid hex;
    const bool isHex = text.id != nullptr ? (hex = *text.id, true) : parseObjectId(text.text, hex);
    if (isHex ? !seenHex.insert(hex) : !seenNames.insert(text.text).second) continue;
    auto tip = resolveTip(view, text.text, isHex ? &hex : nullptr, graph);
    if (!tip) return std::unexpected(tip.error());
    if (*tip && seenIds.insert((*tip)->id)) tips.push_back(std::move(**tip));
    else if (!*tip && skipped != nullptr) ++*skipped;
  }
  return tips;
}

std::vector<TipText> graphTips(const LogOptions& options, const RefListing& listing,
                               const std::vector<StashEntry>& stashes) {
  static constexpr std::string_view kHead = "HEAD";
  std::vector<TipText> tips;
  const RefData& refs = listing.refData;
  tips.reserve(refs.heads.size() + refs.tags.size() + refs.remotes.size() + stashes.size() + 1);
  if (options.branches) {
    for (const auto& b : *options.branches) tips.push_back(TipText{b});
  } else {
    for (const auto& h : refs.heads) tips.push_back(TipText{h.hash, &h.id});
    if (options.showTags && options.showCommitsOnlyReferencedByTags)
      for (const auto& t : refs.tags) tips.push_back(TipText{t.hash, &t.id});
    if (options.showRemoteBranches)
      for (const auto& r : refs.remotes)
        if (r.name.find("/changes/") == std::string::npos) tips.push_back(TipText{r.hash, &r.id});
    tips.push_back(TipText{kHead});
  }
  for (const auto& s : stashes) tips.push_back(TipText{s.baseHash});
  if (options.gerritRefs)
    for (const auto& g : *options.gerritRefs) tips.push_back(TipText{g});
  return tips;
}

std::vector<std::string> graphTipTexts(const LogOptions& options, const RefListing& listing,
                                       const std::vector<StashEntry>& stashes) {
  std::vector<std::string> texts;
  for (const TipText& tip : graphTips(options, listing, stashes)) texts.emplace_back(tip.text);
  return texts;
}

std::vector<git_oid> resolveTips(RepositoryView& view, std::span<const std::string> texts) {
  std::vector<git_oid> ids;
  auto resolved = resolveTipObjects(view, tipTextsOf(texts));
  // Gerrit's change tips are extras: one that cannot be read is left out.
  if (resolved)
    for (const ResolvedTip& tip : *resolved) ids.push_back(tip.id);
  return ids;
}

}  // namespace engine
