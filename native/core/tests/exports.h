// The exported functions as a test calls them: through the operation table,
// by name, exactly as the host module does on a blocking thread, with the
// answer unwrapped to the result kind's C++ type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/operations.h"

namespace engine::exported {

// Calls the exported function `name` and takes the answer as T.
template <class T = std::string>
Result<T> call(std::string_view name, api::Args args) {
  // callExport answers with a variant; std::get throws std::bad_variant_access when the export's
  // result kind is not T.
  auto answer = api::callExport(name, args);
  if (!answer) return std::unexpected(answer.error());
  return std::get<T>(std::move(*answer));
}

// Builds the std::string alternative of Arg in place from the view.
inline api::Arg text(std::string_view s) { return api::Arg(std::in_place_type<std::string>, s); }

// A failed call comes back as an empty string, so the error's kind and message are lost.
inline std::string request(std::string_view path, std::string_view json) {
  return call("request", {text(path), text(json)}).value_or("");
}
// Both close calls discard the result; T is std::monostate because these exports return nothing.
inline void closeRepository(std::string_view path) { (void)call<std::monostate>("closeRepository", {text(path)}); }
inline void closeAllRepositories() { (void)call<std::monostate>("closeAllRepositories", {}); }
inline std::string engineVersion() { return call("engineVersion", {}).value_or(""); }

inline Result<std::string> loadCommits(std::string_view path, std::string_view options) {
  return call("loadCommits", {text(path), text(options)});
}
inline Result<std::string> loadRefs(std::string_view path, std::string_view options) {
  return call("loadRefs", {text(path), text(options)});
}
inline Result<std::string> loadRepoInfo(std::string_view path, std::string_view options) {
  return call("loadRepoInfo", {text(path), text(options)});
}
// The flag goes in as a bool Arg, not as text.
inline Result<std::uint32_t> countUncommittedChanges(std::string_view path, bool includeUntracked) {
  return call<std::uint32_t>("countUncommittedChanges", {text(path), api::Arg(includeUntracked)});
}
inline Result<std::string> loadUncommittedDetails(std::string_view path) {
  return call("loadUncommittedDetails", {text(path)});
}
inline Result<std::string> loadStashes(std::string_view path) { return call("loadStashes", {text(path)}); }
inline Result<std::string> loadTagDetails(std::string_view path, std::string_view tag) {
  return call("loadTagDetails", {text(path), text(tag)});
}
// The answer may be absent, so T is an optional string.
inline Result<std::optional<std::string>> currentBranchName(std::string_view path) {
  return call<std::optional<std::string>>("currentBranchName", {text(path)});
}
inline Result<std::optional<std::string>> remoteUrl(std::string_view path, std::string_view remote) {
  return call<std::optional<std::string>>("remoteUrl", {text(path), text(remote)});
}
inline Result<std::string> loadConfig(std::string_view path) { return call("loadConfig", {text(path)}); }
// List results come back as a vector of strings.
inline Result<std::vector<std::string>> remoteNames(std::string_view path) {
  return call<std::vector<std::string>>("remoteNames", {text(path)});
}
inline Result<std::vector<std::string>> submodules(std::string_view path) {
  return call<std::vector<std::string>>("submodules", {text(path)});
}

}  // namespace engine::exported
