/*
 * Turns error kinds into their fixed names and builds the engine's error texts, taking the cause
 * of a failed libgit2 call from libgit2's last recorded error.
 */
#include "base/errors.h"

#include <git2.h>

#include <array>

namespace engine {

namespace {
// Indexed by ErrorKind's value, so the names must stay in the enumeration's order.
constexpr std::array<std::string_view, 7> kKindNames = {
    "NotARepository", "NotFound", "InvalidArgument", "Git", "Io", "Cancelled", "Unsupported",
};
}  // namespace

std::string_view kindName(ErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::span<const std::string_view> kindNames() { return kKindNames; }

std::string EngineError::render() const {
  std::string out(kindName(kind));
  out += ": ";
  out += message;
  return out;
}

std::string lastGitErrorText(int code) {
  const git_error* e = git_error_last();
  // A missing or empty message falls back: code -3 gives "libgit2 error -3".
  if (e != nullptr && e->message != nullptr && e->message[0] != '\0') return e->message;
  return "libgit2 error " + std::to_string(code);
}

EngineError gitError(std::string_view context, int code) {
  return EngineError(ErrorKind::Git, std::string(context) + ": " + lastGitErrorText(code));
}

}  // namespace engine
