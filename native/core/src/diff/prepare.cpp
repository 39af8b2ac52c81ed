#include "diff/prepare.h"

#include <algorithm>
#include <cctype>

#include "diff/files.h"

namespace engine {

namespace {

constexpr std::string_view kPrepareContext = "Could not prepare the diff";

std::optional<std::string> configString(git_config* cfg, const std::string& name) {
  git::Buf value;
  if (git_config_get_string_buf(&value.buf, cfg, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(value.view());
}

std::optional<bool> configBool(git_config* cfg, const std::string& name) {
  int value = 0;
  if (git_config_get_bool(&value, cfg, name.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return value != 0;
}

}  // namespace

Result<DiffPreparer> DiffPreparer::make(RepositoryView& view) {
  git_config* raw = nullptr;
  int rc = git_repository_config_snapshot(&raw, view.repo());
  if (rc < 0) return std::unexpected(gitError(kPrepareContext, rc));
  git::Config config(raw);
  diff::DiffAlgorithm algorithm = diff::DiffAlgorithm::Myers;
  if (auto name = configString(config.get(), "diff.algorithm")) {
    std::string lower = *name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto named = diff::algorithmNamed(lower);
    if (!named)
      return fail(ErrorKind::Git, std::string(kPrepareContext) + ": the engine does not implement the diff algorithm '" +
                                      *name + "'");
    algorithm = *named;
  }
  bool external = configString(config.get(), "diff.external").has_value();
  return DiffPreparer(view.repo(), std::move(config), algorithm, external);
}

Result<DiffPreparer::Driver> DiffPreparer::driverFor(std::string_view path) const {
  Driver driver;
  if (path.find('\0') != std::string_view::npos) return driver;
  const char* value = nullptr;
  int rc = git_attr_get(&value, repo_, GIT_ATTR_CHECK_FILE_THEN_INDEX, std::string(path).c_str(), "diff");
  if (rc < 0) return std::unexpected(gitError(kPrepareContext, rc));
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_FALSE:  // -diff, or the binary macro
      driver.binary = Binary::Yes;
      break;
    case GIT_ATTR_VALUE_TRUE:  // plain "diff" forces a text diff
      driver.binary = Binary::No;
      break;
    case GIT_ATTR_VALUE_STRING: {
      std::string name(value);
      if (auto binary = configBool(config_.get(), "diff." + name + ".binary"))
        driver.binary = *binary ? Binary::Yes : Binary::No;
      driver.external = configString(config_.get(), "diff." + name + ".command").has_value();
      break;
    }
    default:
      break;
  }
  return driver;
}

Result<PreparedDiff> DiffPreparer::prepare(std::string_view oldPath, const std::string_view* oldBytes,
                                           std::string_view newPath, const std::string_view* newBytes) const {
  PreparedDiff out;
  bool external = external_;
  // Both sides usually share a path: one attribute lookup (the costly part
  // of preparing) then serves both.
  std::optional<Driver> known;
  std::string_view knownPath;
  auto sideIsBinary = [&](std::string_view path, const std::string_view* bytes) -> Result<bool> {
    if (bytes == nullptr) return false;
    if (!known || knownPath != path) {
      auto driver = driverFor(path);
      if (!driver) return std::unexpected(driver.error());
      known = *driver;
      knownPath = path;
    }
    external = external || known->external;
    if (known->binary != Binary::Auto) return known->binary == Binary::Yes;
    return hasNulNearStart(*bytes);
  };
  auto oldBinary = sideIsBinary(oldPath, oldBytes);
  if (!oldBinary) return std::unexpected(oldBinary.error());
  auto newBinary = sideIsBinary(newPath, newBytes);
  if (!newBinary) return std::unexpected(newBinary.error());
  if (*oldBinary || *newBinary) {
    out.outcome = DiffOutcome::Binary;
  } else if (external) {
    out.outcome = DiffOutcome::External;
  } else {
    out.outcome = DiffOutcome::Internal;
    out.algorithm = algorithm_;
  }
  return out;
}

}  // namespace engine
