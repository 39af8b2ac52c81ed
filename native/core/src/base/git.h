// Owning wrappers for libgit2 handles: every handle is freed by the libgit2
// function that belongs to it, whatever path the code leaves by.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

namespace engine::git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { if (p) Free(p); }
};

template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;
using Object = Handle<git_object, git_object_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Tag = Handle<git_tag, git_tag_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Odb = Handle<git_odb, git_odb_free>;
using OdbObject = Handle<git_odb_object, git_odb_object_free>;
using Config = Handle<git_config, git_config_free>;
using ConfigIterator = Handle<git_config_iterator, git_config_iterator_free>;
using Reflog = Handle<git_reflog, git_reflog_free>;
using Index = Handle<git_index, git_index_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using Refdb = Handle<git_refdb, git_refdb_free>;

inline void freeBuf(git_buf* b) { git_buf_dispose(b); }

// A git_buf that disposes itself.
struct Buf {
  git_buf buf = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&buf); }
  std::string_view view() const { return buf.ptr ? std::string_view(buf.ptr, buf.size) : std::string_view(); }
};

// Listings turn tens of thousands of ids into text; this is several times
// cheaper than git_oid_tostr.
inline std::string oidHex(const git_oid& oid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(GIT_OID_HEXSZ, '\0');
  for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
    out[2 * i] = kDigits[oid.id[i] >> 4];
    out[2 * i + 1] = kDigits[oid.id[i] & 0xf];
  }
  return out;
}

}  // namespace engine::git
