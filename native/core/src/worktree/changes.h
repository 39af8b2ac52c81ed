// What changed: the kind of a change, one changed file, the signature state
// of a commit, and the details of a commit, of the working tree or of a
// stash. Plain values; their JSON form is all the behaviour they have.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace engine {

// The numbering is shared with StatusKind (status.h).
enum class FileChangeType : std::uint8_t { Added, Modified, Deleted, Renamed, Untracked };

struct FileChange {
  std::string oldFilePath;
  std::string newFilePath;
  FileChangeType type = FileChangeType::Modified;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
};

enum class SignatureStatus : std::uint8_t {
  Good,              // G
  GoodUnknown,       // U: good, validity unknown
  ExpiredSignature,  // X
  ExpiredKey,        // Y
  RevokedKey,        // R
  CannotCheck,       // E
  Bad,               // B
};

struct SignatureInfo {
  std::string key;
  std::string signer;
  SignatureStatus status = SignatureStatus::CannotCheck;
};

struct CommitDetails {
  std::string hash;
  std::vector<std::string> parents;
  std::string author;
  std::string authorEmail;
  std::int64_t authorDate = 0;
  std::string committer;
  std::string committerEmail;
  std::int64_t committerDate = 0;
  std::optional<SignatureInfo> signature;
  std::string body;
  std::vector<FileChange> fileChanges;
};

}  // namespace engine

namespace engine::json {

template <>
struct EnumNames<FileChangeType> {
  static constexpr std::array<std::pair<FileChangeType, std::string_view>, 5> values = {{
      {FileChangeType::Added, "A"},
      {FileChangeType::Modified, "M"},
      {FileChangeType::Deleted, "D"},
      {FileChangeType::Renamed, "R"},
      {FileChangeType::Untracked, "U"},
  }};
};

template <>
struct EnumNames<SignatureStatus> {
  static constexpr std::array<std::pair<SignatureStatus, std::string_view>, 7> values = {{
      {SignatureStatus::Good, "G"},
      {SignatureStatus::GoodUnknown, "U"},
      {SignatureStatus::ExpiredSignature, "X"},
      {SignatureStatus::ExpiredKey, "Y"},
      {SignatureStatus::RevokedKey, "R"},
      {SignatureStatus::CannotCheck, "E"},
      {SignatureStatus::Bad, "B"},
  }};
};

ENGINE_RECORD(FileChange, field("oldFilePath", &FileChange::oldFilePath),
              field("newFilePath", &FileChange::newFilePath), field("type", &FileChange::type),
              field("additions", &FileChange::additions), field("deletions", &FileChange::deletions));
ENGINE_RECORD(SignatureInfo, field("key", &SignatureInfo::key), field("signer", &SignatureInfo::signer),
              field("status", &SignatureInfo::status));
ENGINE_RECORD(CommitDetails, field("hash", &CommitDetails::hash), field("parents", &CommitDetails::parents),
              field("author", &CommitDetails::author), field("authorEmail", &CommitDetails::authorEmail),
              field("authorDate", &CommitDetails::authorDate), field("committer", &CommitDetails::committer),
              field("committerEmail", &CommitDetails::committerEmail),
              field("committerDate", &CommitDetails::committerDate),
              field("signature", &CommitDetails::signature), field("body", &CommitDetails::body),
              field("fileChanges", &CommitDetails::fileChanges));

}  // namespace engine::json
