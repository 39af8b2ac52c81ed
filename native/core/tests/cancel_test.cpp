// What a call costs, and calls that stop when asked: every kind of long loop
// checks the call's cancel token and ends with Cancelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cost.h"
#include "api/dispatch.h"
#include "api/operations.h"
#include "base/cancel.h"
#include "fixture.h"

using namespace engine;
using engine::testing::TempRepo;

namespace {

// Moves each string into its own argument slot, keeping the given order, so a test can build an
// export's arguments from plain text.
api::Args textArgs(std::vector<std::string> texts) {
  api::Args args;
  for (auto& t : texts) args.emplace_back(std::move(t));
  return args;
}

// Asks callCost what a call of the named export with these text arguments costs; the lookup
// failure is reported with the name.
api::Cost costOf(std::string_view name, std::vector<std::string> texts) {
  const api::Operation* row = api::findExport(name);
  EXPECT_NE(row, nullptr) << name;
  return api::callCost(*row, textArgs(std::move(texts)));
}

}  // namespace

TEST(CallCost, RequestFollowsTheMethodTheDispatcherWouldRun) {
  using enum api::Cost;
  struct Case { const char* envelope; api::Cost cost; };
  // Each envelope is what the request export receives as its second argument, after the repository
  // path.
  const Case cases[] = {
      {R"({"method":"refs"})", Interactive},
      {R"({"method":"status"})", Interactive},
      {R"({"method":"graph"})", Interactive},  // a page of 300
      {R"({"method":"graph","params":{"maxCommits":1000000}})", Background},
      {R"({"method":"graph","params":{"authors":["a"]}})", Background},
      {R"({"method":"graph","params":{"paths":["src"]}})", Background},
      {R"({"method":"searchHistory","params":{"query":"x"}})", Background},
      // Only the envelope's own "method" counts, read after JSON unescaping.
      {R"({"params":{"method":"x","authors":["a"]},"method":"graph"})", Background},
      {R"({"params":{"method":"searchHistory"},"method":"refs"})", Interactive},
      {R"({"method":"gr\u0061ph","params":{"maxCommits":1000000}})", Background},
      {R"({"method":"search\u0048istory","params":{"query":"x"}})", Background},
      {R"({"method":"loadCommits","params":{"maxCommits":300}})", Interactive},
      {R"({"method":"loadCommits","params":{"maxCommits":300,"commitOrdering":"author-date"}})", Background},
      // Whatever fails at once is interactive.
      {R"({"method":"nope"})", Interactive},
      {R"({"method":)", Interactive},
      {R"([1,2])", Interactive},
      {R"({"method":"graph","params":{"maxCommits":"many"}})", Interactive},
  };
  for (const Case& c : cases) EXPECT_EQ(costOf("request", {"/repo", c.envelope}), c.cost) << c.envelope;
}

TEST(CallCost, GraphPagesAreInteractiveUnlessLargeFilteredOrWholeHistory) {
  using enum api::Cost;
  struct Case { const char* options; api::Cost cost; };
  // A page of 5000 commits is still Interactive and 5001 is Background; any authors key, even an
  // empty list, counts as a filter, while unparsable options stay Interactive.
  const Case cases[] = {
      {R"({})", Interactive},
      {R"({"maxCommits":300,"showRemoteBranches":true,"showUncommittedChanges":true})", Interactive},
      {R"({"maxCommits":300,"commitOrdering":"topo"})", Interactive},
      {R"({"maxCommits":5000})", Interactive},
      {R"({"maxCommits":5001})", Background},
      {R"({"maxCommits":300,"authors":[]})", Background},
      {R"({"maxCommits":300,"filterPaths":["a.txt"]})", Background},
      {R"({"maxCommits":300,"commitOrdering":"author-date"})", Background},
      {R"(not json)", Interactive},
  };
  for (const Case& c : cases) EXPECT_EQ(costOf("loadCommits", {"/repo", c.options}), c.cost) << c.options;
  // These exports cover the whole history and cost Background whatever their arguments, while refs
  // and one file's diff stay Interactive.
  EXPECT_EQ(costOf("searchHistory", {"/repo", "x"}), Background);
  EXPECT_EQ(costOf("countCommitsBefore", {"/repo"}), Background);
  EXPECT_EQ(costOf("parseGerritMetas", {"/repo"}), Background);
  EXPECT_EQ(costOf("loadRefs", {"/repo", "{}"}), Interactive);
  EXPECT_EQ(costOf("loadCommitFileDiff", {"/repo", "a", "b"}), Interactive);
}

TEST(CancelToken, ChecksSeeTheTokenOfTheirThreadOnly) {
  // With no scope on this thread no token is in force, so the check is false.
  EXPECT_FALSE(callCancelled());
  CancelToken token;
  {
    // The scope puts token in force for this thread until it ends; a cancel made afterwards is
    // seen at the very next check.
    CancelScope scope(&token);
    EXPECT_FALSE(callCancelled());
    token.cancel();
    EXPECT_TRUE(callCancelled());
    {
      // A nested scope with null hides the outer token until it closes, after which the outer,
      // cancelled token is seen again.
      CancelScope none(nullptr);
      EXPECT_FALSE(callCancelled());
    }
    EXPECT_TRUE(callCancelled());
  }
  // Leaving the outer scope takes the token away, so checks are false again even though the token
  // stays cancelled.
  EXPECT_FALSE(callCancelled());

  CancelToken counted;
  // Counted cancellation: the first two checks are false, the third and every later one true, as
  // the four checks below trace.
  counted.cancelAtCheck(3);
  CancelScope scope(&counted);
  EXPECT_FALSE(callCancelled());
  EXPECT_FALSE(callCancelled());
  EXPECT_TRUE(callCancelled());
  EXPECT_TRUE(callCancelled());
}

// A repository where every long loop has many steps: 40 commits, a Gerrit
// meta chain, a file with changes spread over many places, changed files in
// the working tree.
class Cancel : public ::testing::Test {
 protected:
  // Built once for every test of the suite, and the tests only read it or clone it.
  static void SetUpTestSuite() {
    repo_ = new TempRepo();
    std::string lines;
    // 400 numbered lines, so that the later rewrite touches big.txt in many separate places.
    for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + "\n";
    repo_->write("big.txt", lines);
    for (int i = 0; i < 8; ++i) repo_->write("f" + std::to_string(i) + ".txt", "one\n");
    repo_->commit("first");
    // Commits 1 to 39 each rewrite f0.txt, giving 40 commits with the first one.
    for (int i = 1; i < 40; ++i) {
      repo_->write("f0.txt", "change " + std::to_string(i) + "\n");
      repo_->commit("commit " + std::to_string(i), i * 60);
    }
    // Pairs of lines swapped every ten lines: lines that both sides have, so
    // that the line diff splits its work into many parts.
    std::string changed;
    for (int i = 0; i < 400; ++i) changed += "line " + std::to_string(i % 10 == 0 ? i + 1 : i % 10 == 1 ? i - 1 : i) + "\n";
    repo_->write("big.txt", changed);
    last_ = repo_->commit("spread changes", 3000);
    // A meta ref for change 1 under origin, pointing at HEAD, gives parseGerritMetas a chain to
    // follow.
    repo_->sh("git update-ref refs/remotes/origin/changes/01/1/meta HEAD");
    // Written after the last commit, so all eight files stay uncommitted changes for the status
    // count.
    for (int i = 0; i < 8; ++i) repo_->write("f" + std::to_string(i) + ".txt", "dirty\n");
  }
  static void TearDownTestSuite() {
    delete repo_;
    repo_ = nullptr;
    // Closes every repository the registry still holds, so none outlives the suite.
    RepositoryRegistry::instance().closeAll();
  }

  // Runs the exported function, cancelled at its n-th check.
  static Result<api::Answer> cancelledAt(std::uint32_t check, std::string_view name, const api::Args& args) {
    // The scope lives until callExport returns, so every check made during the call sees this
    // token.
    CancelToken token;
    token.cancelAtCheck(check);
    CancelScope scope(&token);
    return api::callExport(name, args);
  }

  static inline TempRepo* repo_ = nullptr;
  static inline std::string last_;
};

TEST_F(Cancel, EveryLongLoopStopsWhenAsked) {
  const std::string r = repo_->path();
  struct Case {
    const char* what;
    const char* name;
    api::Args args;
  };
  const std::vector<Case> cases = {
      {"graph walk", "loadCommits", textArgs({r, R"({"maxCommits":100})"})},
      {"filtered walk", "loadCommits", textArgs({r, R"({"maxCommits":100,"authors":["nobody"]})"})},
      {"author-date walk", "loadCommits", textArgs({r, R"({"maxCommits":100,"commitOrdering":"author-date"})"})},
      {"search", "searchHistory", textArgs({r, "no such words"})},
      {"authors", "authors", textArgs({r})},
      {"author statistics", "authorStats", textArgs({r})},
      {"heatmap", "activityHeatmap", textArgs({r})},
      {"count", "countCommitsBefore", api::Args{r, std::monostate{}, std::string("HEAD~30"), false, false}},
      {"gerrit chain", "parseGerritMetas", api::Args{r, std::string("origin"), std::vector<std::int64_t>{1}, std::monostate{}}},
      {"line diff", "loadCommitFileDiff", textArgs({r, last_, "big.txt"})},
      {"line counts", "loadLineCounts", api::Args{r, std::monostate{}, last_, std::string(R"(["big.txt"])")}},
      {"status", "countUncommittedChanges", api::Args{r, true}},
  };
  for (const Case& c : cases) {
    // Each call first runs whole without a token, proving the arguments are good, so a failure
    // below can only come from the cancellation.
    auto whole = api::callExport(c.name, c.args);
    ASSERT_TRUE(whole.has_value()) << c.what << ": " << whole.error().render();
    // An open repository keeps its status answer; a fresh one has to scan.
    RepositoryRegistry::instance().closeAll();
    // Stopping at the third check lets the first two pass, so the call is stopped after it has
    // begun checking rather than at its first check.
    auto stopped = cancelledAt(3, c.name, c.args);
    ASSERT_FALSE(stopped.has_value()) << c.what << " ran to its end";
    // The rendered error is the same for every kind of loop.
    EXPECT_EQ(stopped.error().render(), "Cancelled: The call was cancelled") << c.what;
  }
}

TEST_F(Cancel, TheCountStopsAlsoOnTheCommitGraphPath) {
  TempRepo copy(false);
  // A clone of the suite's repository with a commit-graph written, so the count takes the path
  // that reads the graph.
  copy.sh("git clone -q " + repo_->path() + " . && git commit-graph write --reachable");
  auto stopped = cancelledAt(3, "countCommitsBefore",
                             api::Args{copy.path(), std::monostate{}, std::string("HEAD~30"), false, false});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
}

TEST_F(Cancel, HistogramLineDiffsStopToo) {
  TempRepo copy(false);
  // The same line diff, but with git's histogram algorithm chosen through the configuration.
  copy.sh("git clone -q " + repo_->path() + " . && git config diff.algorithm histogram");
  auto stopped = cancelledAt(3, "loadCommitFileDiff", textArgs({copy.path(), last_, "big.txt"}));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
}

TEST_F(Cancel, RequestAnswersTheCancellationAsAnErrorAnswer) {
  CancelToken token;
  // Cancelled before the call starts; the request still answers with a JSON error text instead of
  // failing.
  token.cancel();
  CancelScope scope(&token);
  EXPECT_EQ(api::dispatchRequest(repo_->path(), R"({"method":"searchHistory","params":{"query":"x"}})"),
            R"({"error":"Cancelled: The call was cancelled"})");
}
