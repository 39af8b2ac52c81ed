/*
 * Serves a file's contents at a revision. loadCommitFile returns text when the bytes have no early
 * NUL and are valid UTF-8, and otherwise sets only `binary`. fileBytes returns the raw bytes in
 * Base64, either from a commit's tree or from the index when the revision is ":index". A missing
 * file is a NotFound error for loadCommitFile but an answer without bytes for fileBytes.
 */
#include "diff/files.h"

#include "base/text.h"
#include "diff/blob.h"
#include "diff/tree_diff.h"
#include "objects/commit.h"

namespace engine {

namespace {

constexpr std::size_t kBinaryProbe = 8000;  // git looks this far for a NUL

Result<git::Tree> resolvedTree(RepositoryView& view, std::string_view revision) {
  auto id = resolveCommit(view, revision);
  if (!id) return std::unexpected(id.error());
  return commitTree(view, *id, "Could not read the commit", "Could not read the commit tree");
}

Result<std::optional<FileBytes>> indexFile(RepositoryView& view, std::string_view path) {
  git_index* raw = nullptr;
  // The index is opened before the path is checked, so an unreadable index fails even for an empty
  // path.
  int rc = git_repository_index(&raw, view.repo());
  if (rc < 0) return std::unexpected(gitError("Could not read the index", rc));
  git::Index index(raw);
  // A path with an embedded NUL would be cut short by c_str(), so it is treated as absent, as is
  // an empty path.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::optional<FileBytes>();
  std::string p(path);
  const git_index_entry* entry = git_index_get_bypath(index.get(), p.c_str(), 0);
  if (entry == nullptr) entry = git_index_get_bypath(index.get(), p.c_str(), 2);  // ours, in a conflict
  // A failed lookup can leave a libgit2 error set; it is cleared so it does not surface later.
  git_error_clear();
  if (entry == nullptr) return std::optional<FileBytes>();
  // A submodule's commit is not in this repository's object database.
  if (entry->mode == GIT_FILEMODE_COMMIT) return std::optional<FileBytes>(FileBytes(submoduleText(entry->id)));
  auto bytes = readBlobLimited(view, entry->id);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<FileBytes>(std::move(*bytes));
}

}  // namespace

// Each 3 bytes become 4 characters. A tail of 1 or 2 bytes is zero-padded and ended with "==" or
// "=". For example, the byte 0x4D gives v >> 18 = 19 ('T') and (v >> 12) & 63 = 16 ('Q'), so the
// output is "TQ==". Empty input gives "".
std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves the exact padded output size; 1 byte reserves 4.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool hasNulNearStart(std::string_view bytes) {
  // Inspects at most the first 8000 bytes; an empty view has no NUL.
  return bytes.substr(0, std::min(bytes.size(), kBinaryProbe)).find('\0') != std::string_view::npos;
}

Result<FileContents> loadCommitFile(RepositoryView& view, const CommitFileParams& params) {
  auto tree = resolvedTree(view, params.commitHash);
  if (!tree) return std::unexpected(tree.error());
  auto file = readTreeFile(view, tree->get(), params.file);
  if (!file) return std::unexpected(file.error());
  if (!*file) return fail(ErrorKind::NotFound, "'" + params.file + "' is not in commit " + params.commitHash);
  std::string_view bytes = (*file)->view();
  FileContents out;
  // An empty file passes both checks and is returned as an empty string, not as binary.
  if (!hasNulNearStart(bytes) && isValidUtf8(bytes)) out.contents = std::string(bytes);
  else out.binary = true;
  return out;
}

Result<FileBytesAnswer> fileBytes(RepositoryView& view, const FileBytesParams& params) {
  // Starts as "no file", so an answer without bytes results when the lookup finds nothing.
  Result<std::optional<FileBytes>> file = std::optional<FileBytes>();
  if (params.revision == ":index") {
    file = indexFile(view, params.path);
  } else {
    auto tree = resolvedTree(view, params.revision);
    if (!tree) return std::unexpected(tree.error());
    file = readTreeFile(view, tree->get(), params.path);
  }
  if (!file) return std::unexpected(file.error());
  FileBytesAnswer answer;
  if (*file) answer.bytes = base64Encode((*file)->view());
  return answer;
}

}  // namespace engine
