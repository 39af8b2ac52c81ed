// Details of one tag: tagger, date, message and whether it is signed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <git2.h>

#include "errors.h"
#include "json.h"
#include "repository.h"

namespace engine {

// The signature state of a commit or tag. Tags are never verified: a signed
// tag is reported as CannotCheck with empty key and signer.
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

struct TagDetails {
  std::string hash;
  std::string taggerName;
  std::string taggerEmail;
  std::int64_t taggerDate = 0;
  std::string message;
  std::optional<SignatureInfo> signature;
};

// A tag object decoded leniently; views point into the raw bytes given to
// parseTagBytes.
struct TagObject {
  git_oid target{};
  std::optional<std::string_view> tagger;  // raw header value
  std::string_view message;                // without the signature block
  bool hasSignature = false;
};

// Fails only when the object names no target ("object <id>" header).
bool parseTagBytes(std::string_view bytes, TagObject& out);

// CR LF line ends become LF and trailing CR LF line ends go; text with LF
// line ends comes back unchanged.
std::string normaliseTagMessage(std::string_view text);

// Whether a short tag name is acceptable, by rules close to Git's for
// reference names.
bool isValidTagName(std::string_view name);

// The details of refs/tags/<name>. The name is validated before anything is
// read from the repository.
Result<TagDetails> loadTagDetails(RepositoryView& view, std::string_view name);

}  // namespace engine

namespace engine::json {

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

ENGINE_RECORD(SignatureInfo, field("key", &SignatureInfo::key), field("signer", &SignatureInfo::signer),
              field("status", &SignatureInfo::status));
ENGINE_RECORD(TagDetails, field("hash", &TagDetails::hash), field("taggerName", &TagDetails::taggerName),
              field("taggerEmail", &TagDetails::taggerEmail), field("taggerDate", &TagDetails::taggerDate),
              field("message", &TagDetails::message), field("signature", &TagDetails::signature));

}  // namespace engine::json
