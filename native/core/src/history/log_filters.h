// The author and path filters of the commit walk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/commit.h"
#include "base/errors.h"
#include "base/git.h"
#include "base/oid_map.h"
#include "base/repository.h"
#include "history/commit_record.h"
#include "history/log_order.h"

namespace engine {

// commitParents without a copy: the walk reads the parents of every commit.
inline std::span<const git_oid> parentsOf(const CommitObject& c, const ShallowSet& shallow, bool firstParent) {
  if (!shallow.empty() && shallow.contains(c.id)) return {};
  std::span<const git_oid> all(c.parents);
  if (firstParent && all.size() > 1) return all.first(1);
  return all;
}

// Matches "name <email>", lower-cased, against each filter string followed
// by " <": a filter matches the end of a name, not any part of it.
class AuthorFilter {
 public:
  explicit AuthorFilter(const std::vector<std::string>& authors);
  Result<bool> matches(const CommitObject& c) const;

 private:
  std::vector<std::string> needles_;
};

// A tree read raw from the object database. Entries are scanned in place:
// a path test looks up a handful of names, so parsing every entry of every
// tree (as git_tree_lookup does) would cost more than the lookups.
struct RawTree {
  git::OdbObject object;
  std::string_view bytes;
};

// Accepts a commit when a filter path changed relative to every parent
// examined (only the first with firstParent).
class PathFilter {
 public:
  // knownTrees: the trees of the commits that the walk has read already, so
  // that comparing with a parent rarely needs the parent read again.
  PathFilter(RepositoryView& view, const ShallowSet& shallow, const std::vector<std::string>& paths, bool firstParent,
             const FlatOidMap<git_oid>& knownTrees);

  Result<bool> accepts(const CommitObject& c);

 private:
  Result<bool> changed(const git_oid& treeId, const RawTree& tree, const git_oid* parentId, const RawTree* parentTree);

  RepositoryView& view_;
  const ShallowSet& shallow_;
  std::vector<std::vector<std::string>> paths_;
  bool firstParent_;
  const FlatOidMap<git_oid>& knownTrees_;
};

// The author and path filters of the general walk together. Under a path
// filter it records every visited commit with its parents for parent
// rewriting.
class WalkFilter {
 public:
  // authors: none for no author filter; paths: non-empty strings, none for no
  // path filter; knownTrees as for PathFilter.
  WalkFilter(RepositoryView& view, const std::optional<std::vector<std::string>>& authors,
             const std::vector<std::string>& paths, bool firstParent, const ShallowSet& shallow,
             const FlatOidMap<git_oid>& knownTrees);

  Result<bool> accepts(const CommitObject& c);

  // Under a path filter, each accepted commit's parents become its nearest
  // accepted ancestors; `rows` are the accepted commits in walk order.
  void rewrite(std::vector<CommitRecord>& rows) const;

 private:
  const ShallowSet& shallow_;
  std::optional<AuthorFilter> authors_;
  std::optional<PathFilter> paths_;
  std::vector<VisitedCommit> visited_;
};

// Lower-cases text by the Unicode default mapping (input is valid UTF-8).
std::string lowerCaseText(std::string_view text);

// Whether a filter path differs between a commit tree and a parent tree
// (null: no parent). Components are looked up by exact name; identical
// entries stop the descent early.
Result<bool> pathChanged(RepositoryView& view, const git_oid& tree, const git_oid* parentTree, std::string_view path);

}  // namespace engine
