// Fixture repositories for engine tests, built with the git command line in
// temporary directories, with fixed identities and dates so hashes are stable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/repository.h"

namespace engine::testing {

// Command output without its trailing line ends and spaces.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

class TempRepo {
 public:
  // Creates an empty directory; `init` runs "git init -q -b main" in it.
  explicit TempRepo(bool init = true);
  ~TempRepo();
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string path() const { return dir_.string(); }

  // Runs a shell command in the directory (or `cwd` below it) with fixed
  // author, committer and dates; fails the test on a non-zero exit. Returns
  // standard output.
  std::string sh(std::string_view command);
  // Same, returning standard output without failing on exit status.
  std::string shAllowFail(std::string_view command);
  // Writes a file (creating directories) relative to the directory.
  void write(std::string_view relPath, std::string_view contents);
  // Commits everything with the given message at a fixed time offset
  // (seconds after 2020-01-01), returning the new commit id.
  std::string commit(std::string_view message, long long timeOffset = 0);
  // The entry opened freshly (not through the registry).
  EntryRef open();

 private:
  std::string environment() const;
  std::string run(std::string_view command, int& status);

  std::filesystem::path dir_;
  long long clock_ = 0;
};

}  // namespace engine::testing
