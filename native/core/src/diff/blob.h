// Reading file contents out of the object database under the engine's
// single-read limit, and the content of a path in a tree.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/git.h"
#include "base/repository.h"

namespace engine {

// 100 MiB: a blob of exactly this size is read, one byte more is refused.
inline constexpr std::uint64_t kSingleReadLimit = 104857600;

// Bytes read for one side of a file: either a blob as the object database
// holds it (no copy) or text made here (a submodule's line).
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(git::OdbObject object) : object_(std::move(object)) {}
  explicit FileBytes(std::string text) : text_(std::move(text)) {}
  std::string_view view() const {
    if (object_)
      return {static_cast<const char*>(git_odb_object_data(object_.get())), git_odb_object_size(object_.get())};
    return text_;
  }

 private:
  git::OdbObject object_;
  std::string text_;
};

// The size comes from the object header, so an oversized blob is refused
// before any of its content is inflated.
Result<FileBytes> readBlobLimited(RepositoryView& view, const git_oid& id);
// Whether readBlobLimited failed for the size limit alone (not for a read).
bool isOverReadLimit(const EngineError& e);

// "Subproject commit <id>\n", the content git gives a submodule entry.
std::string submoduleText(const git_oid& commit);

// The tree entry at a "/"-separated path; none when the path is missing.
// Paths are only ever looked up in trees, never on the filesystem.
Result<git::TreeEntry> lookupTreePath(git_tree* tree, std::string_view path);

// A regular or executable file's blob, a submodule's line; none for a
// missing path, a tree or a symbolic link.
Result<std::optional<FileBytes>> readTreeFile(RepositoryView& view, git_tree* tree, std::string_view path);

}  // namespace engine
