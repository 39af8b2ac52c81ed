/*
 * Filters commits for the walk by author and by path. The author test lower-cases the commit's
 * "name <email>" and looks for each needle in it. The path test reads trees raw from the object
 * database and follows a path's components through a commit tree and a parent tree in step,
 * stopping at the first identical entry. WalkFilter runs the author test first and the path test
 * only on the commits that pass it. Under a path filter it records every visited commit, so that
 * rewrite can give the accepted rows their nearest accepted ancestors as parents.
 */
#include "history/log_filters.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/text.h"

namespace engine {

namespace {

constexpr std::string_view kTreeContext = "Could not read the commit tree";


// One tree entry as findEntry decodes it: the mode parsed from its octal text, and the raw 20-byte
// id.
struct RawEntry {
  std::uint32_t mode = 0;
  git_oid id{};
  // Tests the file-type bits: mode 40000 is a directory, while 100644 and 160000 mask to other
  // values and are never descended.
  bool isTree() const { return (mode & 0170000) == 0040000; }
};

// Reads any object and refuses anything but a tree; libgit2 read failures keep their code through
// gitError.
Result<RawTree> readTree(RepositoryView& view, const git_oid& id) {
  auto odb = view.odb();
  if (!odb) return fail(ErrorKind::Git, std::string(kTreeContext) + ": " + odb.error().message);
  git_odb_object* raw = nullptr;
  int rc = git_odb_read(&raw, *odb, &id);
  if (rc < 0) return std::unexpected(gitError(kTreeContext, rc));
  git::OdbObject object(raw);
  if (git_odb_object_type(raw) != GIT_OBJECT_TREE)
    return fail(ErrorKind::Git, std::string(kTreeContext) + ": the object " + git::oidHex(id) + " is not a tree");
  // A view into the object's data, valid only while the returned RawTree keeps the object alive.
  std::string_view bytes(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw));
  return RawTree{std::move(object), bytes};
}

// Entries are "<octal mode> <name>\0<20-byte id>"; a malformed tail ends
// the scan.
std::optional<RawEntry> findEntry(std::string_view tree, std::string_view name) {
  // A linear scan that compares names by bytes. Example: in "100644 a.txt\0" plus 20 id bytes,
  // looking up "a.txt" finds the space at 6 and the NUL at 12, then parses mode 0100644; a next
  // entry would start at 33.
  std::size_t i = 0;
  while (i < tree.size()) {
    std::size_t space = tree.find(' ', i);
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t nul = tree.find('\0', space + 1);
    if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > tree.size()) return std::nullopt;
    if (tree.substr(space + 1, nul - space - 1) == name) {
      RawEntry e;
      for (std::size_t j = i; j < space; ++j) {
        char ch = tree[j];
        if (ch < '0' || ch > '7') return std::nullopt;
        e.mode = e.mode * 8 + static_cast<std::uint32_t>(ch - '0');
      }
      std::memcpy(e.id.id, tree.data() + nul + 1, GIT_OID_RAWSZ);
      return e;
    }
    i = nul + 1 + GIT_OID_RAWSZ;
  }
  return std::nullopt;
}

// Empty components are dropped: "a//b/" gives a and b, while "" or "/" gives none.
std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) components.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return components;
}

// One filter path, split, between a commit tree and a parent tree (or none).
Result<bool> componentsChanged(RepositoryView& view, const git_oid& treeId, const RawTree& tree,
                               const git_oid* parentId, const RawTree* parentTree,
                               const std::vector<std::string>& components) {
  // A path with no components stands for the whole tree: it changed when there is no parent or
  // when the tree ids differ.
  if (components.empty()) return parentId == nullptr || !git_oid_equal(&treeId, parentId);
  // No tree entry has a NUL in its name: such a path is missing on both
  // sides.
  for (const auto& c : components)
    if (c.find('\0') != std::string::npos) return false;

  std::optional<RawTree> ownA, ownB;
  std::string_view a = tree.bytes;
  std::optional<std::string_view> b;
  if (parentTree) b = parentTree->bytes;
  bool haveA = true;
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::optional<RawEntry> ea = haveA ? findEntry(a, components[i]) : std::nullopt;
    std::optional<RawEntry> eb = b ? findEntry(*b, components[i]) : std::nullopt;
    // Missing on both sides, or the same mode and id on both sides, means nothing below can
    // differ.
    if (!ea && !eb) return false;
    if (ea && eb && ea->mode == eb->mode && git_oid_equal(&ea->id, &eb->id)) return false;
    // At the last component any other outcome is a change, including an entry present on one side
    // only.
    if (i + 1 == components.size()) return true;

    // Read both subtrees before the old ones (which the entries came from)
    // are let go.
    std::optional<RawTree> nextA, nextB;
    // Only a tree entry is descended; a side whose entry is missing or is not a tree has no
    // entries for the next component.
    if (ea && ea->isTree()) {
      auto sub = readTree(view, ea->id);
      if (!sub) return std::unexpected(sub.error());
      nextA = std::move(*sub);
    }
    if (eb && eb->isTree()) {
      auto sub = readTree(view, eb->id);
      if (!sub) return std::unexpected(sub.error());
      nextB = std::move(*sub);
    }
    ownA = std::move(nextA);
    ownB = std::move(nextB);
    haveA = ownA.has_value();
    if (haveA) a = ownA->bytes;
    b = ownB ? std::optional<std::string_view>(ownB->bytes) : std::nullopt;
  }
  return false;
}


}  // namespace

AuthorFilter::AuthorFilter(const std::vector<std::string>& authors) {
  // Example: the filter "Ann" gives the needle "ann <", which matches the author "Joann <j@x>" but
  // not "Annie <a@x>".
  for (const auto& a : authors) needles_.push_back(lowerCaseText(lossyUtf8(a)) + " <");
}

Result<bool> AuthorFilter::matches(const CommitObject& c) const {
  // Matched against what git log shows for the author: an undecodable one is
  // empty.
  auto sig = lenientSignature(c.author);
  std::string text = lossyUtf8(sig.name);
  text += " <";
  text += lossyUtf8(sig.email);
  text += '>';
  text = lowerCaseText(text);
  for (const auto& needle : needles_)
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

PathFilter::PathFilter(RepositoryView& view, const ShallowSet& shallow, const std::vector<std::string>& paths, bool firstParent,
           const FlatOidMap<git_oid>& knownTrees)
    : view_(view), shallow_(shallow), firstParent_(firstParent), knownTrees_(knownTrees) {
  for (const auto& p : paths) paths_.push_back(pathComponents(p));
}

Result<bool> PathFilter::accepts(const CommitObject& c) {
  auto tree = readTree(view_, c.tree);
  if (!tree) return std::unexpected(tree.error());
  std::span<const git_oid> parents = parentsOf(c, shallow_, firstParent_);
  // A root or shallow-boundary commit is compared with no parent, so a path that exists in its
  // tree counts as changed.
  if (parents.empty()) return changed(c.tree, *tree, nullptr, nullptr);
  for (const git_oid& p : parents) {
    std::optional<git_oid> parentTreeId;
    // A known tree spares reading the parent commit. If that read fails, the error is cleared and
    // the commit is compared as if it had no parent.
    if (const git_oid* known = knownTrees_.find(p)) {
      parentTreeId = *known;
    } else if (auto parent = readCommit(view_, p)) {
      parentTreeId = parent->tree;
    } else {
      git_error_clear();
    }
    // Identical trees: no path can differ.
    if (parentTreeId && git_oid_equal(&*parentTreeId, &c.tree)) return false;
    std::optional<RawTree> parentTree;
    if (parentTreeId) {
      if (auto read = readTree(view_, *parentTreeId)) parentTree = std::move(*read);
      else git_error_clear();
    }
    auto differs = parentTree ? changed(c.tree, *tree, &*parentTreeId, &*parentTree) : changed(c.tree, *tree, nullptr, nullptr);
    if (!differs) return differs;
    // A commit unchanged against any compared parent is rejected: a merge whose path matches its
    // second parent is left out, even when the path differs from the first.
    if (!*differs) return false;
  }
  return true;
}

Result<bool> PathFilter::changed(const git_oid& treeId, const RawTree& tree, const git_oid* parentId, const RawTree* parentTree) {
  for (const auto& components : paths_) {
    auto differs = componentsChanged(view_, treeId, tree, parentId, parentTree, components);
    if (!differs || *differs) return differs;
  }
  return false;
}

std::string lowerCaseText(std::string_view text) {
  // Pure ASCII only needs A-Z mapped. Anything else goes through ICU with the root locale, so no
  // language-specific casing applies.
  bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Result<bool> pathChanged(RepositoryView& view, const git_oid& tree, const git_oid* parentTree, std::string_view path) {
  auto own = readTree(view, tree);
  if (!own) return std::unexpected(own.error());
  std::optional<RawTree> parent;
  if (parentTree) {
    auto read = readTree(view, *parentTree);
    if (!read) return std::unexpected(read.error());
    parent = std::move(*read);
  }
  return componentsChanged(view, tree, *own, parent ? parentTree : nullptr, parent ? &*parent : nullptr,
                           pathComponents(path));
}

WalkFilter::WalkFilter(RepositoryView& view, const std::optional<std::vector<std::string>>& authors,
                       const std::vector<std::string>& paths, bool firstParent, const ShallowSet& shallow,
                       const FlatOidMap<git_oid>& knownTrees)
    : shallow_(shallow) {
  if (authors) authors_.emplace(*authors);
  // Without paths there is no PathFilter, so no commit is recorded and rewrite does nothing.
  if (!paths.empty()) paths_.emplace(view, shallow, paths, firstParent, knownTrees);
}

Result<bool> WalkFilter::accepts(const CommitObject& c) {
  bool accepted = true;
  if (authors_) {
    auto match = authors_->matches(c);
    if (!match) return std::unexpected(match.error());
    accepted = *match;
  }
  if (paths_) {
    // Every visited commit is recorded, accepted or not, with all its parents even under
    // firstParent, so that rewriting can bridge across rejected commits.
    std::span<const git_oid> all = parentsOf(c, shallow_, false);
    visited_.push_back(VisitedCommit{c.id, std::vector<git_oid>(all.begin(), all.end())});
    // The path test runs only on commits the author test kept, which spares their tree reads.
    if (accepted) {
      auto changed = paths_->accepts(c);
      if (!changed) return std::unexpected(changed.error());
      accepted = *changed;
    }
  }
  return accepted;
}

void WalkFilter::rewrite(std::vector<CommitRecord>& rows) const {
  if (!paths_) return;
  std::vector<git_oid> ids;
  ids.reserve(rows.size());
  for (const CommitRecord& r : rows) ids.push_back(r.hash.id);
  auto rewritten = rewriteParents(visited_, ids);
  // rewriteParents answers in the order of ids, so entry i belongs to rows[i].
  for (std::size_t i = 0; i < rewritten.size(); ++i) rows[i].parents = std::move(rewritten[i]);
}

}  // namespace engine
