// How two sides of a file are to be compared: binary or text, and with
// which line diff. Decided from the paths' `diff` attributes, the diff
// configuration and a NUL among the first 8000 bytes, as git decides it.
// External diff commands and text conversion drivers are never run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errors.h"
#include "base/git.h"
#include "base/repository.h"
#include "diff/line_diff.h"

namespace engine {

enum class DiffOutcome { Binary, External, Internal };

struct PreparedDiff {
  DiffOutcome outcome = DiffOutcome::Internal;
  diff::DiffAlgorithm algorithm = diff::DiffAlgorithm::Myers;  // Myers unless Internal says otherwise
};

// The repository's diff configuration, read once per call.
class DiffPreparer {
 public:
  // Fails with "Could not prepare the diff" when the configuration cannot be
  // read or diff.algorithm names an algorithm the engine lacks.
  static Result<DiffPreparer> make(RepositoryView& view);

  // A null side is absent. Paths are looked up in the attribute files only.
  Result<PreparedDiff> prepare(std::string_view oldPath, const std::string_view* oldBytes, std::string_view newPath,
                               const std::string_view* newBytes) const;

 private:
  DiffPreparer(git_repository* repo, git::Config config, diff::DiffAlgorithm algorithm, bool external)
      : repo_(repo), config_(std::move(config)), algorithm_(algorithm), external_(external) {}

  enum class Binary { Auto, Yes, No };
  struct Driver {
    Binary binary = Binary::Auto;
    bool external = false;
  };
  Result<Driver> driverFor(std::string_view path) const;

  // Asking libgit2 for a path's attributes costs several file system checks
  // per call; most repositories have no attribute file at all, so the
  // sources are checked once per call (and per directory) and the lookup is
  // made only where one could apply.
  bool mayHaveAttributes(std::string_view path) const;
  bool directoryHasAttributes(const std::string& dir) const;

  git_repository* repo_;
  git::Config config_;
  diff::DiffAlgorithm algorithm_;
  bool external_;
  bool globalAttributes_ = true;  // a system, global or info/attributes file, or unknown
  mutable git::Index index_;      // for .gitattributes files only in the index, read when first needed
  mutable bool indexRead_ = false;
  std::string workdir_;           // empty for a bare repository
  mutable std::unordered_map<std::string, bool> directories_;
};

}  // namespace engine
