// The engine's single failure value. Every operation answers with a value or
// one EngineError; nothing is thrown across an operation boundary.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace engine {

enum class ErrorKind : std::uint8_t {
  NotARepository,
  NotFound,
  InvalidArgument,
  Git,
  Io,
  Cancelled,
  Unsupported,
};

std::string_view kindName(ErrorKind kind);
// Every kind's name, in the enumeration's order: the one list of kinds, which
// the build hands to the JavaScript side.
std::span<const std::string_view> kindNames();

struct EngineError {
  std::string message;
  ErrorKind kind = ErrorKind::Git;

  EngineError(ErrorKind k, std::string m) : message(std::move(m)), kind(k) {}

  // "Kind: message", the one text form callers ever see.
  std::string render() const;
};

template <class T>
using Result = std::expected<T, EngineError>;

inline std::unexpected<EngineError> fail(ErrorKind kind, std::string message) {
  return std::unexpected(EngineError(kind, std::move(message)));
}

// The last libgit2 error text, or a generic one when libgit2 recorded none.
std::string lastGitErrorText(int code = -1);

// A failed libgit2 call wrapped as kind Git: "context: cause".
EngineError gitError(std::string_view context, int code = -1);

// Wraps a lower-level failure with a context sentence; success passes through.
template <class T>
Result<T> withContext(std::string_view context, Result<T> result) {
  if (result) return result;
  return fail(ErrorKind::Git, std::string(context) + ": " + result.error().message);
}

}  // namespace engine
