// The commit walk, checked against git log on the same fixtures wherever git
// answers the same question, and on small in-memory cases where it does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "log_fixture.h"
#include "history/log_order.h"
#include "history/log_filters.h"

using namespace engine;
using namespace engine::testing;

namespace {

// A history with the shapes that trouble orderings: a merge, two commits
// with the same committer time on different branches, a child older than
// its parent (clock skew), an unrelated second root merged in, a commit with
// its parent's time, and authors whose names differ only in case or suffix.
// Author times are distinct so that author-date order has no ties.
struct History {
  TempRepo repo;
  std::string a, b, c, d, e, m, r1, r2, m2, f;

  History() {
    repo.write("src/a.txt", "1\n");
    a = commitAt(repo, "A root", 1000, 1001, "John Smith");
    repo.sh("git branch feature");
    repo.write("src/a.txt", "2\n");
    b = commitAt(repo, "B change src", 2000, 2002, "Jane Smithers");
    repo.write("doc/x.txt", "x\n");
    c = commitAt(repo, "C docs only", 3000, 3003, "\xC3\x89mile SMITH");
    repo.sh("git checkout -q feature");
    repo.write("src/b.txt", "b\n");
    d = commitAt(repo, "D same time as C", 3000, 3004, "John Smith");
    repo.write("doc/y.txt", "y\n");
    e = commitAt(repo, "E older than its parent", 2500, 2505, "Smithy");
    repo.sh("git checkout -q main");
    m = mergeAt(repo, "feature", "M merge feature", 4000);
    repo.sh("git checkout -q --orphan other && git rm -rq --cached . && git clean -fdq");
    repo.write("other.txt", "o\n");
    r1 = commitAt(repo, "R1 second root", 1500, 1506, "Other Person");
    repo.write("other.txt", "o2\n");
    r2 = commitAt(repo, "R2", 3500, 3507, "Other Person");
    repo.sh("git checkout -q -f main");
    m2 = mergeAt(repo, "other", "M2 merge unrelated", 5000, "--allow-unrelated-histories");
    repo.write("src/a.txt", "3\n");
    f = commitAt(repo, "F same time as parent", 5000, 5008, "John Smith");
  }
};

History& history() {
  static History* h = new History();
  return *h;
}

std::vector<std::string> gitLines(TempRepo& repo, const std::string& args) {
  return lines(repo.sh("git log " + args));
}

std::vector<std::string> hashesOnly(const std::vector<std::string>& withParents) {
  std::vector<std::string> out;
  for (const auto& l : withParents) out.push_back(l.substr(0, 40));
  return out;
}

}  // namespace

TEST(WalkVsGit, OrderAndParentsMatchGitLog) {
  History& h = history();
  EntryRef entry = h.repo.open();
  struct Case {
    std::vector<std::string> branches;
    CommitOrdering ordering;
    std::string gitArgs;
  };
  const Case cases[] = {
      {{"main"}, CommitOrdering::Date, "--date-order main"},
      {{"feature"}, CommitOrdering::Date, "--date-order feature"},
      {{"main", "other"}, CommitOrdering::Date, "--date-order main other"},
      {{"other", "feature", "main~2"}, CommitOrdering::Date, "--date-order other feature main~2"},
      {{"main"}, CommitOrdering::Topo, "--topo-order main"},
      {{"feature", "other", "main~1"}, CommitOrdering::Topo, "--topo-order feature other main~1"},
      {{"main"}, CommitOrdering::AuthorDate, "--author-date-order main"},
  };
  for (const auto& c : cases) {
    LogOptions o = branchOptions(c.branches);
    o.commitOrdering = c.ordering;
    EXPECT_EQ(engineLog(entry, o), gitLines(h.repo, "--format='%H %P' " + c.gitArgs)) << c.gitArgs;
  }
}

TEST(WalkVsGit, RecordFieldsMatchGitLog) {
  History& h = history();
  EntryRef entry = h.repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  auto selected = selectGraphCommits(*view, branchOptions({"main"}), RefListing{}, {});
  ASSERT_TRUE(selected);
  std::vector<std::string> mine;
  for (const auto& c : selected->commits)
    mine.push_back(hexOf(c.hash) + "|" + c.author + "|" + c.email + "|" + std::to_string(c.date) + "|" +
                   std::to_string(c.authorTime) + "|" + c.message);
  EXPECT_EQ(mine, gitLines(h.repo, "--date-order --format='%H|%an|%ae|%ct|%at|%s' main"));
}

TEST(WalkVsGit, FirstParentFollowsOnlyFirstParentsButListsAll) {
  History& h = history();
  EntryRef entry = h.repo.open();
  LogOptions o = branchOptions({"main"});
  o.onlyFollowFirstParent = true;
  auto mine = engineLog(entry, o);
  EXPECT_EQ(hashesOnly(mine), gitLines(h.repo, "--date-order --first-parent --format=%H main"));
  // The merges keep both parents in their records.
  EXPECT_EQ(mine[1], h.m2 + " " + h.m + " " + h.r2);
}

TEST(WalkVsGit, AuthorFilterMatchesCaseInsensitiveNameSuffix) {
  History& h = history();
  EntryRef entry = h.repo.open();
  struct Case {
    std::vector<std::string> authors;
    std::string gitArgs;
  };
  // "smith <" in the lower-cased "name <email>" is what git's -i --author
  // regex finds as well.
  const Case cases[] = {
      {{"smith"}, "-i --author='smith <'"},
      {{"SMITHERS"}, "-i --author='smithers <'"},
      {{"smithers", "person"}, "-i --author='smithers <' --author='person <'"},
      {{"john smith"}, "-i --author='john smith <'"},
  };
  for (const auto& c : cases) {
    LogOptions o = branchOptions({"main"});
    o.authors = c.authors;
    EXPECT_EQ(hashesOnly(engineLog(entry, o)), gitLines(h.repo, "--date-order --format=%H " + c.gitArgs + " main"))
        << c.gitArgs;
  }
  // Smith matches the upper-case SMITH after an accented capital; Smithers
  // and Smithy do not.
  LogOptions o = branchOptions({"main"});
  o.authors = std::vector<std::string>{"\xC3\x89MILE smith"};
  EXPECT_EQ(hashesOnly(engineLog(entry, o)), std::vector<std::string>{h.c});
}

TEST(WalkVsGit, PathFilterShowsWhatFullHistoryShows) {
  History& h = history();
  EntryRef entry = h.repo.open();
  // git's default simplification follows one TREESAME parent and hides the
  // other side; the engine walks every parent, like --full-history. Unlike
  // --full-history it also hides a merge that is unchanged against any one
  // parent, so git's merges are kept only when git diff sees a change
  // against every parent.
  for (std::string path : {"src", "doc", "src/a.txt", "other.txt", "missing"}) {
    std::vector<std::string> expected;
    for (const auto& line : gitLines(h.repo, "--date-order --full-history --format='%H %P' main -- " + path)) {
      std::istringstream fields(line);
      std::string id, parent;
      fields >> id;
      bool shown = true;
      while (fields >> parent)
        shown = shown && !h.repo.shAllowFail("git diff --quiet " + parent + " " + id + " -- " + path + " || echo changed")
                              .empty();
      if (shown) expected.push_back(id);
    }
    LogOptions o = branchOptions({"main"});
    o.filterPaths = {path};
    EXPECT_EQ(hashesOnly(engineLog(entry, o)), expected) << path;
  }
}

TEST(WalkVsGit, PathFilterRewritesParentsToShownAncestors) {
  History& h = history();
  EntryRef entry = h.repo.open();
  LogOptions o = branchOptions({"main"});
  o.filterPaths = {"src"};
  // F changes src; M2 is unchanged against M for src; M merges B with the
  // src change of D, so M differs from both of its parents.
  const std::vector<std::string> expected = {
      h.f + " " + h.m, h.m + " " + h.b + " " + h.d, h.d + " " + h.a, h.b + " " + h.a, h.a};
  EXPECT_EQ(engineLog(entry, o), expected);
  // The same filter written with extra slashes, or as several strings with
  // an empty one among them.
  for (auto paths : std::vector<std::vector<std::string>>{{"src/"}, {"/src"}, {"", "src", ""}, {"//src//"}}) {
    o.filterPaths = paths;
    EXPECT_EQ(engineLog(entry, o), expected);
  }
}

TEST(WalkVsGit, PathFilterWithFirstParentComparesMergesWithTheFirstParentOnly) {
  History& h = history();
  EntryRef entry = h.repo.open();
  LogOptions o = branchOptions({"main"});
  o.filterPaths = {"src"};
  o.onlyFollowFirstParent = true;
  // M changed src relative to B (its first parent), so it shows; the second
  // parent was never walked and is dropped from M's parents.
  EXPECT_EQ(engineLog(entry, o),
            (std::vector<std::string>{h.f + " " + h.m, h.m + " " + h.b, h.b + " " + h.a, h.a}));
  EXPECT_EQ(hashesOnly(engineLog(entry, o)),
            gitLines(h.repo, "--date-order --first-parent --full-history --format=%H main -- src"));
}

TEST(WalkVsGit, ShallowBoundaryCommitsHaveNoParents) {
  History& h = history();
  TempRepo clone(false);
  clone.sh("git clone -q --no-local --depth 3 --branch main file://" + h.repo.path() + " c");
  auto entry = openRepositoryAt(clone.path() + "/c");
  ASSERT_TRUE(entry);
  auto expected = lines(clone.sh("git -C c log --date-order --format='%H %P' main"));
  auto mine = engineLog(*entry, branchOptions({"main"}));
  EXPECT_EQ(mine, expected);
  // Some commit must have lost its parents at the boundary, or the fixture
  // does not test anything.
  EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const std::string& l) { return l.size() == 40; }));
}

TEST(Walk, MissingCommitIsSkippedWithoutEndingTheWalk) {
  TempRepo repo;
  std::string a = commitAt(repo, "A", 1000);
  std::string b = commitAt(repo, "B", 2000);
  std::string c = commitAt(repo, "C", 3000);
  repo.sh("git checkout -q -b side " + a);
  std::string d = commitAt(repo, "D", 1500);
  std::filesystem::remove(repo.dir() / ".git" / "objects" / b.substr(0, 2) / b.substr(2));
  EXPECT_EQ(engineLog(repo.open(), branchOptions({"main", "side"})),
            (std::vector<std::string>{c + " " + b, d + " " + a, a}));
}

TEST(Walk, CutToMaxCommits) {
  TempRepo repo;
  std::vector<std::string> ids;
  for (int i = 1; i <= 5; ++i) ids.insert(ids.begin(), commitAt(repo, "c" + std::to_string(i), 1000 * i));
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  struct Case {
    std::uint32_t max;
    std::size_t shown;
    bool more;
  };
  for (const Case& c : {Case{0, 0, true}, Case{2, 2, true}, Case{4, 4, true}, Case{5, 5, false}, Case{9, 5, false}}) {
    auto selected = selectGraphCommits(*view, branchOptions({"main"}, c.max), RefListing{}, {});
    ASSERT_TRUE(selected);
    ASSERT_EQ(selected->commits.size(), c.shown) << c.max;
    EXPECT_EQ(selected->moreCommitsAvailable, c.more) << c.max;
    for (std::size_t i = 0; i < c.shown; ++i) EXPECT_EQ(hexOf(selected->commits[i].hash), ids[i]);
  }
}

TEST(Walk, TipsResolveOnceAndUnresolvableOnesAreSkipped) {
  TempRepo repo;
  std::string a = commitAt(repo, "A", 1000);
  std::string b = commitAt(repo, "B", 2000);
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> tips;
  };
  const Case cases[] = {
      {{"main", "main", "HEAD", b, "refs/heads/main"}, {b}},
      {{"nothing-here", "HEAD~1", "main"}, {a, b}},
      {{"nothing-here"}, {}},
      {{"HEAD^{tree}", a.substr(0, 7)}, {a}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const git_oid& id : resolveTips(*view, c.texts)) got.push_back(git::oidHex(id));
    EXPECT_EQ(got, c.tips);
  }
  auto none = selectGraphCommits(*view, branchOptions({"nothing-here"}), RefListing{}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->noTips);
  EXPECT_TRUE(none->commits.empty());
  EXPECT_FALSE(none->moreCommitsAvailable);
}

TEST(Walk, TipTextsFollowTheOptions) {
  RefListing listing;
  listing.refData.heads = {{"h1", "main"}, {"h2", "dev"}};
  listing.refData.tags = {{"t1", "v1", false}, {"c1", "v1", true}};
  listing.refData.remotes = {{"r1", "origin/main"}, {"r2", "origin/changes/45/12345/1"}};
  std::vector<StashEntry> stashes(1);
  stashes[0].baseHash = "s1";
  struct Case {
    bool nullBranches, showTags, onlyTags, remotes, gerrit;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {true, true, true, true, true, {"h1", "h2", "t1", "c1", "r1", "HEAD", "s1", "g1"}},
      {true, true, false, false, false, {"h1", "h2", "HEAD", "s1"}},
      {true, false, true, true, false, {"h1", "h2", "r1", "HEAD", "s1"}},
      {false, true, true, true, true, {"dev", "s1", "g1"}},
  };
  for (const auto& c : cases) {
    LogOptions o;
    if (!c.nullBranches) o.branches = std::vector<std::string>{"dev"};
    o.showTags = c.showTags;
    o.showCommitsOnlyReferencedByTags = c.onlyTags;
    o.showRemoteBranches = c.remotes;
    if (c.gerrit) o.gerritRefs = std::vector<std::string>{"g1"};
    EXPECT_EQ(graphTipTexts(o, listing, stashes), c.texts);
  }
}

TEST(Walk, GerritCommitsAreMergedAfterTheCutByCommitterTime) {
  TempRepo repo;
  std::string m1 = commitAt(repo, "m1", 2001, -1, "Main Dev");
  std::string m2 = commitAt(repo, "m2", 2003, -1, "Main Dev");
  repo.sh("git checkout -q -b change");
  std::string change = commitAt(repo, "change", 2004, -1, "Other");
  repo.sh("git checkout -q --orphan old && git rm -rq --cached --ignore-unmatch . && git clean -fdq");
  std::string oldChange = commitAt(repo, "old change", 1000, -1, "Other");
  repo.sh("git checkout -q -f main");
  std::string m3 = commitAt(repo, "m3", 2005, -1, "Main Dev");
  repo.sh("git update-ref refs/changes/01/1/1 " + change + " && git update-ref refs/changes/02/2/1 " + oldChange);
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);

  // The author filter keeps the change commits out of the walk; they then
  // join by committer time, the old one at the end although the list already
  // holds maxCommits commits. Unresolvable and repeated refs are skipped.
  struct Case {
    std::uint32_t max;
    std::vector<std::string> expected;
    bool more;
  };
  for (const Case& c : {Case{10, {m3, change, m2, m1, oldChange}, false}, Case{2, {m3, change, m2, oldChange}, true}}) {
    LogOptions o = branchOptions({"main"}, c.max);
    o.authors = std::vector<std::string>{"main dev"};
    o.gerritRefs = std::vector<std::string>{"refs/changes/01/1/1", "no-such-ref", "refs/changes/02/2/1",
                                            "refs/changes/01/1/1", m3};
    auto selected = selectGraphCommits(*view, o, RefListing{}, {});
    ASSERT_TRUE(selected);
    std::vector<std::string> got;
    for (const auto& w : selected->commits) got.push_back(hexOf(w.hash));
    EXPECT_EQ(got, c.expected) << c.max;
    EXPECT_EQ(selected->moreCommitsAvailable, c.more) << c.max;
  }

  // Without a filter the change commits are walked like any tip.
  LogOptions o = branchOptions({"main"}, 10);
  o.gerritRefs = std::vector<std::string>{"refs/changes/01/1/1"};
  EXPECT_EQ(hashesOnly(engineLog(entry, o)), (std::vector<std::string>{m3, change, m2, m1}));
}

// ---------------------------------------------------------------------------
// The ordering step and parent rewriting on in-memory data.

namespace {

struct Graph {
  std::vector<std::int64_t> keys;
  std::vector<std::vector<std::uint32_t>> parents;
};

std::vector<std::uint32_t> order(const Graph& g, CommitOrdering ordering, std::uint64_t limit = 100) {
  std::vector<std::uint32_t> start{0}, index;
  for (const auto& ps : g.parents) {
    index.insert(index.end(), ps.begin(), ps.end());
    start.push_back(static_cast<std::uint32_t>(index.size()));
  }
  return orderCollected(g.keys, start, index, ordering, limit);
}

}  // namespace

TEST(Ordering, TableOfCases) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    const char* name;
    Graph graph;
    CommitOrdering ordering;
    std::uint64_t limit;
    V expected;
  };
  const Case cases[] = {
      // Two unrelated commits with the same key: collection order decides.
      {"equal keys", {{5, 5}, {{}, {}}}, CommitOrdering::Date, 10, {0, 1}},
      // A parent newer than its child still comes after it.
      {"clock skew", {{10, 50, 20}, {{1}, {}, {}}}, CommitOrdering::Date, 10, {2, 0, 1}},
      // Merge 0 of 1 (first parent) and 2: topo shows the second parent's
      // line first; date shows the newer one first.
      {"topo merge", {{9, 8, 7, 1}, {{1, 2}, {3}, {3}, {}}}, CommitOrdering::Topo, 10, {0, 2, 1, 3}},
      {"date merge", {{9, 8, 7, 1}, {{1, 2}, {3}, {3}, {}}}, CommitOrdering::Date, 10, {0, 1, 2, 3}},
      // Topo pushes the roots reversed and pops the last pushed: collection
      // order, whatever the keys.
      {"topo roots", {{1, 2, 3}, {{}, {}, {}}}, CommitOrdering::Topo, 10, {0, 1, 2}},
      // A parent listed twice needs both edges released.
      {"duplicate parent", {{3, 2, 1}, {{1, 1}, {}, {}}}, CommitOrdering::Date, 10, {0, 1, 2}},
      {"cut", {{3, 2, 1}, {{1}, {2}, {}}}, CommitOrdering::Date, 2, {0, 1}},
      {"zero limit", {{3, 2, 1}, {{1}, {2}, {}}}, CommitOrdering::Date, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.graph, c.ordering, c.limit), c.expected) << c.name;
}

namespace {
git_oid oid(int n) {
  git_oid id{};
  id.id[0] = static_cast<unsigned char>(n);
  return id;
}
}  // namespace

TEST(Ordering, ParentRewritingTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::vector<int>>> visited;  // in visiting order
    std::vector<int> accepted;
    std::vector<std::vector<int>> expected;
  };
  const Case cases[] = {
      {"hidden middle", {{3, {2}}, {2, {1}}, {1, {}}}, {3, 1}, {{1}, {}}},
      {"both sides hidden reach one ancestor once", {{5, {4, 3}}, {4, {2}}, {3, {2}}, {2, {1}}, {1, {}}},
       {5, 1}, {{1}, {}}},
      {"parent never visited is dropped", {{3, {2, 9}}, {2, {}}}, {3, 2}, {{2}, {}}},
      {"shown parent kept in order", {{4, {3, 2}}, {3, {1}}, {2, {1}}, {1, {}}}, {4, 3, 2, 1}, {{3, 2}, {1}, {1}, {}}},
  };
  for (const auto& c : cases) {
    std::vector<VisitedCommit> visited;
    for (const auto& [id, ps] : c.visited) {
      VisitedCommit v{oid(id), {}};
      for (int p : ps) v.parents.push_back(oid(p));
      visited.push_back(v);
    }
    std::vector<git_oid> accepted;
    for (int a : c.accepted) accepted.push_back(oid(a));
    auto got = rewriteParents(visited, accepted);
    ASSERT_EQ(got.size(), c.accepted.size()) << c.name;
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      std::vector<int> ids;
      for (const auto& g : got[i]) ids.push_back(g.id[0]);
      EXPECT_EQ(ids, c.expected[i]) << c.name << " #" << i;
    }
  }
}

TEST(Walk, LowerCaseUsesUnicodeMapping) {
  EXPECT_EQ(lowerCaseText("John SMITH <A@B.C>"), "john smith <a@b.c>");
  EXPECT_EQ(lowerCaseText("\xC3\x89MILE"), "\xC3\xA9mile");                          // É -> é
  EXPECT_EQ(lowerCaseText("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(lowerCaseText("\xC4\xB0"), "i\xCC\x87");                                  // İ -> i + combining dot
}

TEST(Walk, PathComparisonTable) {
  TempRepo repo;
  repo.write("src/a.txt", "1\n");
  repo.write("src/deep/x.txt", "x\n");
  repo.write("top.txt", "t\n");
  commitAt(repo, "one", 1000);
  repo.write("src/a.txt", "2\n");
  repo.sh("rm top.txt && mkdir top.txt && echo in > top.txt/inner");
  commitAt(repo, "two", 2000);
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  auto treeOf = [&](const char* rev) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, trimmed(repo.sh(std::string("git rev-parse ") + rev)).c_str()), 0);
    return id;
  };
  git_oid one = treeOf("HEAD~1^{tree}"), two = treeOf("HEAD^{tree}");
  struct Case {
    std::string path;
    bool againstParent, withoutParent;
  };
  const Case cases[] = {
      {"src", true, true},          {"src/a.txt", true, true},    {"src/deep", false, true},
      {"src/deep/x.txt", false, true}, {"src/none", false, false}, {"none/deeper", false, false},
      {"", true, true},             {"/", true, true},            {"top.txt", true, true},
      {"top.txt/inner", true, true}, {"src/a.txt/below", false, false},
      {std::string("src\0", 4), false, false}, {std::string("src/a.txt\0x", 12), false, false},
  };
  for (const auto& c : cases) {
    auto withParent = pathChanged(*view, two, &one, c.path);
    auto alone = pathChanged(*view, two, nullptr, c.path);
    ASSERT_TRUE(withParent && alone) << c.path;
    EXPECT_EQ(*withParent, c.againstParent) << c.path;
    EXPECT_EQ(*alone, c.withoutParent) << c.path;
  }
}
