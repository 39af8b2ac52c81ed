// The reference store snapshot, compared with git for-each-ref on stores in
// the states that trip up a hand-written reader.
#include <gtest/gtest.h>

#include <sstream>

#include "fixture.h"
#include "refs_fixture.h"
#include "refs/refdb.h"
#include "refs/refs.h"
#include "refs/replace.h"

using namespace engine;
using engine::testing::TempRepo;

namespace {

using Pairs = engine::testing::RefPairs;
using engine::testing::gitForEachRef;

// Pairs each reference with the id it finally resolves to, in the snapshot's order. Any reference
// for which resolve() returns null is left out.
Pairs snapshotRefs(const EntryRef& entry, bool kept = false) {
  auto view = repositoryView(entry);
  EXPECT_TRUE(view.has_value());
  Pairs out;
  auto collect = [&](const RefSnapshot& snapshot) {
    for (const StoredRef& ref : snapshot.all()) {
      const StoredRef* direct = snapshot.resolve(ref);
      if (direct != nullptr) out.emplace_back(git::oidHex(direct->target), std::string(ref.name));
    }
  };
  // With kept set, the snapshot is read through the view and reached by a double dereference;
  // otherwise a fresh one is read from view->repo(). KeptPackedRefsFollowTheFile checks that the
  // two agree.
  if (kept) {
    auto snapshot = RefSnapshot::read(*view);
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().render());
    if (snapshot) collect(**snapshot);
  } else {
    auto snapshot = RefSnapshot::read(view->repo());
    EXPECT_TRUE(snapshot.has_value()) << (snapshot ? "" : snapshot.error().render());
    if (snapshot) collect(*snapshot);
  }
  return out;
}

}  // namespace

// Each case starts from packed branches and tags plus loose ones, then puts
// the store into one awkward state.
TEST(RefSnapshot, MatchesGitForEachRef) {
  struct Case {
    const char* name;
    const char* setup;  // $C1 and $C2 are the two commits
  };
  // Other states: symbolic references that are empty, chained, dangling or oddly spaced; no
  // packed-refs file; a header-less file; 700 loose refs; upper-case ids; trailing text. One setup
  // uses ";" and discards stderr, because packed-a/x/y cannot be created while packed-a exists,
  // and the commands after it must still run.
  const Case cases[] = {
      {"loose overrides packed", "git update-ref refs/heads/packed-a $C1"},
      {"broken loose file hides its packed entry and lists nothing",
       "printf 'not an id\\n' > .git/refs/heads/packed-a && printf 'ref:\\n' > .git/refs/heads/empty-symref && "
       "printf '0000000000000000000000000000000000000000\\n' > .git/refs/heads/null-id && "
       "printf '%s-trailing\\n' $C1 > .git/refs/heads/glued && : > .git/refs/heads/empty"},
      {"lock files and hidden files are not references",
       "echo $C1 > .git/refs/heads/held.lock && echo $C1 > .git/refs/heads/.hidden && "
       "mkdir -p .git/refs/heads/.dir && echo $C1 > .git/refs/heads/.dir/x && "
       "mkdir -p .git/refs/heads/d.lock && echo $C1 > .git/refs/heads/d.lock/y"},
      {"names git refuses are left out",
       "echo $C1 > '.git/refs/heads/two..dots' && echo $C1 > '.git/refs/heads/at@{brace' && "
       "echo $C1 > '.git/refs/heads/ends.' && echo $C1 > '.git/refs/heads/sp ace'"},
      {"packed line deleted while the loose file stays",
       "git branch kept-loose $C1 && git pack-refs --all --no-prune && "
       "sed -i '/refs\\/heads\\/kept-loose$/d' .git/packed-refs"},
      {"nested directories and names that sort between packed ones",
       "git update-ref refs/heads/a/b/c/d $C1 && git update-ref refs/heads/packed-a/x/y $C2 2>/dev/null; "
       "git update-ref refs/heads/packed-a- $C1 && git update-ref refs/heads/packed-a0 $C2 && "
       "git update-ref refs/custom/deep/name $C1"},
      {"symbolic references: chains, dangling ones, tolerant spacing",
       "git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main && "
       "git symbolic-ref refs/heads/chain1 refs/remotes/origin/HEAD && "
       "git symbolic-ref refs/heads/dangling refs/heads/nowhere && "
       "printf 'ref:   refs/heads/main  \\n' > .git/refs/heads/spaced"},
      {"no packed-refs file at all", "git update-ref -d refs/heads/packed-a && rm -f .git/packed-refs"},
      {"packed-refs without a header", "sed -i '/^#/d' .git/packed-refs"},
      {"a store large enough to be read by two threads",
       "for i in $(seq 700); do echo \"create refs/heads/many/b$i $C1\"; done | git update-ref --stdin && "
       "printf 'ref: refs/heads/many/b7\\n' > .git/refs/heads/many/b650 && echo junk > .git/refs/heads/many/b690 && "
       "echo $C2 > .git/refs/heads/many/b3"},
      {"upper-case ids and trailing data after the id",
       "echo $C1 | tr a-f A-F > .git/refs/heads/upper && printf '%s extra\\n' $C2 > .git/refs/heads/extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    std::string c1 = repo.commit("one", 0);
    std::string c2 = repo.commit("two", 10);
    // pack-refs --all packs packed-a, packed-b, both tags and origin/main; loose-z and loose-tag
    // are made after it and stay loose.
    repo.sh("git branch packed-a " + c2 + " && git branch packed-b " + c1 + " && git tag -a -m m ann " + c1 +
            " && git tag light " + c2 + " && git update-ref refs/remotes/origin/main " + c1 +
            " && git pack-refs --all && git branch loose-z " + c1 + " && git tag loose-tag " + c2);
    // C1 and C2 are assigned in the same shell command as the setup, so it can use $C1 and $C2.
    repo.sh("C1=" + c1 + " C2=" + c2 + "; " + c.setup);
    // The snapshot must equal git's listing in both content and order.
    EXPECT_EQ(snapshotRefs(repo.open()), gitForEachRef(repo));
  }
}

// packed-refs records the peeled ids; the listing takes them, also for a
// tag whose loose file overrides a packed one (then the object is read).
TEST(RefSnapshot, PeeledIdsFromPackedRefs) {
  // ann and moved are annotated tags packed together with their peeled ids. moved is then
  // re-tagged as a loose ref pointing at c2, which overrides its packed entry.
  TempRepo repo;
  std::string c1 = repo.commit("one", 0);
  std::string c2 = repo.commit("two", 10);
  repo.sh("git tag -a -m m ann " + c1 + " && git tag -a -m m moved " + c1 + " && git tag light " + c2 +
          " && git pack-refs --all && git tag -f -a -m m2 moved " + c2 + " >/dev/null");
  auto view = repositoryView(repo.open());
  auto snapshot = RefSnapshot::read(view->repo());
  ASSERT_TRUE(snapshot.has_value());
  const StoredRef* ann = snapshot->find("refs/tags/ann");
  ASSERT_NE(ann, nullptr);
  // packed-refs recorded ann's peeled id, which is c1. light is NotATag. moved's loose override
  // has no recorded peel, so it is Unknown.
  EXPECT_EQ(ann->peel, StoredRef::Peel::Recorded);
  EXPECT_EQ(git::oidHex(ann->peeled), c1);
  EXPECT_EQ(snapshot->find("refs/tags/light")->peel, StoredRef::Peel::NotATag);
  EXPECT_EQ(snapshot->find("refs/tags/moved")->peel, StoredRef::Peel::Unknown);

  // Each annotated tag appears twice: once with the tag object's id and annotated false, and once
  // with the commit it peels to and annotated true. The lightweight tag appears once.
  auto listing = listReferences(*view, {});
  ASSERT_TRUE(listing.has_value());
  std::vector<std::tuple<std::string, std::string, bool>> tags;
  for (const auto& t : listing->refData.tags) tags.emplace_back(t.hash, t.name, t.annotated);
  // substr(0, 40) keeps the 40-character id and drops the newline after it.
  std::string annId = repo.sh("git rev-parse refs/tags/ann").substr(0, 40);
  std::string movedId = repo.sh("git rev-parse refs/tags/moved").substr(0, 40);
  EXPECT_EQ(tags, (std::vector<std::tuple<std::string, std::string, bool>>{
                      {annId, "ann", false}, {c1, "ann", true}, {c2, "light", false}, {movedId, "moved", false},
                      {c2, "moved", true}}));
}

// A linked worktree lists the shared references of the common directory and
// its own per-worktree ones, not those of the main worktree.
TEST(RefSnapshot, LinkedWorktree) {
  // The main worktree sets refs/worktree/main-only and refs/bisect/bad, which are per-worktree;
  // the linked one sets its own two such refs plus a shared branch.
  TempRepo repo;
  std::string c1 = repo.commit("one", 0);
  std::string c2 = repo.commit("two", 10);
  repo.sh("git branch packed " + c1 + " && git pack-refs --all && git worktree add -q -b linked linked " + c1);
  repo.sh("git update-ref refs/worktree/main-only " + c1 + " && git update-ref refs/bisect/bad " + c2);
  repo.sh("cd linked && git update-ref refs/worktree/mine " + c2 + " && git update-ref refs/bisect/good " + c1 +
          " && git update-ref refs/heads/shared " + c2);
  auto linked = openRepositoryAt((repo.dir() / "linked").string());
  ASSERT_TRUE(linked.has_value());
  Pairs fromLinked = snapshotRefs(*linked);
  EXPECT_EQ(fromLinked, gitForEachRef(repo, "linked"));
  EXPECT_EQ(snapshotRefs(repo.open()), gitForEachRef(repo));
  // The worktree's own HEAD, through the listing.
  auto view = repositoryView(*linked);
  auto listing = listReferences(*view, {});
  ASSERT_TRUE(listing.has_value());
  // The linked worktree's HEAD is branch linked at c1.
  EXPECT_EQ(listing->refData.head, c1);
  EXPECT_EQ(listing->branchHead, "linked");
}

// The replace check finds packed and loose replace references, and also a
// broken loose one; it finds nothing in names that merely contain the prefix.
TEST(RefSnapshot, ReplaceReferencesDetected) {
  struct Case {
    const char* setup;
    bool expected;
  };
  // A ref whose name merely contains refs/replace/ inside refs/heads, and refs/notreplace, do not
  // count. A loose replace file holding junk does count, and a .lock file does not.
  const Case cases[] = {
      {"true", false},
      {"git update-ref refs/heads/refs/replace/x $C1 && git update-ref refs/notreplace/y $C1 && git pack-refs --all",
       false},
      {"git replace $C2 $C1", true},
      {"git replace $C2 $C1 && git pack-refs --all", true},
      {"mkdir -p .git/refs/replace && echo junk > .git/refs/replace/broken", true},
      {"mkdir -p .git/refs/replace && echo $C1 > .git/refs/replace/x.lock", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    TempRepo repo;
    std::string c1 = repo.commit("one", 0);
    std::string c2 = repo.commit("two", 10);
    repo.sh("C1=" + c1 + " C2=" + c2 + "; " + c.setup);
    EXPECT_EQ(hasReplaceRefs(repo.open()), c.expected);
  }
}

TEST(RefSnapshot, RefNameRules) {
  // Accepted names include non-ASCII UTF-8 bytes, "@" not followed by "{", a component starting
  // with "-", and braces.
  for (const char* good : {"refs/heads/main", "HEAD", "refs/heads/a.b", "refs/heads/caf\xc3\xa9", "refs/heads/a@b",
                           "refs/heads/-x", "refs/heads/x{y}"})
    EXPECT_TRUE(isValidRefName(good)) << good;
  // Refused: the empty name, a lone "@", a trailing, doubled or leading slash, a component
  // starting with "." or ending in ".lock" or ".", "..", "@{", a space, DEL, a tab, and each of ~
  // ^ : ? * [ \.
  for (const char* bad : {"", "@", "refs/heads/", "refs//heads", "refs/heads/.x", "refs/heads/x.lock",
                          "refs/heads/a..b", "refs/heads/a@{b", "refs/heads/x.", "refs/heads/a b", "refs/heads/a~",
                          "refs/heads/a^", "refs/heads/a:b", "refs/heads/a?", "refs/heads/a*", "refs/heads/a[",
                          "refs/heads/a\\b", "refs/heads/a\x7f", "refs/heads/a\tb", "/refs/heads/x"})
    EXPECT_FALSE(isValidRefName(bad)) << bad;
}

// One entry stays open across every edit below, and its kept snapshot must match both git and a
// fresh read after each one.
TEST(RefSnapshot, KeptPackedRefsFollowTheFile) {
  TempRepo repo;
  repo.write("a", "a");
  repo.commit("one");
  repo.sh("for i in 1 2 3 4 5; do git branch b$i; git tag t$i; done && git pack-refs --all");
  EntryRef entry = repo.open();
  EXPECT_EQ(snapshotRefs(entry, true), gitForEachRef(repo));
  EXPECT_EQ(snapshotRefs(entry, true), gitForEachRef(repo)) << "from the kept copy";
  // The edits replace packed-refs by rename, rewrite it without an entry, edit it in place at the
  // same inode with a new size, and remove it.
  const char* edits[] = {
      "git branch b6 && git pack-refs --all",      // rewritten by rename
      "git branch -D b2",                          // packed-refs rewritten without b2
      "git tag -d t1 && git branch b7 && git pack-refs --all",
      // Edited in place: same inode, another size.
      "sed -n '/refs\\/tags\\/t3$/!p' .git/packed-refs > x && cat x > .git/packed-refs && rm x",
      "rm .git/packed-refs",
  };
  for (const char* edit : edits) {
    repo.sh(edit);
    EXPECT_EQ(snapshotRefs(entry, true), gitForEachRef(repo)) << edit;
    EXPECT_EQ(snapshotRefs(entry, true), snapshotRefs(entry, false)) << edit;
  }
}
