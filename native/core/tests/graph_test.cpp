// Graph assembly: the uncommitted row, stash rows, attached references, and
// the request methods and exported function that end in it.
#include <gtest/gtest.h>

#include <chrono>

#include "api/dispatch.h"
#include "exports.h"
#include "history/graph.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

namespace {

Result<CommitsAnswer> graphOf(TempRepo& repo, const LogOptions& options) {
  // Opens the repository anew on each call, so changes made since the previous load are seen.
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  if (!view) return std::unexpected(view.error());
  return loadGraph(*view, options);
}

// Options that turn on both the uncommitted row and untracked counting; maxCommits defaults to
// 100.
LogOptions rowOptions(std::uint32_t maxCommits = 100) {
  LogOptions o;
  o.maxCommits = maxCommits;
  o.showUncommittedChanges = true;
  o.showUntrackedFiles = true;
  return o;
}

std::vector<std::string> hashes(const CommitsAnswer& a) {
  std::vector<std::string> out;
  for (const auto& c : a.commits) out.push_back(hexOf(c.hash));
  return out;
}

// Three commits on main, one on a side branch.
struct Small {
  TempRepo repo;
  std::string c1, c2, c3, side;
  // Side branches from c2, and main is checked out again before c3, so HEAD is main at c3 with
  // side as a separate tip.
  Small() {
    repo.write("f", "1\n");
    c1 = commitAt(repo, "one", 1000);
    repo.write("f", "2\n");
    c2 = commitAt(repo, "two", 2000);
    repo.sh("git checkout -q -b side");
    repo.write("s", "s\n");
    side = commitAt(repo, "side", 2500);
    repo.sh("git checkout -q main");
    repo.write("f", "3\n");
    c3 = commitAt(repo, "three", 3000);
  }
};

}  // namespace

TEST(Graph, UncommittedRowStandsFirst) {
  Small s;
  // Modifies f, stages two new files and leaves one file untracked: three changes when untracked
  // files are not counted.
  s.repo.sh("echo x >> f && echo n > new && git add new && echo y > other && git add other && echo u > untracked");
  // The row's date is the current time, so it is bracketed by a time taken before the load and one
  // minute after it.
  auto before = std::chrono::system_clock::now();
  LogOptions o = rowOptions();
  o.showUntrackedFiles = false;
  auto a = graphOf(s.repo, o);
  ASSERT_TRUE(a) << a.error().render();
  ASSERT_FALSE(a->commits.empty());
  const CommitRecord& row = a->commits[0];
  // The uncommitted row renders its hash as *, has HEAD as its only parent and carries no
  // references.
  EXPECT_EQ(hexOf(row.hash), "*");
  EXPECT_EQ(hexOf(row.parents), std::vector<std::string>{s.c3});
  EXPECT_EQ(row.author, "*");
  EXPECT_EQ(row.email, "");
  EXPECT_EQ(row.message, "Uncommitted Changes (3)");
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(row.date, seconds);
  EXPECT_LE(row.date, seconds + 60);
  EXPECT_TRUE(row.heads.empty() && row.tags.empty() && row.remotes.empty() && !row.stash);
  EXPECT_EQ(hexOf(a->commits[1].hash), s.c3);
  // The count is what git status --porcelain lists.
  EXPECT_EQ(lines(s.repo.sh("git status --porcelain -uno")).size(), 3u);
  // With untracked files counted, the number must match the full porcelain listing.
  o.showUntrackedFiles = true;
  auto withUntracked = graphOf(s.repo, o);
  ASSERT_TRUE(withUntracked);
  EXPECT_EQ(withUntracked->commits[0].message,
            "Uncommitted Changes (" + std::to_string(lines(s.repo.sh("git status --porcelain")).size()) + ")");
}

TEST(Graph, UncommittedRowAbsentCases) {
  struct Case {
    const char* name;
    const char* setup;
    bool defer, untracked;
    std::vector<std::string> branches;
    bool row;
  };
  // The row appears only when there are changes, they are not deferred, HEAD's branch is among
  // those shown, and untracked-only changes are counted only with showUntrackedFiles on. A
  // detached HEAD still gets the row.
  const Case cases[] = {
      {"changed", "echo x >> f", false, true, {}, true},
      {"deferred", "echo x >> f", true, true, {}, false},
      {"clean", "true", false, true, {}, false},
      {"head not shown", "echo x >> f", false, true, {"side"}, false},
      {"untracked only, counted", "echo u > u", false, true, {}, true},
      {"untracked only, not counted", "echo u > u", false, false, {}, false},
      {"detached head shown", "git checkout -q --detach HEAD~1 && echo x >> f", false, true, {}, true},
  };
  for (const auto& c : cases) {
    // A fresh repository for each case, so setups do not pile up.
    Small s;
    s.repo.sh(c.setup);
    LogOptions o = rowOptions();
    o.deferUncommittedChanges = c.defer;
    o.showUntrackedFiles = c.untracked;
    if (!c.branches.empty()) o.branches = c.branches;
    auto a = graphOf(s.repo, o);
    ASSERT_TRUE(a) << c.name << ": " << a.error().render();
    ASSERT_FALSE(a->commits.empty()) << c.name;
    EXPECT_EQ(a->commits[0].hash.uncommitted, c.row) << c.name;
  }
}

TEST(Graph, StashRowsStandAboveTheirBases) {
  Small s;
  // Committer dates 4000 and 5000 order the two stashes on main. The stash made on side, dated
  // 4500, is pushed last and so becomes stash@{0}.
  s.repo.sh("echo a >> f && GIT_COMMITTER_DATE='@4000 +0000' git stash -q");
  s.repo.sh("echo b >> f && GIT_COMMITTER_DATE='@5000 +0000' git stash -q");
  s.repo.sh("git checkout -q side && echo c >> s && GIT_COMMITTER_DATE='@4500 +0000' git stash -q && git checkout -q main");
  std::string newest = trimmed(s.repo.sh("git rev-parse stash@{0}"));
  std::string onMainNewer = trimmed(s.repo.sh("git rev-parse stash@{1}"));
  std::string onMainOlder = trimmed(s.repo.sh("git rev-parse stash@{2}"));

  // Stash bases are tips too, so the side commit is shown with main's.
  LogOptions o = rowOptions();
  o.branches = std::vector<std::string>{"main"};
  auto a = graphOf(s.repo, o);
  ASSERT_TRUE(a) << a.error().render();
  // Each stash row stands directly above its base, the newer main stash first. The side stash at
  // 4500 therefore sits below c3 at 3000, above the side commit.
  EXPECT_EQ(hashes(*a), (std::vector<std::string>{onMainNewer, onMainOlder, s.c3, newest, s.side, s.c2, s.c1}));
  // The selector is refs/stash@{N}, N being the reflog position. The row's parents hold only the
  // base, and its date is the stash's committer date.
  EXPECT_EQ(a->commits[0].stash->selector, "refs/stash@{1}");
  EXPECT_EQ(hexOf(a->commits[0].parents), std::vector<std::string>{s.c3});
  EXPECT_EQ(a->commits[0].date, 5000);
  EXPECT_EQ(a->commits[1].stash->selector, "refs/stash@{2}");
  EXPECT_EQ(a->commits[3].stash->baseHash, s.side);

  // A cut that hides the side commit: its stash has no row.
  o.maxCommits = 1;
  auto cut = graphOf(s.repo, o);
  ASSERT_TRUE(cut);
  EXPECT_EQ(hashes(*cut), (std::vector<std::string>{onMainNewer, onMainOlder, s.c3}));

  // The stash commit itself among the rows: marked, no second row.
  o.maxCommits = 100;
  // Naming refs/stash as a branch brings in the newest stash as a real commit, which is only
  // marked and keeps its two parents.
  o.branches = std::vector<std::string>{"refs/stash", "main"};
  auto own = graphOf(s.repo, o);
  ASSERT_TRUE(own);
  auto hs = hashes(*own);
  EXPECT_EQ(std::count(hs.begin(), hs.end(), newest), 1);
  for (const auto& c : own->commits) {
    if (hexOf(c.hash) != newest) continue;
    ASSERT_TRUE(c.stash);
    EXPECT_EQ(c.stash->selector, "refs/stash@{0}");
    EXPECT_EQ(c.parents.size(), 2u);  // the real commit, not a stash row
  }
}

TEST(Graph, ReferencesAreAttached) {
  Small s;
  // Lightweight tag on c3, annotated tag on c2 and another lightweight tag on the side commit.
  s.repo.sh("git tag light HEAD && git tag -a -m note annotated HEAD~1 && git tag onside side");
  s.repo.sh("git update-ref refs/remotes/origin/feature " + s.c2 + " && git update-ref refs/remotes/orig2/x " + s.c2);
  struct Case {
    bool showTags;
    std::vector<std::string> remotes;
    std::optional<std::string> originRemote;
  };
  // A remote branch is tied to a remote only when its whole remote name is listed. Listing orig
  // matches neither orig2/x nor origin/feature.
  for (const Case& c : {Case{true, {"orig", "origin"}, "origin"}, Case{false, {"orig"}, std::nullopt},
                        Case{true, {}, std::nullopt}}) {
    LogOptions o = rowOptions();
    o.showTags = c.showTags;
    o.showRemoteBranches = true;
    o.remotes = c.remotes;
    auto a = graphOf(s.repo, o);
    ASSERT_TRUE(a) << a.error().render();
    EXPECT_EQ(a->head, s.c3);
    // The branch and tag lists are the same whatever showTags says. Remote branches are listed
    // with a remotes/ prefix after the local ones.
    EXPECT_EQ(a->branches, (std::vector<std::string>{"main", "side", "remotes/orig2/x", "remotes/origin/feature"}));
    EXPECT_EQ(a->tags, (std::vector<std::string>{"annotated", "light", "onside"}));
    for (const auto& row : a->commits) {
      if (hexOf(row.hash) == s.c3) {
        EXPECT_EQ(row.heads, std::vector<std::string>{"main"});
        EXPECT_EQ(row.tags.size(), c.showTags ? 1u : 0u);
      }
      if (hexOf(row.hash) == s.c2) {
        ASSERT_EQ(row.tags.size(), c.showTags ? 1u : 0u);
        if (c.showTags) {
          EXPECT_EQ(json::toJson(row.tags[0]), R"({"name":"annotated","annotated":true})");
        }
        // The remote references on c2 are ordered orig2/x first, then origin/feature.
        ASSERT_EQ(row.remotes.size(), 2u);
        EXPECT_EQ(row.remotes[1].name, "origin/feature");
        EXPECT_EQ(row.remotes[1].remote, c.originRemote);
        EXPECT_EQ(row.remotes[0].remote, std::nullopt);
      }
    }
  }
}

TEST(Graph, EmptyAndUnresolvableGraphs) {
  TempRepo empty;
  auto a = graphOf(empty, rowOptions());
  ASSERT_TRUE(a) << a.error().render();
  // A repository without commits still lists its unborn branch main, with head null and no rows.
  EXPECT_EQ(json::toJson(*a), R"({"commits":[],"head":null,"tags":[],"branches":["main"],"moreCommitsAvailable":false,"error":null})");

  Small s;
  s.repo.sh("git tag t1");
  LogOptions o = rowOptions();
  // An unknown branch gives no rows and no tags, yet head is still resolved.
  o.branches = std::vector<std::string>{"no-such-branch"};
  auto none = graphOf(s.repo, o);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->commits.empty());
  EXPECT_TRUE(none->tags.empty());
  EXPECT_EQ(none->head, s.c3);
  EXPECT_FALSE(none->moreCommitsAvailable);

  o.branches.reset();
  // A limit of 0 gives no rows but reports more commits available, and the tags are still listed.
  o.maxCommits = 0;
  auto zero = graphOf(s.repo, o);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->commits.empty());
  EXPECT_TRUE(zero->moreCommitsAvailable);
  EXPECT_EQ(zero->tags, std::vector<std::string>{"t1"});
}

TEST(Graph, RefusalComesBeforeAnyWork) {
  Small s;
  // A replacement ref makes the load fail with Unsupported.
  s.repo.sh("git replace HEAD HEAD~1");
  auto a = graphOf(s.repo, rowOptions());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().render(), "Unsupported: The engine does not apply replacement objects (git replace)");
}

TEST(Graph, AnswerOmitsBranchesOnlyWhenAbsent) {
  CommitsAnswer a;
  // Branches is left out of the JSON when unset and written when present, even if empty.
  EXPECT_EQ(json::toJson(a), R"({"commits":[],"head":null,"tags":[],"moreCommitsAvailable":false,"error":null})");
  a.branches = std::vector<std::string>{};
  EXPECT_EQ(json::toJson(a),
            R"({"commits":[],"head":null,"tags":[],"branches":[],"moreCommitsAvailable":false,"error":null})");
  // Ids are written as lowercase hex from binary; the author time is not written.
  git_oid id, parent;
  ASSERT_TRUE(parseObjectId("00112233445566778899aabbccddeeff00112233", id));
  // Uppercase hex parses, while output is always lowercase.
  ASSERT_TRUE(parseObjectId("FFEEDDCCBBAA99887766554433221100FFEEDDCC", parent));
  // AuthorTime is set to 7 but never appears in the JSON below.
  CommitRecord r{.hash = {id}, .parents = {parent}, .author = "n", .email = "e", .date = 5, .authorTime = 7, .message = "m"};
  r.stash = GitCommitStash{"refs/stash@{0}", "b", std::nullopt};
  EXPECT_EQ(json::toJson(r),
            R"({"hash":"00112233445566778899aabbccddeeff00112233","parents":["ffeeddccbbaa99887766554433221100ffeeddcc"],)"
            R"("author":"n","email":"e","date":5,"message":"m","heads":[],"tags":[],"remotes":[],"stash":{"selector":"refs/stash@{0}","baseHash":"b","untrackedFilesHash":null}})");
  r.hash.uncommitted = true;
  // The uncommitted flag makes the hash render as *; toSortedJson writes the keys in alphabetical
  // order.
  EXPECT_TRUE(json::toSortedJson(r).starts_with(R"({"author":"n","date":5,"email":"e","hash":"*",)"));
}

TEST(GraphRequests, MethodsAndExportedFunctions) {
  Small s;
  // Two remotes, one remote branch on origin and one modified tracked file.
  s.repo.sh("git remote add zed /nowhere && git remote add origin /nowhere && git update-ref refs/remotes/origin/x " +
            s.c1 + " && echo x >> f");
  // The registry is cleared so the path is opened anew, and again at the end so no entry outlives
  // this test.
  RepositoryRegistry::instance().closeAll();
  std::string path = s.repo.path();

  // "graph" is "loadCommits" with the derived options; only the row date may
  // differ between the two calls.
  std::string viaGraph = api::dispatchRequest(path, R"({"method":"graph","params":{"paths":["f"],"firstParentOnly":true}})");
  // The equivalent long form: graph's paths and firstParentOnly map to filterPaths and
  // onlyFollowFirstParent, with a limit of 300, every show option on and the remotes in sorted
  // order.
  std::string viaLog = api::dispatchRequest(
      path, R"({"method":"loadCommits","params":{"filterPaths":["f"],"onlyFollowFirstParent":true,"maxCommits":300,)"
            R"("showRemoteBranches":true,"showRemoteHeads":true,"showUncommittedChanges":true,"showUntrackedFiles":true,)"
            R"("showCommitsOnlyReferencedByTags":true,"remotes":["origin","zed"]}})");
  // Drops the first date value only; the first row is the uncommitted one, which carries the
  // current time.
  auto dateless = [](std::string t) {
    auto at = t.find("\"date\":");
    auto end = t.find(',', at);
    return t.erase(at, end - at);
  };
  EXPECT_EQ(dateless(viaGraph), dateless(viaLog));
  EXPECT_NE(viaGraph.find(R"("remote":"origin")"), std::string::npos) << viaGraph;
  EXPECT_NE(viaGraph.find("Uncommitted Changes (1)"), std::string::npos);

  // Counts the single modified file; there are no untracked files.
  EXPECT_EQ(api::dispatchRequest(path, R"({"method":"countUncommittedChanges","params":{"includeUntracked":true}})"), "1");
  EXPECT_EQ(api::dispatchRequest(path, R"({"method":"status"})"),
            R"([{"conflicted":false,"oldPath":null,"path":"f","staged":null,"unstaged":"modified","untracked":false}])");
  EXPECT_NE(api::dispatchRequest(path, R"({"method":"loadUncommittedDetails"})")
                .find(R"("fileChanges":[{"additions":null,"deletions":null,"newFilePath":"f","oldFilePath":"f","type":"M"}])"),
            std::string::npos);
  EXPECT_NE(api::dispatchRequest(path, R"({"method":"refs","params":null})").find(R"("branchHead":"main")"),
            std::string::npos);
  std::string info = api::dispatchRequest(path, R"({"method":"info","params":{"showRemoteBranches":false}})");
  // Remotes are listed in sorted order, origin before zed, even though zed was added first.
  EXPECT_TRUE(info.starts_with(R"({"branches":["main","side"],"error":null,"head":"main","remotes":["origin","zed"],"stashes":[],"tags":[]})"))
      << info;
  // An unknown ordering value is rejected with the list of accepted names.
  EXPECT_EQ(api::dispatchRequest(path, R"({"method":"loadCommits","params":{"commitOrdering":"newest"}})"),
            R"({"error":"InvalidArgument: loadCommits: could not decode the parameters: unknown variant `newest`, expected one of `date`, `author-date`, `topo`"})");

  // The exported functions take the parameters JSON directly, without a method envelope.
  auto exported = exported::loadCommits(path, R"({"maxCommits":2})");
  ASSERT_TRUE(exported) << exported.error().render();
  EXPECT_TRUE(exported->starts_with(R"({"commits":[{"hash":")" + s.c3)) << *exported;
  EXPECT_NE(exported->find(R"("moreCommitsAvailable":true,"error":null})"), std::string::npos);
  // A string where a number is expected fails decoding with InvalidArgument.
  auto bad = exported::loadCommits(path, R"({"maxCommits":"2"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().render(),
            "InvalidArgument: Could not decode the request: invalid type: string \"2\", expected u32");
  auto count = exported::countUncommittedChanges(path, false);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
  auto details = exported::loadUncommittedDetails(path);
  ASSERT_TRUE(details);
  // Uncommitted details render with hash * and an empty parents list.
  EXPECT_TRUE(details->starts_with(R"({"hash":"*","parents":[])"));
  RepositoryRegistry::instance().closeAll();
}
