// A file at a commit as text, and a file's raw bytes at a revision or in the
// index, in Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct CommitFileParams { std::string commitHash; std::string file; };
struct FileBytesParams { std::string revision; std::string path; };

struct FileContents {
  std::optional<std::string> contents;
  bool binary = false;
};

struct FileBytesAnswer {
  std::optional<std::string> bytes;  // Base64
};

// RFC 4648, standard alphabet, with padding.
std::string base64Encode(std::string_view bytes);

// A NUL byte within the first 8000 bytes.
bool hasNulNearStart(std::string_view bytes);

Result<FileContents> loadCommitFile(RepositoryView& view, const CommitFileParams& params);

// `revision` ":index" reads the index (stage 2, ours, for a conflicted path).
Result<FileBytesAnswer> fileBytes(RepositoryView& view, const FileBytesParams& params);

}  // namespace engine

namespace engine::json {
ENGINE_RECORD(FileContents, field("contents", &FileContents::contents), field("binary", &FileContents::binary));
ENGINE_RECORD(FileBytesAnswer, field("bytes", &FileBytesAnswer::bytes));
ENGINE_RECORD(CommitFileParams, field("commitHash", &CommitFileParams::commitHash),
              field("file", &CommitFileParams::file));
ENGINE_RECORD(FileBytesParams, field("revision", &FileBytesParams::revision), field("path", &FileBytesParams::path));
}  // namespace engine::json
