// Details of one tag: tagger, date, message and whether it is signed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <git2.h>

#include "worktree/changes.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

// The parameters of the request methods served here.
struct TagParams { std::string tagName; };

// Tags are never verified: a signed tag is reported as CannotCheck with
// empty key and signer.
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
Result<TagDetails> loadTagDetails(RepositoryView& view, const TagParams& params);

}  // namespace engine

namespace engine::json {

ENGINE_RECORD(TagDetails, field("hash", &TagDetails::hash), field("taggerName", &TagDetails::taggerName),
              field("taggerEmail", &TagDetails::taggerEmail), field("taggerDate", &TagDetails::taggerDate),
              field("message", &TagDetails::message), field("signature", &TagDetails::signature));

ENGINE_RECORD(TagParams, field("tagName", &TagParams::tagName));
}  // namespace engine::json
