// The registry: path keys, the checks made at opening, views and races.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fixture.h"
#include "base/repository.h"
#include "refs/replace.h"

using namespace engine;
using engine::testing::TempRepo;
namespace fs = std::filesystem;

// Each case pairs two spellings of a path with whether normalisePathKey should give them one key.
// Trailing and doubled slashes and inner "." components are dropped, but a leading "." is kept, so
// "./repo" differs from "repo". ".." is not resolved against its parent, and case matters.
TEST(PathKeys, CompareByComponents) {
  struct Case { const char* a; const char* b; bool same; };
  const Case cases[] = {
      {"/r/repo", "/r/repo/", true},
      {"/r/repo", "/r//repo", true},
      {"/r/repo", "/r/./repo/.", true},
      {"./repo", "./repo/", true},
      {"./repo", "repo", false},  // "." as the first component counts
      {"/r/repo", "/r/repo/sub/..", false},
      {"/r/repo", "/R/repo", false},
      {"/", "//", true},
  };
  // The keys are compared with each other rather than with fixed strings, so the test holds
  // whatever exact form normalisePathKey produces.
  for (const auto& c : cases)
    EXPECT_EQ(normalisePathKey(c.a) == normalisePathKey(c.b), c.same) << c.a << " vs " << c.b;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RepositoryRegistry::instance().closeAll(); }
  void TearDown() override { RepositoryRegistry::instance().closeAll(); }
  RepositoryRegistry& registry() { return RepositoryRegistry::instance(); }
};

// Entries are keyed by the path as passed, normalised only lexically. Opening a subdirectory
// yields the repository's root but a separate entry, while spellings that differ only in slashes
// share one entry.
TEST_F(Registry, KeysAreThePathsAsPassed) {
  TempRepo repo;
  repo.write("sub/f.txt", "x");
  repo.commit("one");
  auto sub = registry().getOrOpen(repo.path() + "/sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->root(), repo.dir());
  EXPECT_EQ(registry().count(), 1u);
  ASSERT_TRUE(registry().getOrOpen(repo.path()));
  EXPECT_EQ(registry().count(), 2u);
  ASSERT_TRUE(registry().getOrOpen(repo.path() + "/"));
  EXPECT_EQ(registry().count(), 2u);

  // The ".." stays in the key, so "sub/.." names neither open entry and the count stays 2.
  registry().close(repo.path() + "/sub/..");
  EXPECT_EQ(registry().count(), 2u);
  // "//" normalises to the same key as repo.path(), so this closes the root's entry and leaves the
  // subdirectory's.
  registry().close(repo.path() + "//");
  EXPECT_EQ(registry().count(), 1u);
  registry().close("/never/opened");
  registry().closeAll();
  EXPECT_EQ(registry().count(), 0u);
}

// A failed open must leave no entry, so that once the directory becomes a repository the next call
// opens it rather than repeating the error.
TEST_F(Registry, FailuresAreNotCached) {
  TempRepo dir(false);
  auto missing = registry().getOrOpen(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotARepository);
  // rfind with a start of 0 returns 0 only when the message begins with the path followed by ": ".
  EXPECT_EQ(missing.error().message.rfind(dir.path() + ": ", 0), 0u) << missing.error().message;
  EXPECT_EQ(registry().count(), 0u);
  dir.sh("git init -q");
  EXPECT_TRUE(registry().getOrOpen(dir.path()));
  EXPECT_EQ(registry().count(), 1u);
}

// For a bare repository, rootText is the git directory itself rather than a work tree above it.
TEST_F(Registry, BareRepositoryRootIsItsGitDir) {
  TempRepo dir(false);
  dir.sh("git init -q --bare b.git");
  auto entry = openRepositoryAt(dir.path() + "/b.git");
  ASSERT_TRUE(entry);
  EXPECT_TRUE((*entry)->bare());
  EXPECT_EQ((*entry)->rootText(), dir.path() + "/b.git");
}

// Both layouts, refs/heads as a plain file or a reftable/tables.list, are refused as Unsupported
// with an exact message naming the git directory, and nothing is registered.
TEST_F(Registry, ReftableLayoutsAreRefused) {
  struct Case { const char* what; const char* setup; };
  const Case cases[] = {
      {"refs/heads is a file", "rm -rf .git/refs/heads && touch .git/refs/heads"},
      {"reftable/tables.list", "mkdir -p .git/reftable && touch .git/reftable/tables.list"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit("one");
    repo.sh(c.setup);
    auto entry = registry().getOrOpen(repo.path());
    ASSERT_FALSE(entry) << c.what;
    EXPECT_EQ(entry.error().kind, ErrorKind::Unsupported) << c.what;
    EXPECT_EQ(entry.error().message,
              repo.path() + "/.git stores its refs in the reftable format, which this engine cannot read");
    EXPECT_EQ(registry().count(), 0u);
  }
}

// A linked worktree's own git dir lives under the main .git/worktrees. The reftable check follows
// its common directory, yet the refusal message names the worktree's git dir.
TEST_F(Registry, LinkedWorktreeChecksItsCommonDirectory) {
  TempRepo repo;
  repo.commit("one");
  repo.sh("git worktree add -q ../" + repo.dir().filename().string() + "-wt -b wt");
  std::string wt = repo.path() + "-wt";
  std::string wtGitDir = repo.path() + "/.git/worktrees/" + repo.dir().filename().string() + "-wt";
  auto fine = openRepositoryAt(wt);
  ASSERT_TRUE(fine) << fine.error().render();
  EXPECT_EQ((*fine)->rootText(), wt);
  EXPECT_EQ((*fine)->gitDir(), fs::path(wtGitDir));

  repo.sh("mkdir -p .git/reftable && touch .git/reftable/tables.list");
  auto refused = openRepositoryAt(wt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Unsupported);
  EXPECT_EQ(refused.error().message,
            wtGitDir + " stores its refs in the reftable format, which this engine cannot read");

  // A commondir of whitespace only names no common directory.
  repo.sh("printf ' \\n\\t' > '" + wtGitDir + "/commondir'");
  // libgit2 may or may not open it then; it must not be refused as reftable.
  auto entry = openRepositoryAt(wt);
  // Opening may succeed or fail here; the only outcome ruled out is an Unsupported error.
  if (!entry) {
    EXPECT_NE(entry.error().kind, ErrorKind::Unsupported) << entry.error().render();
  }
  // The worktree was created beside repo.dir(), not inside it.
  fs::remove_all(wt);
}

// Eight threads open the same path at once and count() must still be 1. At least one thread's
// result must equal the entry returned later, so only one of the racing opens is kept.
TEST_F(Registry, ConcurrentFirstOpensKeepOneEntry) {
  TempRepo repo;
  repo.commit("one");
  std::vector<std::thread> threads;
  std::vector<EntryRef> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto e = registry().getOrOpen(repo.path());
      if (e) got[i] = *e;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(registry().count(), 1u);
  auto kept = registry().getOrOpen(repo.path());
  ASSERT_TRUE(kept);
  int sameAsKept = 0;
  // The bool comparison adds 0 or 1.
  for (auto& g : got) sameAsKept += g == *kept;
  EXPECT_GE(sameAsKept, 1);
}

// A view taken before the entry is released and the registry is cleared must still reach the
// repository: HEAD still resolves through view->repo() to the commit made above.
TEST_F(Registry, ClosingKeepsRunningViewsUsable) {
  TempRepo repo;
  std::string head = repo.commit("one");
  auto entry = registry().getOrOpen(repo.path());
  ASSERT_TRUE(entry);
  auto view = repositoryView(*entry);
  ASSERT_TRUE(view);
  // Releases the test's own reference to the entry before closing, leaving the view as the only
  // holder shown here.
  entry->reset();
  registry().closeAll();
  git_oid oid;
  ASSERT_EQ(git_reference_name_to_id(&oid, view->repo(), "HEAD"), 0);
  EXPECT_EQ(git::oidHex(oid), head);
}

// The first check uses a repository opened before the replacement. A fresh open is checked after
// git replace creates a ref under refs/replace.
TEST_F(Registry, ReplaceRefsAreDetected) {
  TempRepo repo;
  std::string a = repo.commit("one");
  std::string b = repo.commit("two");
  auto before = repo.open();
  EXPECT_FALSE(hasReplaceRefs(before));
  repo.sh("git replace " + b + " " + a);
  EXPECT_TRUE(hasReplaceRefs(repo.open()));
}
