// Reference listing, current branch and upstream, and the repository
// summary, checked against git for-each-ref / show-ref / rev-parse where git
// answers the same question.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "exports.h"
#include "env_guard.h"
#include "fixture.h"
#include "base/json.h"
#include "refs/refs.h"
#include "refs/summary.h"

using namespace engine;
using engine::testing::TempRepo;

namespace {

// Strips only trailing line feeds and carriage returns, never spaces, so "abc\r\n" becomes "abc";
// an empty string stays empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Splits on '\n' and drops empty lines, so "a\n\nb\n" gives {"a", "b"}; a trailing '\r' on a line
// is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// (hash, name after prefix) as git for-each-ref lists them, in its order.
std::vector<std::pair<std::string, std::string>> gitRefs(TempRepo& repo, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  // The prefix is also the for-each-ref pattern, so only references under it are listed. Each line
  // is a 40-character hex id, one space, then the full name, and the cut at 41 + prefix.size()
  // drops the id, the space and the prefix: with "refs/heads/" (11 characters) the name starts at
  // 52, so ".../refs/heads/main" gives "main". The prefix must end in a slash for the cut to land
  // on a name.
  for (const auto& line : lines(repo.sh("git for-each-ref --format='%(objectname) %(refname)' " + prefix)))
    out.emplace_back(line.substr(0, 40), line.substr(41 + prefix.size()));
  return out;
}

// Fully peeled ids of tags that git shows with ^{} (show-ref -d peels fully).
std::map<std::string, std::string> gitPeeled(TempRepo& repo) {
  // Only tags git marks with "^{}" end up here; a lightweight tag, including one naming a blob,
  // gets no entry.
  std::map<std::string, std::string> out;
  // shAllowFail because show-ref exits non-zero when no tag matches. In that case the map stays
  // empty.
  for (const auto& line : lines(repo.shAllowFail("git show-ref -d --tags"))) {
    std::string name = line.substr(41);
    // For "refs/tags/ann^{}" (16 characters), substr(10, 3) drops the 10-character "refs/tags/"
    // and the 3-character "^{}", giving "ann".
    if (name.ends_with("^{}")) out[name.substr(10, name.size() - 13)] = line.substr(0, 40);
  }
  return out;
}

// Opens a fresh entry on every call, so each listing reads the store as it is now. On failure it
// records the error and returns an empty listing, so later comparisons fail instead of stopping
// the test.
RefListing listing(TempRepo& repo, const RefOptionsPayload& options = {}) {
  auto entry = repo.open();
  auto view = repositoryView(entry);
  EXPECT_TRUE(view.has_value());
  auto result = listReferences(*view, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().render());
  return result ? *result : RefListing{};
}

std::vector<std::string> names(const std::vector<NamedRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.name);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

// Loose and packed references mixed, names that sort differently as bytes
// than by any locale, annotated and nested tags, a remote HEAD: the listing
// matches git's own order and peeling.
TEST(ListReferences, MatchesGitOnPackedAndLooseReferences) {
  TempRepo repo;
  std::string c1 = repo.commit("one");
  std::string c2 = repo.commit("two");
  // "Zeta" starts with an uppercase letter, which sorts before every lowercase name as bytes.
  repo.sh("git branch b-packed && git branch feature/x && git branch Zeta");
  repo.sh("git tag light-packed && git tag -a -m a ann-packed " + c1);
  repo.sh("git update-ref refs/remotes/origin/main " + c1 + " && git update-ref refs/remotes/origin/zz " + c2);
  // Everything made so far becomes packed. References made below stay loose files.
  repo.sh("git pack-refs --all");
  // Loose ones created afterwards sort between the packed ones.
  repo.sh("git branch a-loose && git branch c-loose " + c1 + " && git branch feature-y && git branch feature/w");
  // "outer" is a tag of the tag "inner", so peeling has to pass through two tag objects. The
  // config flag only silences git's hint about this.
  repo.sh("git tag -a -m inner inner " + c1 + " && git -c advice.nestedTag=false tag -a -m outer outer inner");
  // A lightweight tag on the empty blob: it has no peeled line, so only one entry is expected for
  // it.
  repo.sh("git tag blob-tag $(git hash-object -w --stdin </dev/null) && git tag light-loose " + c1);
  repo.sh("git update-ref refs/remotes/origin/feature " + c2 + " && git update-ref refs/remotes/origin2/main " + c1);
  repo.sh("git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
  // A packed ref overridden by a loose one is listed once, with the loose value.
  repo.sh("git update-ref refs/heads/b-packed " + c1);

  RefOptionsPayload options;
  // Without this, origin/HEAD would be left out of the remote list, and git's for-each-ref listing
  // below would not match.
  options.showRemoteHeads = true;
  RefListing out = listing(repo, options);

  std::vector<std::pair<std::string, std::string>> heads;
  for (const auto& r : out.refData.heads) heads.emplace_back(r.hash, r.name);
  EXPECT_EQ(heads, gitRefs(repo, "refs/heads/"));

  std::vector<TagRef> expectedTags;
  auto peeled = gitPeeled(repo);
  Strings tagNames;
  // For each tag in git's order, its own id comes first with annotated false. Only when git peels
  // it to a different id is a second entry added right after it, with the peeled id and annotated
  // true. The flag marks the peeled entry, not the tag.
  for (const auto& [hash, name] : gitRefs(repo, "refs/tags/")) {
    expectedTags.push_back({hash, name, false});
    if (peeled.contains(name) && peeled[name] != hash) expectedTags.push_back({peeled[name], name, true});
    tagNames.push_back(name);
  }
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter vector.
  ASSERT_EQ(out.refData.tags.size(), expectedTags.size());
  for (std::size_t i = 0; i < expectedTags.size(); ++i) {
    EXPECT_EQ(out.refData.tags[i].hash, expectedTags[i].hash) << i;
    EXPECT_EQ(out.refData.tags[i].name, expectedTags[i].name) << i;
    EXPECT_EQ(out.refData.tags[i].annotated, expectedTags[i].annotated) << i;
  }
  EXPECT_EQ(out.tagNames, tagNames);
  // The nested tag peels through both tag objects to the commit.
  EXPECT_EQ(peeled["outer"], c1);

  std::vector<std::pair<std::string, std::string>> remotes;
  for (const auto& r : out.refData.remotes) remotes.emplace_back(r.hash, r.name);
  EXPECT_EQ(remotes, gitRefs(repo, "refs/remotes/"));

  EXPECT_EQ(out.refData.head, c2);
  EXPECT_EQ(out.branchHead, "main");
  // The expected branches are the current branch first, then the other local heads in git's order,
  // then every remote-tracking name with "remotes/" in front.
  Strings branches{"main"};
  for (const auto& [hash, name] : gitRefs(repo, "refs/heads/"))
    if (name != "main") branches.push_back(name);
  for (const auto& [hash, name] : gitRefs(repo, "refs/remotes/")) branches.push_back("remotes/" + name);
  EXPECT_EQ(out.branches, branches);
}

// Which remote-tracking references survive which options.
TEST(ListReferences, RemoteOptions) {
  TempRepo repo;
  std::string c1 = repo.commit("one");
  std::string c2 = repo.commit("two");
  for (const char* ref : {"origin/main", "origin2/main", "origin/changes/45/12345/1", "origin/changes/45/12345/meta",
                          "a/b/tags/x"})
    repo.sh(std::string("git update-ref refs/remotes/") + ref + " " + c1);
  repo.sh("git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
  // A symbolic reference to a name that does not exist. It appears in no case's expected list.
  repo.sh("git symbolic-ref refs/remotes/origin/dangling refs/remotes/origin/nothing");

  struct Case {
    const char* what;
    RefOptionsPayload options;
    Strings remotes;
    Strings remoteBranches;
  };
  auto opts = [](bool branches, bool heads, Strings hide, bool changes) {
    RefOptionsPayload o;
    o.showRemoteBranches = branches;
    o.showRemoteHeads = heads;
    o.hideRemotes = std::move(hide);
    o.showChangeRefs = changes;
    return o;
  };
  // "a/b/tags/x" belongs to remote "a" and its rest does not start with "tags/", so it stays a
  // branch. Hiding "orig" leaves origin/main because hiding matches whole path components only.
  // Change refs show in the remote list but never in branches, and "meta" never shows at all. With
  // remote branches off, both lists are empty whatever the other options say.
  const Case cases[] = {
      {"defaults", opts(true, false, {}, false),
       {"a/b/tags/x", "origin/main", "origin2/main"},
       {"remotes/a/b/tags/x", "remotes/origin/main", "remotes/origin2/main"}},
      {"remote heads resolved", opts(true, true, {}, false),
       {"a/b/tags/x", "origin/HEAD", "origin/main", "origin2/main"},
       {"remotes/a/b/tags/x", "remotes/origin/HEAD", "remotes/origin/main", "remotes/origin2/main"}},
      {"hide origin keeps origin2", opts(true, true, {"origin"}, false),
       {"a/b/tags/x", "origin2/main"},
       {"remotes/a/b/tags/x", "remotes/origin2/main"}},
      {"hide matches a whole name followed by a slash", opts(true, false, {"orig", "a/b"}, false),
       {"origin/main", "origin2/main"},
       {"remotes/origin/main", "remotes/origin2/main"}},
      {"change refs, never meta, never branches", opts(true, false, {}, true),
       {"a/b/tags/x", "origin/changes/45/12345/1", "origin/main", "origin2/main"},
       {"remotes/a/b/tags/x", "remotes/origin/main", "remotes/origin2/main"}},
      {"no remote branches", opts(false, true, {}, true), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefListing out = listing(repo, c.options);
    EXPECT_EQ(names(out.refData.remotes), c.remotes);
    // The current branch "main" always leads, then the remote branches the case expects.
    Strings branches{"main"};
    branches.insert(branches.end(), c.remoteBranches.begin(), c.remoteBranches.end());
    EXPECT_EQ(out.branches, branches);
    // Every listed remote, origin/HEAD included once resolved, points at c1.
    for (const auto& r : out.refData.remotes) EXPECT_EQ(r.hash, c1) << r.name;
  }
}

// refs/remotes/<remote>/tags/<name> is a tag named <remote>/<name>; an
// annotated one gets its peeled entry after all other tags.
TEST(ListReferences, RemoteTags) {
  TempRepo repo;
  std::string c1 = repo.commit("one");
  repo.sh("git tag -a -m r release && git tag local");
  // Without "^{}", rev-parse gives the annotated tag object's own id, not the commit.
  std::string tagObject = trim(repo.sh("git rev-parse release"));
  repo.sh("git update-ref refs/remotes/origin/tags/release " + tagObject);
  repo.sh("git update-ref refs/remotes/origin/tags/light " + c1);
  repo.sh("git update-ref refs/remotes/origin/main " + c1);

  RefListing out = listing(repo);
  std::vector<std::tuple<std::string, std::string, bool>> tags;
  for (const auto& t : out.refData.tags) tags.emplace_back(t.hash, t.name, t.annotated);
  // Local tags come first, then remote ones named "<remote>/<name>". Each annotated one is
  // followed by its peeled entry pointing at c1.
  std::vector<std::tuple<std::string, std::string, bool>> expected{
      {c1, "local", false},           {tagObject, "release", false},        {c1, "release", true},
      {c1, "origin/light", false},    {tagObject, "origin/release", false}, {c1, "origin/release", true},
  };
  EXPECT_EQ(tags, expected);
  // The tags/ references are counted as tags, so only origin/main remains a remote branch.
  EXPECT_EQ(names(out.refData.remotes), Strings{"origin/main"});
  EXPECT_EQ(out.branches, (Strings{"main", "remotes/origin/main"}));
  // Remote tags are left out of tagNames, which holds local tag names only.
  EXPECT_EQ(out.tagNames, (Strings{"local", "release"}));

  RefOptionsPayload noRemotes;
  noRemotes.showRemoteBranches = false;
  // With remote branches off, the remote tags go too: only local, release and release's peeled
  // entry remain.
  EXPECT_EQ(listing(repo, noRemotes).refData.tags.size(), 3u);
}

// HEAD in its different states: head id, branchHead and the current branch
// moved (or added) to the front of branches.
TEST(ListReferences, HeadStates) {
  {
    SCOPED_TRACE("unborn");
    TempRepo repo;
    // A fresh repository has no commit. HEAD names a branch with no reference, yet that branch is
    // still reported and listed.
    RefListing out = listing(repo);
    EXPECT_EQ(out.refData.head, std::nullopt);
    EXPECT_TRUE(out.refData.heads.empty());
    EXPECT_EQ(out.branchHead, "main");
    EXPECT_EQ(out.branches, Strings{"main"});
  }
  {
    SCOPED_TRACE("unborn branch beside existing ones");
    TempRepo repo;
    repo.commit("one");
    repo.sh("git branch x && git checkout -q --orphan new");
    RefListing out = listing(repo);
    EXPECT_EQ(out.refData.head, std::nullopt);
    // The orphan branch has no reference but leads the list; the others follow in name order.
    EXPECT_EQ(out.branches, (Strings{"new", "main", "x"}));
  }
  {
    SCOPED_TRACE("current branch moved to the front");
    TempRepo repo;
    std::string c = repo.commit("one");
    repo.sh("git branch a && git branch b && git checkout -q -b zz");
    RefListing out = listing(repo);
    EXPECT_EQ(out.refData.head, c);
    EXPECT_EQ(out.branches, (Strings{"zz", "a", "b", "main"}));
    // Only the branches list is reordered. heads stays sorted by name.
    EXPECT_EQ(names(out.refData.heads), (Strings{"a", "b", "main", "zz"}));
  }
  {
    SCOPED_TRACE("detached at an annotated tag");
    TempRepo repo;
    std::string c = repo.commit("one");
    repo.sh("git branch b && git tag -a -m t v1 && git checkout -q --detach v1");
    // HEAD holding a tag object directly still names the commit.
    repo.sh("id=$(git rev-parse v1) && echo $id >.git/HEAD");
    RefListing out = listing(repo);
    EXPECT_EQ(out.refData.head, c);
    EXPECT_EQ(out.branchHead, std::nullopt);
    EXPECT_EQ(out.branches, (Strings{"b", "main"}));
  }
  {
    SCOPED_TRACE("invalid UTF-8 in a branch name");
    TempRepo repo;
    std::string c = repo.commit("one");
    // Byte 0xFF cannot appear in valid UTF-8.
    repo.sh("git update-ref \"$(printf 'refs/heads/bad\\377name')\" HEAD");
    repo.sh("git symbolic-ref HEAD \"$(printf 'refs/heads/bad\\377name')\"");
    RefListing out = listing(repo);
    // The bad byte comes back as U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_EQ(out.branchHead, "bad\xEF\xBF\xBDname");
    EXPECT_EQ(names(out.refData.heads), (Strings{"bad\xEF\xBF\xBDname", "main"}));
    EXPECT_EQ(out.branches, (Strings{"bad\xEF\xBF\xBDname", "main"}));
  }
}

TEST(ListReferences, ExportedFunctionAnswersRefDataOnly) {
  TempRepo repo;
  std::string c = repo.commit("one");
  auto json = exported::loadRefs(repo.path(), "{}");
  ASSERT_TRUE(json) << json.error().render();
  // loadRefs emits its members in the order head, heads, tags, remotes.
  EXPECT_EQ(*json, R"({"head":")" + c + R"(","heads":[{"hash":")" + c + R"(","name":"main"}],"tags":[],"remotes":[]})");

  // hideRemotes given as a string instead of a list fails decoding with InvalidArgument.
  auto bad = exported::loadRefs(repo.path(), R"({"hideRemotes":"origin"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidArgument);
  EXPECT_TRUE(bad.error().message.starts_with("Could not decode the request: ")) << bad.error().message;

  // A null params value is accepted. This route emits remotes before tags, unlike loadRefs above.
  EXPECT_EQ(exported::request(repo.path(), R"({"method":"loadRefs","params":null})"),
            R"({"head":")" + c + R"(","heads":[{"hash":")" + c + R"(","name":"main"}],"remotes":[],"tags":[]})");
  // Closes the repositories the exported calls opened, before the temporary repository goes away.
  exported::closeAllRepositories();
}

// ---------------------------------------------------------------------------
// Current branch and upstream

TEST(CurrentBranch, UpstreamFromConfiguration) {
  TempRepo home(false);
  // Points the configuration search at home's folder for this scope, so settings outside the test
  // repositories cannot change an upstream.
  engine::testing::ScopedConfigSearchPath isolated(home.dir());

  struct Case {
    const char* what;
    const char* setup;  // git commands run after the first commit
    std::optional<std::string> name;
    std::optional<std::string> upstream;
    bool askGit;  // whether git rev-parse @{u} must agree
  };
  // askGit is set only where git itself can resolve @{u}, through a fetch refspec and an existing
  // reference or through the local remote ".". A merge value without "refs/heads/" is used as it
  // stands, and one outside refs/heads/ keeps its full path. With a repeated remote the last value
  // is used. A remote or merge alone gives no upstream, a detached HEAD gives neither name nor
  // upstream, and an unborn branch still gets its configured upstream.
  const Case cases[] = {
      {"tracking origin/main", "git update-ref refs/remotes/origin/main HEAD && git config branch.main.remote origin"
                               " && git config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'"
                               " && git config branch.main.merge refs/heads/main",
       "main", "origin/main", true},
      {"local upstream", "git checkout -q -b feature && git config branch.feature.remote ."
                         " && git config branch.feature.merge refs/heads/main",
       "feature", "main", true},
      {"merge without prefix", "git config branch.main.remote origin && git config branch.main.merge main",
       "main", "origin/main", false},
      {"merge outside refs/heads", "git config branch.main.remote origin && git config branch.main.merge refs/tags/x",
       "main", "origin/refs/tags/x", false},
      {"last value wins", "git update-ref refs/remotes/up/dev HEAD && git config branch.main.remote origin"
                          " && git config remote.up.fetch '+refs/heads/*:refs/remotes/up/*'"
                          " && git config --add branch.main.remote up && git config branch.main.merge refs/heads/dev",
       "main", "up/dev", true},
      {"only remote set", "git config branch.main.remote origin", "main", std::nullopt, false},
      {"only merge set", "git config branch.main.merge refs/heads/main", "main", std::nullopt, false},
      {"detached", "git config branch.main.remote origin && git config branch.main.merge refs/heads/main"
                   " && git checkout -q --detach",
       std::nullopt, std::nullopt, false},
      {"unborn branch with upstream", "git checkout -q --orphan fresh && git config branch.fresh.remote origin"
                                      " && git config branch.fresh.merge refs/heads/fresh",
       "fresh", "origin/fresh", false},
      {"invalid UTF-8 branch", "git update-ref \"$(printf 'refs/heads/b\\377')\" HEAD"
                               " && git symbolic-ref HEAD \"$(printf 'refs/heads/b\\377')\""
                               " && git config \"$(printf 'branch.b\\377.remote')\" origin"
                               " && git config \"$(printf 'branch.b\\377.merge')\" refs/heads/x",
       "b\xEF\xBF\xBD", "origin/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    repo.commit("one");
    repo.sh(c.setup);
    auto entry = repo.open();
    auto view = repositoryView(entry);
    ASSERT_TRUE(view);
    EXPECT_EQ(currentBranchName(*view), c.name);
    EXPECT_EQ(currentBranchUpstream(*view), c.upstream);
    if (c.askGit) {
      // --abbrev-ref gives the short form, such as "origin/main", which is the form
      // currentBranchUpstream is expected to return.
      EXPECT_EQ(trim(repo.sh("git rev-parse --abbrev-ref @{u}")), c.upstream.value_or(""));
    }
  }

  // With no commit and no configuration, the branch name comes from HEAD alone and there is no
  // upstream.
  TempRepo fresh;
  auto entry = fresh.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  EXPECT_EQ(currentBranchName(*view), "main");
  EXPECT_EQ(currentBranchUpstream(*view), std::nullopt);
}

TEST(CurrentBranch, ExportedFunctionsAndMethods) {
  TempRepo repo;
  repo.commit("one");
  // The result holds an optional: success with no branch differs from failure.
  auto name = exported::currentBranchName(repo.path());
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, std::optional<std::string>("main"));
  EXPECT_EQ(exported::request(repo.path(), R"({"method":"currentBranchName"})"), R"("main")");
  // A missing upstream, and below a detached HEAD, come back as the JSON literal null.
  EXPECT_EQ(exported::request(repo.path(), R"({"method":"currentBranchUpstream"})"), "null");
  repo.sh("git checkout -q --detach");
  EXPECT_EQ(exported::request(repo.path(), R"({"method":"currentBranchName"})"), "null");
  exported::closeAllRepositories();
}

// ---------------------------------------------------------------------------
// Repository summary

TEST(RepoInfo, ComposesListingRemotesAndStashes) {
  TempRepo home(false);
  engine::testing::ScopedConfigSearchPath isolated(home.dir());
  TempRepo repo;
  std::string c = repo.commit("one");
  // The tags are made in reverse order, so the sorted a-tag, b-tag below shows that the summary
  // sorts them.
  repo.sh("git tag b-tag && git tag a-tag && git branch topic && git checkout -q topic");
  // Remotes configured as upstream then origin come back sorted by name.
  repo.sh("git config remote.upstream.url u && git config remote.origin.url o");
  repo.sh("git update-ref refs/remotes/origin/main HEAD");
  repo.write("file", "changed");
  repo.sh("git add file && git stash -q");

  auto entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  RefOptionsPayload options;
  // The one stash made above exists, but with this option off the summary's stash list stays
  // empty.
  options.showStashes = false;
  auto info = loadRepoInfo(*view, options);
  ASSERT_TRUE(info) << info.error().render();
  EXPECT_EQ(info->branches, (Strings{"topic", "main", "remotes/origin/main"}));
  // head is the current branch's name, not a commit id.
  EXPECT_EQ(info->head, "topic");
  EXPECT_EQ(info->remotes, (Strings{"origin", "upstream"}));
  EXPECT_TRUE(info->stashes.empty());
  EXPECT_EQ(info->tags, (Strings{"a-tag", "b-tag"}));
  EXPECT_EQ(info->error, std::nullopt);

  // Remote branches leave the branch list, while configured remote names are still reported.
  options.showRemoteBranches = false;
  info = loadRepoInfo(*view, options);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branches, (Strings{"topic", "main"}));
  EXPECT_EQ(info->remotes, (Strings{"origin", "upstream"}));

  // The JSON form and its member order.
  auto json = exported::loadRepoInfo(repo.path(), R"({"showStashes":false,"showRemoteBranches":false})");
  ASSERT_TRUE(json) << json.error().render();
  EXPECT_EQ(*json, R"({"branches":["topic","main"],"head":"topic","remotes":["origin","upstream"],)"
                   R"("stashes":[],"tags":["a-tag","b-tag"],"error":null})");

  // Asked for, the stash list is passed through as listStashes gives it.
  options.showStashes = true;
  info = loadRepoInfo(*view, options);
  ASSERT_TRUE(info);
  // value() throws if listing the stashes fails, which ends the test with an error.
  std::vector<StashEntry> stashes = listStashes(*view).value();
  ASSERT_EQ(info->stashes.size(), stashes.size());
  for (std::size_t i = 0; i < stashes.size(); ++i) EXPECT_EQ(info->stashes[i].hash, stashes[i].hash);
#if __has_include("stash.cpp")
  ASSERT_EQ(stashes.size(), 1u);
  EXPECT_EQ(stashes[0].baseHash, c);
#endif
  exported::closeAllRepositories();
}
