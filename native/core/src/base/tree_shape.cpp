#include "base/tree_shape.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "base/git.h"
#include "base/oid_map.h"

namespace engine {

namespace {

// The subtree ids of a raw tree object ("<mode> <name>\0<20 bytes>" entries).
void subtrees(std::string_view tree, std::vector<git_oid>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < tree.size()) {
    std::size_t nul = tree.find('\0', i);
    if (nul == std::string_view::npos || nul + 1 + GIT_OID_RAWSZ > tree.size()) return;
    // Directory modes are "40000" (and "040000" in some old trees).
    std::string_view mode = tree.substr(i, tree.find(' ', i) - i);
    if (mode == "40000" || mode == "040000") {
      git_oid id;
      std::memcpy(id.id, tree.data() + nul + 1, GIT_OID_RAWSZ);
      out.push_back(id);
    }
    i = nul + 1 + GIT_OID_RAWSZ;
  }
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
    if (git_odb_object_type(raw) == GIT_OBJECT_TREE)
      subtrees(std::string_view(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)),
               frame.children);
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

}  // namespace engine
