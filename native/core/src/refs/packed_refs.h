// The packed-refs file: read, parsed and kept per open repository while the
// file keeps its identity, and searched as text for a name prefix.
#pragma once

#include <git2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/file_identity.h"
#include "refs/refdb.h"

namespace engine {

// One record of packed-refs; the name points into the file's bytes.
struct PackedRecord {
  std::string_view name;
  git_oid target{};
  git_oid peeled{};
  StoredRef::Peel peel = StoredRef::Peel::Unknown;
};

// packed-refs read and parsed, sorted by name; records point into bytes.
struct PackedRefsCopy {
  std::string bytes;
  std::vector<PackedRecord> records;
};

// The copy an open repository keeps, with the identity of the file it was
// read from (an absent file is kept too, as an empty copy).
struct PackedRefsState {
  std::mutex lock;
  FileIdentity identity;
  std::shared_ptr<const PackedRefsCopy> copy;
};

// 40 hexadecimal digits at the start of text.
bool parseHexPrefix(std::string_view text, git_oid& out);
bool isNullId(const git_oid& id);

// Reads packed-refs into `bytes` (left empty when there is none).
Result<void> readPackedFile(const std::filesystem::path& commonDir, std::string& bytes);

// The records of a packed-refs text, in file order; an error when any line
// is not one Git reads.
Result<std::vector<PackedRecord>> parsePacked(std::string_view text);

// packed-refs of commonDir, parsed and sorted by name: the kept copy while
// the file keeps its identity (kept may be null: then always read).
Result<std::shared_ptr<const PackedRefsCopy>> readPacked(const std::filesystem::path& commonDir, PackedRefsState* kept);

// Whether a record of a packed-refs text has a name starting with prefix.
bool packedTextHasPrefix(std::string_view text, std::string_view prefix);

}  // namespace engine
