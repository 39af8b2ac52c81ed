/*
 * Builds throwaway git repositories for tests, each owned by one TempRepo in a randomly named
 * directory under the system temp path, which is deleted with everything in it when the object is
 * destroyed. Every shell command goes through run. Run changes into that directory and prefixes a
 * fixed environment of identities, default dates and configuration isolation, then hands the whole
 * line to popen. The sh variant also records a test failure on a non-zero exit status. Commit
 * advances a per-object counter so successive commits get distinct, predictable times, and open
 * hands the directory to the engine's repository opener.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace engine::testing {

namespace fs = std::filesystem;

namespace {

// Wraps the string in single quotes for the shell. Each embedded quote becomes '\'' (close the
// quote, write an escaped quote, reopen), so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Collects all of the command's standard output. Status receives pclose's raw wait status, so any
// non-zero value means a failed or abnormal exit. If popen itself fails, status is -1 and the
// output is empty.
std::string runCapture(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) { status = -1; return out; }
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  status = ::pclose(p);
  return out;
}

}  // namespace

TempRepo::TempRepo(bool init) {
  std::random_device rd;
  // Two random_device draws are joined so that concurrent tests are unlikely to pick the same
  // name. The throwing overload of create_directories is used, so a failure to create the
  // directory raises an exception.
  dir_ = fs::temp_directory_path() / ("engine-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir_);
  // Goes through sh, so a failed init is reported as a test failure rather than thrown.
  if (init) sh("git init -q -b main");
}

TempRepo::~TempRepo() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

// Fixed identities and dates; no system or user configuration leaks in.
std::string TempRepo::environment() const {
  // The ${VAR:-default} form falls back to the fixed date only when the inherited variable is
  // unset or empty. HOME and GIT_CONFIG_GLOBAL are redirected so that no user-level git
  // configuration is read.
  return "export GIT_AUTHOR_NAME='A U Thor' GIT_AUTHOR_EMAIL=author@example.com "
         "GIT_COMMITTER_NAME='C O Mitter' GIT_COMMITTER_EMAIL=committer@example.com "
         "GIT_AUTHOR_DATE=${GIT_AUTHOR_DATE:-'1577836800 +0000'} "
         "GIT_COMMITTER_DATE=${GIT_COMMITTER_DATE:-'1577836800 +0000'} "
         "GIT_CONFIG_NOSYSTEM=1 HOME=" + quote(dir_.string() + "/.home") +
         " GIT_CONFIG_GLOBAL=/dev/null; ";
}

std::string TempRepo::run(std::string_view command, int& status) {
  // Cd and the environment are prefixed to the whole line, so every part of a command joined with
  // && runs in the repository with the same settings.
  return runCapture("cd " + quote(dir_.string()) + " && " + environment() + std::string(command), status);
}

std::string TempRepo::shAllowFail(std::string_view command) {
  int status = 0;
  // Only standard error is discarded; the exit status is read but never checked.
  return run(std::string(command) + " 2>/dev/null", status);
}

std::string TempRepo::sh(std::string_view command) {
  int status = 0;
  std::string out = run(command, status);
  // EXPECT rather than ASSERT: the test goes on after a failing command, and its output is still
  // returned.
  EXPECT_EQ(status, 0) << "command failed: " << command << "\n" << out;
  return out;
}

void TempRepo::write(std::string_view relPath, std::string_view contents) {
  fs::path p = dir_ / fs::path(std::string(relPath));
  fs::create_directories(p.parent_path());
  // Binary mode with trunc writes the contents byte for byte and replaces any earlier file at that
  // path.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string TempRepo::commit(std::string_view message, long long timeOffset) {
  // A zero offset takes the next tick of clock_, one minute apart: the first commit gets
  // 1577836800 + 60 and the second 1577836800 + 120. A nonzero offset is used as given and leaves
  // clock_ unchanged.
  long long t = 1577836800 + (timeOffset ? timeOffset : ++clock_ * 60);
  std::string date = "'" + std::to_string(t) + " +0000'";
  // The per-command date assignments override the exported defaults for this one git commit.
  // Because of --allow-empty, a commit with no changes still succeeds.
  sh("git add -A && GIT_AUTHOR_DATE=" + date + " GIT_COMMITTER_DATE=" + date +
     " git commit -q --allow-empty -m " + quote(std::string(message)));
  return trimmed(sh("git rev-parse HEAD"));
}

EntryRef TempRepo::open() {
  auto entry = openRepositoryAt(dir_.string());
  EXPECT_TRUE(entry.has_value()) << (entry ? "" : entry.error().render());
  // If opening fails, the test is marked failed with the rendered error and a null EntryRef is
  // returned.
  return entry ? *entry : nullptr;
}

}  // namespace engine::testing
