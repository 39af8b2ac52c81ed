// An open repository keeps its reference snapshot and the listings built
// from it between calls. These tests change the store in every way Git and
// people do while the repository stays open, and compare each answer with
// the git command line: a kept answer that missed a change fails them.
#include <gtest/gtest.h>

#include <sstream>

#include "commit_rows.h"
#include "fixture.h"
#include "refs_fixture.h"
#include "proc_self.h"
#include "history/graph.h"
#include "log_fixture.h"
#include "refs/refdb.h"
#include "refs/refs.h"

using namespace engine;
using engine::testing::TempRepo;
using engine::testing::commitAt;
using engine::testing::lines;
using engine::testing::trimmed;
using engine::testing::expectFlatOver;

namespace {

using Pairs = engine::testing::RefPairs;
using engine::testing::gitForEachRef;

Pairs keptSnapshotRefs(RepositoryView& view) {
  auto snapshot = RefSnapshot::read(view);
  EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().render());
  Pairs out;
  if (!snapshot) return out;
  for (const StoredRef& ref : (*snapshot)->all())
    if (const StoredRef* direct = (*snapshot)->resolve(ref)) out.emplace_back(git::oidHex(direct->target), std::string(ref.name));
  return out;
}

LogOptions graphOptions() {
  LogOptions o;
  o.maxCommits = 500;
  o.showTags = true;
  o.showCommitsOnlyReferencedByTags = true;
  o.showRemoteBranches = true;
  o.remotes = {"origin"};
  return o;
}

// Everything one round compares: the store, the listing's HEAD and current
// branch, its branch and tag names, and the graph's commits in order.
void expectMatchesGit(TempRepo& repo, const EntryRef& entry, const std::string& what) {
  SCOPED_TRACE(what);
  auto view = repositoryView(entry);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(keptSnapshotRefs(*view), gitForEachRef(repo));

  auto listing = listReferences(*view, {});
  ASSERT_TRUE(listing.has_value()) << listing.error().render();
  EXPECT_EQ(listing->refData.head, trimmed(repo.sh("git rev-parse HEAD^{commit}")));
  std::string branch = trimmed(repo.shAllowFail("git symbolic-ref -q --short HEAD"));
  EXPECT_EQ(listing->branchHead.value_or(""), branch);
  std::vector<std::string> heads;
  for (const auto& h : listing->refData.heads) heads.push_back(h.hash + " " + h.name);
  EXPECT_EQ(heads, lines(repo.sh("git for-each-ref --format='%(objectname) %(refname:lstrip=2)' refs/heads")));
  std::vector<std::string> tags(listing->tagNames);
  EXPECT_EQ(tags, lines(repo.sh("git for-each-ref --format='%(refname:lstrip=2)' refs/tags")));

  auto graph = loadGraph(*view, graphOptions());
  ASSERT_TRUE(graph.has_value()) << graph.error().render();
  std::vector<std::string> hashes;
  for (const auto& c : graph->commits) hashes.push_back(engine::testing::hexOf(c.hash));
  EXPECT_EQ(hashes, lines(repo.sh("git log --date-order --format=%H --branches --tags --remotes HEAD")));
  EXPECT_EQ(graph->head, listing->refData.head);
}

// Commits C1..C4 at distinct times, packed and loose branches and tags, a
// remote with a symbolic HEAD and a nested namespace.
void buildStore(TempRepo& repo) {
  for (int i = 1; i <= 4; ++i) {
    repo.write("f", std::to_string(i));
    commitAt(repo, "c" + std::to_string(i), 1000 + 100 * i);
  }
  repo.sh("git checkout -q -b side HEAD~2 && echo s > s && git add s && "
          "GIT_COMMITTER_DATE='@1250 +0000' git commit -q -m side && git checkout -q main");
  repo.sh("git branch packed-a HEAD~1 && git branch packed-b HEAD~3 && git tag -a -m m ann HEAD~2 && "
          "git update-ref refs/remotes/origin/main HEAD~1 && git update-ref refs/remotes/origin/other HEAD~3 && "
          "git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main && git pack-refs --all && "
          "git branch loose-z HEAD~2 && git tag light HEAD~3 && git update-ref refs/heads/nest/ed/one HEAD~1");
}

}  // namespace

TEST(KeptReferences, EveryChangeBetweenCallsIsSeen) {
  TempRepo repo;
  buildStore(repo);
  EntryRef entry = repo.open();
  expectMatchesGit(repo, entry, "first read");
  // The store is kept: a second call with nothing changed reads nothing.
  const std::uint64_t reads = fullReferenceReads(*entry);
  expectMatchesGit(repo, entry, "unchanged");
  ASSERT_EQ(fullReferenceReads(*entry), reads) << "the snapshot was not kept, so this test would prove nothing";

  // $C1..$C4 are main~3..main at the start; $S is the side branch.
  const std::string vars = "C1=$(git rev-parse main~3) C2=$(git rev-parse main~2) C3=$(git rev-parse main~1) "
                           "C4=$(git rev-parse main) S=$(git rev-parse side); ";
  const char* edits[] = {
      "git branch new1 $C1",                              // created (lock + rename)
      "git update-ref refs/heads/new1 $S",                // updated by git
      "git update-ref refs/heads/packed-a $C1",           // a loose file over a packed one
      "git branch -D new1 >/dev/null",                    // a loose one deleted
      "git branch -D packed-b >/dev/null",                // a packed one deleted: packed-refs rewritten
      "git update-ref refs/heads/deep/er/name $S",        // new nested directories
      "git update-ref refs/custom/x $C2",                 // a new namespace under refs/
      "git pack-refs --all",                              // loose files folded into packed-refs
      "git update-ref refs/heads/packed-a $C4",           // and overridden again
      "git symbolic-ref HEAD refs/heads/side",            // HEAD switched
      "git checkout -q -f --detach $C2",                  // HEAD detached
      "git checkout -q -f main",                          // and back
      "git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/other",  // a symbolic ref retargeted
      "git tag -a -m m2 ann2 $S && git tag -d light >/dev/null",
      "git update-ref -d refs/heads/deep/er/name",        // its directories go with it
      "git update-ref refs/heads/dir/sub/x $C1",
      "rm -rf .git/refs/heads/dir .git/logs/refs/heads/dir && git branch dir $C3",  // a directory replaced by a file
      // Same size, same modification time, same inode: only the contents
      // differ. No identity check can see this; the watch does.
      "printf '%s\\n' $C1 > .git/refs/heads/same && touch -d @1600000000 .git/refs/heads/same",
      "printf '%s\\n' $C3 > .git/refs/heads/same && touch -d @1600000000 .git/refs/heads/same",
      // A file with a second name, edited in place through that name.
      "git branch linked $C1 && ln .git/refs/heads/linked .git/linked-copy",
      "printf '%s\\n' $C4 > .git/linked-copy",
      "printf '%s\\n' $C2 > .git/refs/heads/hand-written",  // written by hand, no lock
      "mv .git/refs/heads/hand-written .git/refs/heads/renamed",  // renamed within the store
      "git pack-refs --all --prune && git branch after-pack $C3",
  };
  for (const char* edit : edits) {
    repo.sh(vars + edit);
    expectMatchesGit(repo, entry, edit);
    const std::uint64_t after = fullReferenceReads(*entry);
    expectMatchesGit(repo, entry, std::string(edit) + " (again)");
    EXPECT_EQ(fullReferenceReads(*entry), after) << edit << ": not kept afterwards";
  }
}

// Each full read sets up a fresh watch and closes the old one: descriptors
// and memory stay flat however often the store changes.
TEST(KeptReferences, DescriptorsAndMemoryStayFlat) {
  TempRepo repo;
  buildStore(repo);
  EntryRef entry = repo.open();
  auto call = [&](int round) {
    auto view = repositoryView(entry);
    ASSERT_TRUE(view.has_value());
    if (round % 2 == 0) repo.sh("git update-ref refs/heads/moving/b" + std::to_string(round % 7) + " HEAD~" +
                                std::to_string(round % 3));
    auto listing = listReferences(*view, {});
    ASSERT_TRUE(listing.has_value());
    auto graph = loadGraph(*view, graphOptions());
    ASSERT_TRUE(graph.has_value());
  };
  expectFlatOver(40, 200, call);
}

// The graph's tips are kept only when every one resolved: a branch whose
// commit is missing is left out, and shows up once the object arrives
// although the store did not change.
TEST(KeptReferences, TipsWithAMissingObjectAreNotKept) {
  TempRepo repo;
  buildStore(repo);
  repo.write("g", "ghost");
  repo.sh("git add g && git commit -q -m ghost && git branch ghost && git reset -q --hard HEAD~1");
  const std::string ghost = trimmed(repo.sh("git rev-parse ghost"));
  const std::string object = ".git/objects/" + ghost.substr(0, 2) + "/" + ghost.substr(2);
  repo.sh("mv " + object + " .git/ghost-object");
  EntryRef entry = repo.open();
  auto hashes = [&] {
    auto view = repositoryView(entry);
    EXPECT_TRUE(view.has_value());
    std::vector<std::string> out;
    if (!view) return out;
    auto graph = loadGraph(*view, graphOptions());
    EXPECT_TRUE(graph.has_value());
    if (graph)
      for (const auto& c : graph->commits) out.push_back(engine::testing::hexOf(c.hash));
    return out;
  };
  auto without = hashes();
  EXPECT_EQ(std::count(without.begin(), without.end(), ghost), 0);
  EXPECT_EQ(hashes(), without);
  repo.sh("mv .git/ghost-object " + object);
  EXPECT_EQ(hashes(), lines(repo.sh("git log --date-order --format=%H --branches --tags --remotes HEAD")));
  EXPECT_EQ(hashes().front(), ghost);
}

// A linked worktree keeps its own references under its git directory, where
// the per-worktree directories usually do not exist yet: their creation must
// be seen too.
TEST(KeptReferences, LinkedWorktreeSeesItsOwnNewReferences) {
  TempRepo repo;
  buildStore(repo);
  repo.sh("git worktree add -q -b linked linked HEAD~1");
  auto linked = openRepositoryAt((repo.dir() / "linked").string());
  ASSERT_TRUE(linked.has_value());
  auto refs = [&] {
    auto view = repositoryView(*linked);
    EXPECT_TRUE(view.has_value());
    return view ? keptSnapshotRefs(*view) : Pairs{};
  };
  auto gitRefs = [&] { return gitForEachRef(repo, "linked"); };
  EXPECT_EQ(refs(), gitRefs());
  const char* edits[] = {
      "cd linked && git update-ref refs/bisect/bad HEAD",          // its refs/ comes into being
      "cd linked && git update-ref refs/bisect/good HEAD~1",
      "cd linked && git update-ref refs/worktree/mine HEAD~2",
      "git update-ref refs/worktree/main-only HEAD",              // the main worktree's own: not listed
      "cd linked && git update-ref refs/heads/shared HEAD~2",     // shared, in the common directory
      "cd linked && git update-ref -d refs/bisect/bad",
  };
  for (const char* edit : edits) {
    repo.sh(edit);
    EXPECT_EQ(refs(), gitRefs()) << edit;
    const std::uint64_t reads = fullReferenceReads(**linked);
    EXPECT_EQ(refs(), gitRefs()) << edit << " (again)";
    EXPECT_EQ(fullReferenceReads(**linked), reads) << edit << ": not kept afterwards";
  }
}
