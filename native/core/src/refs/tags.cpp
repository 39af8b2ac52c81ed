/*
 * Reads one tag for the details request. loadTagDetails validates the short name, resolves
 * refs/tags/<name> to a direct target, reads the raw object from the object database, and by its
 * type takes either a commit's message or a tag object's tagger, message and signature flag.
 * parseTagBytes splits a tag object into headers and body through scanObjectHeaders.
 * signatureStart then cuts the body at the last armour line, so the message excludes the signature
 * block, and normaliseTagMessage turns CR LF into LF on the way out.
 */
#include "refs/tags.h"

#include "objects/commit.h"
#include "base/git.h"
#include "base/text.h"

namespace engine {

namespace {

// Armour lines that open a signature block in a tag message: OpenPGP, SSH
// and X.509 (gpgsm) signatures.
constexpr std::string_view kSignatureStarts[] = {
    "-----BEGIN PGP SIGNATURE-----",
    "-----BEGIN PGP MESSAGE-----",
    "-----BEGIN SSH SIGNATURE-----",
    "-----BEGIN SIGNED MESSAGE-----",
};

// The line is compared only by its prefix, so `line` may run on to the end of the body.
bool startsSignature(std::string_view line) {
  for (std::string_view start : kSignatureStarts)
    if (line.starts_with(start)) return true;
  return false;
}

// Where the signature block of a tag body begins (body size when unsigned).
// Like Git, the last line that opens a block counts, so a message that merely
// quotes an armour line further up keeps its text.
std::size_t signatureStart(std::string_view body) {
  // This starts at body.size(), the unsigned answer, and moves to each later line start that opens
  // a block, so the last one wins; armour lines at offsets 10 and 80 of a 200-byte body give 80.
  std::size_t match = body.size();
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (startsSignature(body.substr(pos))) match = pos;
    std::size_t eol = body.find('\n', pos);
    // A last line without its LF has already been tested above, so stopping here loses nothing.
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return match;
}

}  // namespace

bool parseTagBytes(std::string_view bytes, TagObject& out) {
  // The reset keeps fields from an earlier use of `out` from surviving into this one.
  out = TagObject{};
  bool hasTarget = false;
  std::string_view body = scanObjectHeaders(bytes, [&](std::string_view key, std::string_view value) {
    if (key == "object") {
      // The first object header that parses as an id sets the target; later ones are skipped.
      if (!hasTarget) hasTarget = parseObjectId(value, out.target);
    } else if (key == "tagger") {
      // Only the first tagger header is kept.
      if (!out.tagger) out.tagger = value;
    }
  });
  std::size_t start = signatureStart(body);
  // start equals body.size() exactly when no armour line was found.
  out.hasSignature = start < body.size();
  out.message = body.substr(0, start);
  return hasTarget;
}

std::string normaliseTagMessage(std::string_view text) {
  while (text.ends_with("\r\n")) text.remove_suffix(2);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Only the two-byte pair is rewritten; a lone CR or LF is copied unchanged.
    std::size_t crlf = text.find("\r\n", pos);
    if (crlf == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, crlf - pos));
    out += '\n';
    pos = crlf + 2;
  }
  return out;
}

bool isValidTagName(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '-') return false;
  if (name.back() == '.' || name.back() == '/') return false;
  // Names such as "v1..2" or "a@{b" fail here.
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Control bytes and DEL fail, but bytes 0x80 and above pass, so UTF-8 names are accepted.
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '\\': case ' ': case '~': case '^': case ':': case '?': case '*': case '[':
        return false;
      default:
        break;
    }
  }
  // Each slash-separated component must be non-empty and must not start with a dot, so "a//b" and
  // "a/.b" fail. A component ending in ".lock" also fails, as in "v1.lock", while ".lock" alone
  // already fails on its dot.
  std::size_t pos = 0;
  for (;;) {
    std::size_t slash = name.find('/', pos);
    std::string_view component = name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (component.empty() || component.front() == '.') return false;
    if (component.size() >= 5 && component.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return true;
}

Result<TagDetails> loadTagDetails(RepositoryView& view, const TagParams& params) {
  std::string_view name = params.tagName;
  const std::string& nameText = params.tagName;
  // Validation comes before any repository access, so a malformed name yields InvalidArgument
  // rather than NotFound.
  if (!isValidTagName(name)) return fail(ErrorKind::InvalidArgument, "Invalid tag name was provided: " + nameText);

  std::string refName = "refs/tags/" + nameText;
  git_reference* rawRef = nullptr;
  if (git_reference_lookup(&rawRef, view.repo(), refName.c_str()) < 0) {
    git_error_clear();
    return fail(ErrorKind::NotFound, "Could not find the tag " + nameText);
  }
  git::Reference ref(rawRef);
  // A symbolic tag reference is reported as not found rather than followed.
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT)
    return fail(ErrorKind::NotFound, "The tag " + nameText + " is symbolic");
  // This is the reference's own target, not peeled: for an annotated tag it is the tag object, and
  // its id becomes details.hash.
  git_oid target = *git_reference_target(ref.get());

  auto odb = withContext("Could not read the tagged object", view.odb());
  if (!odb) return std::unexpected(odb.error());
  git_odb_object* rawObject = nullptr;
  int rc = git_odb_read(&rawObject, *odb, &target);
  if (rc < 0) return std::unexpected(gitError("Could not read the tagged object", rc));
  git::OdbObject object(rawObject);
  // `bytes` points into the object that `object` owns, so it and the TagObject views taken from it
  // must not outlive `object`.
  std::string_view bytes(static_cast<const char*>(git_odb_object_data(rawObject)), git_odb_object_size(rawObject));

  TagDetails details;
  details.hash = git::oidHex(target);
  switch (git_odb_object_type(rawObject)) {
    case GIT_OBJECT_COMMIT: {
      // A lightweight tag shows the commit message as it is stored; the
      // commit's encoding header is not consulted here. Only the message is
      // needed, and it can always be located.
      std::string_view message = scanObjectHeaders(bytes, [](std::string_view, std::string_view) {});
      details.message = normaliseTagMessage(lossyUtf8(message));
      break;
    }
    case GIT_OBJECT_TAG: {
      TagObject tag;
      if (!parseTagBytes(bytes, tag))
        return fail(ErrorKind::Git, "Could not decode the tag object: the tag " + details.hash +
                                        " has no valid object line");
      // A tag with no tagger header keeps an empty name and email and a date of 0, while a tagger
      // line that cannot be parsed fails the request.
      if (tag.tagger) {
        auto tagger = parseSignature(*tag.tagger);
        if (!tagger)
          return fail(ErrorKind::Git, "Could not decode the tagger: the tagger line has no <e-mail> part");
        details.taggerName = lossyUtf8(tagger->name);
        details.taggerEmail = lossyUtf8(tagger->email);
        details.taggerDate = tagger->time;
      }
      details.message = normaliseTagMessage(lossyUtf8(tag.message));
      if (tag.hasSignature) details.signature = SignatureInfo{};
      break;
    }
    // Any other object type leaves only the hash filled and the message empty.
    default:
      break;
  }
  return details;
}

}  // namespace engine
