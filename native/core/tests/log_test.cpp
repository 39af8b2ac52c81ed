// Log options: decoding, the derived records, and the refusals of the graph.
#include <gtest/gtest.h>

#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

// Each record is decoded from an empty object, so every value checked here is that record's
// default; the two records differ on maxCommits (0 against 300) and on whether remote branches
// show.
TEST(LogOptions, DefaultsDifferBetweenTheTwoRecords) {
  auto log = json::decodeText<LogOptions>("{}");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->maxCommits, 0u);
  EXPECT_TRUE(log->showTags);
  // Every boolean listed here is false when its field is absent from the text.
  EXPECT_FALSE(log->showRemoteBranches || log->showRemoteHeads || log->deferRemoteRefs ||
               log->includeCommitsMentionedByReflogs || log->onlyFollowFirstParent || log->gerritShowChangeRefs ||
               log->deferUncommittedChanges || log->showUncommittedChanges || log->showUntrackedFiles ||
               log->showCommitsOnlyReferencedByTags || log->useMailmap);
  EXPECT_EQ(log->commitOrdering, CommitOrdering::Date);
  // branches, authors and gerritRefs come out as empty optionals after decoding {}, not as empty
  // lists.
  EXPECT_FALSE(log->branches || log->authors || log->gerritRefs);
  EXPECT_TRUE(log->remotes.empty() && log->hideRemotes.empty() && log->filterPaths.empty());

  auto graph = json::decodeText<GraphOptions>("{}");
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->maxCommits, 300u);
  EXPECT_TRUE(graph->showTags);
  EXPECT_TRUE(graph->showRemoteBranches);
  EXPECT_FALSE(graph->firstParentOnly);
  EXPECT_EQ(graph->ordering, CommitOrdering::Date);
}

// Each row pairs JSON text with either nullptr, meaning it must decode, or the exact error text it
// must produce.
TEST(LogOptions, DecodingTable) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: decodes
  };
  // Rows of note: a repeated key fails rather than one value winning; -1 and 4294967296 (one past
  // the largest u32) both fail the range check; null is refused for plain fields but accepted for
  // branches, authors and gerritRefs; unknown keys and wrongly cased ones such as ShowTags are
  // ignored; an array decodes by position.
  const Case logCases[] = {
      {R"({"commitOrdering":"author-date"})", nullptr},
      {R"({"commitOrdering":"topo","branches":null,"authors":null,"gerritRefs":null})", nullptr},
      {R"({"commitOrdering":"committer-date"})",
       "unknown variant `committer-date`, expected one of `date`, `author-date`, `topo`"},
      {R"({"maxCommits":1,"maxCommits":2})", "duplicate field `maxCommits`"},
      {R"({"maxCommits":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"maxCommits":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"maxCommits":null})", "invalid type: null, expected u32"},
      {R"({"showTags":null})", "invalid type: null, expected a boolean"},
      {R"({"remotes":null})", "invalid type: null, expected a sequence"},
      {R"({"filterPaths":"src"})", "invalid type: string \"src\", expected a sequence"},
      {R"({"ShowTags":1,"unknown":[{}]})", nullptr},
      {R"([null,null,5,false])", nullptr},
      {R"("x")", "invalid type: string \"x\", expected struct LogOptions"},
  };
  // ASSERT_FALSE ends the loop at the first row that should fail but decodes, so r.error() is only
  // read from a failed result.
  for (const auto& c : logCases) {
    auto r = json::decodeText<LogOptions>(c.json);
    if (c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(r) << c.json << ": " << (r ? "" : r.error());
    }
  }
  // In the positional form the second element fills authors, the third maxCommits and the fourth
  // showTags: ["a"] gives authors {"a"}, 5 gives maxCommits 5, false gives showTags false.
  auto arr = json::decodeText<LogOptions>(R"([null,["a"],5,false])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->maxCommits, 5u);
  EXPECT_FALSE(arr->showTags);
  EXPECT_EQ(arr->authors, std::vector<std::string>{"a"});

  // GraphOptions uses ordering, paths and firstParentOnly for what LogOptions calls
  // commitOrdering, filterPaths and onlyFollowFirstParent; the repeated-key rule applies to it
  // too.
  auto graph = json::decodeText<GraphOptions>(R"({"ordering":"topo","paths":["src"],"firstParentOnly":true})");
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->ordering, CommitOrdering::Topo);
  auto badGraph = json::decodeText<GraphOptions>(R"({"ordering":"date","ordering":"topo"})");
  ASSERT_FALSE(badGraph);
  EXPECT_EQ(badGraph.error(), "duplicate field `ordering`");
}

// logOptionsFromGraph carries paths, first-parent, hidden remotes, ordering and authors over, and
// puts its second argument into remotes. It switches on uncommitted changes, untracked files and
// tag-only commits, keeps the other listed flags off, and takes maxCommits 300 from the graph
// default.
TEST(LogOptions, Derivations) {
  GraphOptions g;
  g.paths = {"src"};
  g.firstParentOnly = true;
  g.showRemoteBranches = false;
  g.hideRemotes = {"upstream"};
  g.ordering = CommitOrdering::Topo;
  g.authors = std::vector<std::string>{"me"};
  LogOptions o = logOptionsFromGraph(g, {"a", "b"});
  EXPECT_EQ(o.filterPaths, std::vector<std::string>{"src"});
  EXPECT_TRUE(o.onlyFollowFirstParent);
  EXPECT_TRUE(o.showUncommittedChanges && o.showUntrackedFiles && o.showCommitsOnlyReferencedByTags);
  EXPECT_FALSE(o.showRemoteBranches || o.showRemoteHeads || o.deferRemoteRefs || o.gerritShowChangeRefs ||
               o.useMailmap || o.deferUncommittedChanges || o.includeCommitsMentionedByReflogs);
  EXPECT_EQ(o.maxCommits, 300u);
  EXPECT_EQ(o.remotes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.hideRemotes, std::vector<std::string>{"upstream"});
  EXPECT_EQ(o.commitOrdering, CommitOrdering::Topo);
  EXPECT_EQ(o.authors, g.authors);
  EXPECT_FALSE(o.gerritRefs || o.branches);
  // showRemoteHeads follows showRemoteBranches: it was false above and is true once the graph
  // shows remote branches.
  g.showRemoteBranches = true;
  EXPECT_TRUE(logOptionsFromGraph(g, {}).showRemoteHeads);

  // refOptionsFromGraph sets both remote flags from g.showRemoteBranches, which is now true, and
  // leaves change refs off.
  RefOptionsPayload fromGraph = refOptionsFromGraph(g);
  EXPECT_TRUE(fromGraph.showRemoteBranches && fromGraph.showRemoteHeads);
  EXPECT_FALSE(fromGraph.showChangeRefs);
  EXPECT_EQ(fromGraph.hideRemotes, g.hideRemotes);

  // In refOptionsFromLog, deferRemoteRefs holds back showRemoteBranches, while showRemoteHeads and
  // gerritShowChangeRefs pass through unchanged; clearing the defer flag lets the branches through
  // again.
  LogOptions l;
  l.showRemoteBranches = true;
  l.deferRemoteRefs = true;
  l.showRemoteHeads = true;
  l.gerritShowChangeRefs = true;
  RefOptionsPayload fromLog = refOptionsFromLog(l);
  EXPECT_FALSE(fromLog.showRemoteBranches);
  EXPECT_TRUE(fromLog.showRemoteHeads && fromLog.showChangeRefs);
  l.deferRemoteRefs = false;
  EXPECT_TRUE(refOptionsFromLog(l).showRemoteBranches);
}

// Rows fix the order of checks: reflogs without explicit branches are refused first, then an
// asked-for mailmap, then replace refs. A mailmap is refused only when useMailmap is set and the
// work tree's .mailmap is a file or a directory, not a dangling link or a link to a file.
TEST(LogOptions, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    const char* setup;
    bool reflogs, branches, mailmap;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"plain", "true", false, false, false, nullptr},
      {"reflogs without branches", "true", true, false, false, "Commits mentioned by reflogs are not read by the engine"},
      {"reflogs with branches", "true", true, true, false, nullptr},
      {"mailmap asked, none present", "true", false, false, true, nullptr},
      {"mailmap file", "echo 'A <a@b>' > .mailmap", false, false, true, "The engine does not apply .mailmap"},
      {"mailmap directory", "mkdir .mailmap", false, false, true, "The engine does not apply .mailmap"},
      {"mailmap dangling link", "ln -s nowhere .mailmap", false, false, true, nullptr},
      // git does not follow a .mailmap link in the working tree (it warns and
      // reads none), so there is nothing to refuse.
      {"mailmap link to a file", "echo x > mm && ln -s mm .mailmap", false, false, true, nullptr},
      {"mailmap present but not asked", "echo x > .mailmap", false, false, false, nullptr},
      {"replace ref", "git replace HEAD HEAD~1", false, false, false,
       "The engine does not apply replacement objects (git replace)"},
      {"reflogs refusal comes first", "git replace HEAD HEAD~1 && echo x > .mailmap", true, false, true,
       "Commits mentioned by reflogs are not read by the engine"},
      {"mailmap refusal before replace", "git replace HEAD HEAD~1 && echo x > .mailmap", false, false, true,
       "The engine does not apply .mailmap"},
  };
  // Every case starts from a fresh repository with two commits, so HEAD~1 exists for git replace;
  // the setup runs before the repository is opened.
  for (const auto& c : cases) {
    TempRepo repo;
    commitAt(repo, "one", 1000);
    commitAt(repo, "two", 2000);
    repo.sh(c.setup);
    EntryRef entry = repo.open();
    auto view = repositoryView(entry);
    ASSERT_TRUE(view);
    LogOptions o;
    o.includeCommitsMentionedByReflogs = c.reflogs;
    if (c.branches) o.branches = std::vector<std::string>{"main"};
    o.useMailmap = c.mailmap;
    auto refusal = graphRefusal(*view, o);
    if (c.refusal) {
      ASSERT_TRUE(refusal) << c.name;
      EXPECT_EQ(refusal->render(), std::string("Unsupported: ") + c.refusal) << c.name;
    } else {
      // The message is built only when the expectation fails, which is when refusal holds a value,
      // so render() is never called on an empty one.
      EXPECT_FALSE(refusal) << c.name << ": " << refusal->render();
    }
  }
}
