#include "base/tree_shape.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/git.h"
#include "base/oid_map.h"

namespace engine {

namespace {

// Entry names that would lead a path out of its directory: git's fsck
// refuses them, and a path built from them reaches outside the work tree.
bool isUnsafeName(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos;
}

EngineError unsafeEntry(const git_oid& tree, std::string_view name) {
  return EngineError(ErrorKind::Git, "the tree " + git::oidHex(tree) + " has an entry named '" + std::string(name) +
                                         "', which is not a valid path component");
}

// The subtree ids of a raw tree object ("<mode> <name>\0<20 bytes>" entries);
// the first unsafe entry name, if any.
std::optional<std::string> subtrees(std::string_view tree, std::vector<git_oid>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < tree.size()) {
    std::size_t nul = tree.find('\0', i);
    if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > tree.size()) return std::nullopt;
    std::size_t space = tree.find(' ', i);
    if (space != std::string_view::npos && space < nul && isUnsafeName(tree.substr(space + 1, nul - space - 1)))
      return std::string(tree.substr(space + 1, nul - space - 1));
    // Directory modes are "40000" (and "040000" in some old trees).
    std::string_view mode = tree.substr(i, tree.find(' ', i) - i);
    if (mode == "40000" || mode == "040000") {
      git_oid id;
      std::memcpy(id.id, tree.data() + nul + 1, GIT_OID_RAWSZ);
      out.push_back(id);
    }
    i = nul + 1 + GIT_OID_RAWSZ;
  }
  return std::nullopt;
}

struct Frame {
  git_oid id;
  std::vector<git_oid> children;
  std::size_t next = 0;
};

}  // namespace

Result<void> checkTreeShape(RepositoryView& view, const git_oid& root) {
  auto odb = view.odb();
  if (!odb) return std::unexpected(odb.error());
  enum : unsigned char { Open = 1, Done = 2 };
  FlatOidMap<unsigned char> seen(1024);
  std::vector<Frame> stack;
  auto enter = [&](const git_oid& id) -> Result<void> {
    unsigned char& state = *seen.tryEmplace(id).first;
    if (state == Open)
      return fail(ErrorKind::Git, "the tree " + git::oidHex(id) + " contains itself (hash mismatch in the object store)");
    if (state == Done) return {};
    if (stack.size() >= kMaxTreeDepth)
      return fail(ErrorKind::Git, "trees are nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, *odb, &id) < 0) {
      git_error_clear();
      state = Done;
      return {};
    }
    git::OdbObject object(raw);
    state = Open;
    Frame& frame = stack.emplace_back();
    frame.id = id;
    if (git_odb_object_type(raw) == GIT_OBJECT_TREE) {
      if (auto bad = subtrees(
              std::string_view(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)),
              frame.children))
        return std::unexpected(unsafeEntry(id, *bad));
    }
    return {};
  };
  if (auto r = enter(root); !r) return r;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      *seen.find(top.id) = Done;
      stack.pop_back();
      continue;
    }
    git_oid child = top.children[top.next++];
    if (auto r = enter(child); !r) return r;
  }
  return {};
}

namespace {

bool isTree(const git_tree_entry* e) { return e != nullptr && git_tree_entry_type(e) == GIT_OBJECT_TREE; }

// One level of a paired walk: the two trees and the next entry to look at
// on each side (entries are sorted alike on both sides).
struct PairFrame {
  git::Tree oldTree, newTree;
  std::size_t oldNext = 0, newNext = 0;
};

EngineError tooDeep() {
  return EngineError(ErrorKind::Git, "trees are nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
}

EngineError containsItself(const git_oid& id) {
  return EngineError(ErrorKind::Git, "the tree " + git::oidHex(id) + " contains itself (hash mismatch in the object store)");
}

// Looks a subtree up; a tree that cannot be read is left to the diff to report.
git::Tree lookup(RepositoryView& view, const git_tree_entry* e) {
  if (!isTree(e)) return {};
  git_tree* t = nullptr;
  if (git_tree_lookup(&t, view.repo(), git_tree_entry_id(e)) < 0) {
    git_error_clear();
    return {};
  }
  return git::Tree(t);
}

git::Tree duplicate(git_tree* t) {
  if (t == nullptr) return {};
  git_tree* copy = nullptr;
  if (git_tree_dup(&copy, t) < 0) {
    git_error_clear();
    return {};
  }
  return git::Tree(copy);
}

}  // namespace

Result<void> checkTreePairShape(RepositoryView& view, git_tree* oldRoot, git_tree* newRoot) {
  std::vector<PairFrame> stack;
  // Trees open on the current path, counted per id: one seen again below
  // itself is a loop.
  FlatOidMap<std::uint32_t> open(64);
  auto push = [&](git::Tree oldTree, git::Tree newTree) -> Result<void> {
    if (stack.size() >= kMaxTreeDepth) return std::unexpected(tooDeep());
    for (git_tree* t : {oldTree.get(), newTree.get()}) {
      if (t == nullptr) continue;
      std::uint32_t& n = *open.tryEmplace(*git_tree_id(t)).first;
      if (n > 0) return std::unexpected(containsItself(*git_tree_id(t)));
      ++n;
    }
    stack.push_back(PairFrame{std::move(oldTree), std::move(newTree)});
    return {};
  };
  auto pop = [&] {
    for (git_tree* t : {stack.back().oldTree.get(), stack.back().newTree.get()})
      if (t != nullptr) --*open.find(*git_tree_id(t));
    stack.pop_back();
  };
  if (auto r = push(duplicate(oldRoot), duplicate(newRoot)); !r) return r;
  while (!stack.empty()) {
    PairFrame& f = stack.back();
    std::size_t oldCount = f.oldTree ? git_tree_entrycount(f.oldTree.get()) : 0;
    std::size_t newCount = f.newTree ? git_tree_entrycount(f.newTree.get()) : 0;
    const git_tree_entry* o = f.oldNext < oldCount ? git_tree_entry_byindex(f.oldTree.get(), f.oldNext) : nullptr;
    const git_tree_entry* n = f.newNext < newCount ? git_tree_entry_byindex(f.newTree.get(), f.newNext) : nullptr;
    if (o == nullptr && n == nullptr) {
      pop();
      continue;
    }
    // Names compare as the diff compares them; an entry present on one side
    // only is walked alone.
    int order = o == nullptr ? 1 : n == nullptr ? -1 : git_tree_entry_cmp(o, n);
    if (order < 0) n = nullptr;
    if (order > 0) o = nullptr;
    f.oldNext += o != nullptr;
    f.newNext += n != nullptr;
    if (n != nullptr && isUnsafeName(git_tree_entry_name(n)))
      return std::unexpected(unsafeEntry(*git_tree_id(f.newTree.get()), git_tree_entry_name(n)));
    if (o != nullptr && isUnsafeName(git_tree_entry_name(o)))
      return std::unexpected(unsafeEntry(*git_tree_id(f.oldTree.get()), git_tree_entry_name(o)));
    if (!isTree(o) && !isTree(n)) continue;
    if (isTree(o) && isTree(n) && git_oid_equal(git_tree_entry_id(o), git_tree_entry_id(n))) continue;
    git::Tree oldSub = lookup(view, o), newSub = lookup(view, n);
    if (!oldSub && !newSub) continue;
    if (auto r = push(std::move(oldSub), std::move(newSub)); !r) return r;
  }
  return {};
}

}  // namespace engine
