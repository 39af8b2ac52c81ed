/*
 * Reads blobs from the object database with their size checked from the header before any content
 * is read, and turns a path in a tree into file bytes. readTreeFile looks the path up with
 * lookupTreePath, sorts out the entry's mode, and reads blobs through readBlobLimited. A size
 * refusal is recognised later by isOverReadLimit from its message prefix alone, so that message
 * must keep starting with kOverLimit.
 */
#include "diff/blob.h"

namespace engine {

namespace {
constexpr std::string_view kOverLimit = "the blob is ";
}  // namespace

// Matching is by the message's opening words, so the size refusal below must keep kOverLimit at
// its very start.
bool isOverReadLimit(const EngineError& e) { return std::string_view(e.message).starts_with(kOverLimit); }

Result<FileBytes> readBlobLimited(RepositoryView& view, const git_oid& id) {
  auto odb = withContext("Could not read the blob header", view.odb());
  if (!odb) return std::unexpected(odb.error());
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  int rc = git_odb_read_header(&size, &type, *odb, &id);
  if (rc < 0) return std::unexpected(gitError("Could not read the blob header", rc));
  if (type != GIT_OBJECT_BLOB)
    return fail(ErrorKind::Git, "Could not read the blob header: the object " + git::oidHex(id) + " is not a blob");
  // The check is strictly greater: a blob of 104857600 bytes is read, one of 104857601 is refused
  // without inflating any of it.
  if (size > kSingleReadLimit)
    return fail(ErrorKind::Git, std::string(kOverLimit) + std::to_string(size) + " bytes, above the 100 MiB limit of a single file read");
  git_odb_object* raw = nullptr;
  rc = git_odb_read(&raw, *odb, &id);
  if (rc < 0) return std::unexpected(gitError("Could not read the blob", rc));
  // FileBytes keeps the object alive and its view points straight into the object's data, so no
  // copy is made.
  return FileBytes(git::OdbObject(raw));
}

std::string submoduleText(const git_oid& commit) { return "Subproject commit " + git::oidHex(commit) + "\n"; }

Result<git::TreeEntry> lookupTreePath(git_tree* tree, std::string_view path) {
  // libgit2 refuses an empty path, and a NUL would cut the path short.
  if (path.empty() || path.find('\0') != std::string_view::npos) return git::TreeEntry();
  git_tree_entry* entry = nullptr;
  int rc = git_tree_entry_bypath(&entry, tree, std::string(path).c_str());
  // A missing path is an empty entry, not an error; other failures are reported.
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return git::TreeEntry();
  }
  if (rc < 0) return std::unexpected(gitError("Could not look up the path in the tree", rc));
  return git::TreeEntry(entry);
}

Result<std::optional<FileBytes>> readTreeFile(RepositoryView& view, git_tree* tree, std::string_view path) {
  auto entry = lookupTreePath(tree, path);
  if (!entry) return std::unexpected(entry.error());
  // An empty entry means no such path, including an empty path or one holding a NUL.
  if (!*entry) return std::optional<FileBytes>();
  git_filemode_t mode = git_tree_entry_filemode(entry->get());
  const git_oid* id = git_tree_entry_id(entry->get());
  // A submodule's content is made from its commit id; no object is read for it.
  if (mode == GIT_FILEMODE_COMMIT) return std::optional<FileBytes>(FileBytes(submoduleText(*id)));
  // A symbolic link's blob is the link text, which git shows for it.
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE && mode != GIT_FILEMODE_LINK)
    return std::optional<FileBytes>();
  auto bytes = readBlobLimited(view, *id);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<FileBytes>(std::move(*bytes));
}

}  // namespace engine
