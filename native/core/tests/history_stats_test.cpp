// Search, commit text and statistics, checked against git log, git shortlog
// and git rev-list on the same fixtures, with and without a commit-graph
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "history/commit_text.h"
#include "history/search.h"
#include "history/statistics.h"
#include "history/tips.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

namespace {

// Each call rewrites the file with the message and time, so the commit always has a change to
// record even when messages repeat. Example: three "x" commits at 1000, 1001 and 1002 write
// "x1000", "x1001" and "x1002". Author and committer dates are both the given seconds at +0000, so
// committer order is fixed by the times passed in.
void commitAs(TempRepo& repo, const std::string& name, const std::string& email, const std::string& message,
              long long time, const std::string& file = "f.txt") {
  repo.write(file, message + std::to_string(time) + "\n");
  repo.sh("git add -A && GIT_AUTHOR_NAME='" + name + "' GIT_AUTHOR_EMAIL='" + email + "' GIT_AUTHOR_DATE='@" +
          std::to_string(time) + " +0000' GIT_COMMITTER_DATE='@" + std::to_string(time) +
          " +0000' git commit -q -m '" + message + "'");
}

// Authors with several e-mails, a mailmap entry, merges, a tag on a side
// line, a remote-tracking branch, a stash and a commit only the stash reaches.
struct People {
  // Lives as long as the People object; every shared test only opens and reads it.
  TempRepo repo;
  // Id of the first commit, "Add parser".
  std::string root;

  People() {
    commitAs(repo, "Alpha", "a1@x", "Add parser", 1000);
    root = trimmed(repo.sh("git rev-parse HEAD"));
    commitAs(repo, "Alpha", "a1@x", "fix: parser crash", 1100);
    // Under old@x, folded into Alpha <a1@x> by the mailmap written last. The two-paragraph message
    // lets the search check that a hit carries only the subject.
    commitAs(repo, "Alpha", "old@x", "Merge-like subject\n\nMerge notes on a second line", 1200);
    commitAs(repo, "Beta", "b1@x", "Document FIX process", 1300);
    // Side branches off at "Document FIX process" (1300).
    repo.sh("git checkout -q -b side");
    commitAs(repo, "Gamma", "g@x", "side work", 1400, "side.txt");
    commitAs(repo, "Beta", "b2@x", "more side work", 1500, "side.txt");
    // v1 is an annotated tag on the side tip (1500), so code that lists tips must peel it to its
    // commit.
    repo.sh("git tag -a -m 'a tag' v1 && git checkout -q main");
    commitAs(repo, "Alpha", "a2@x", "main work", 1600);
    // A merge commit: counted by authors on HEAD, left out of every --no-merges statistic.
    mergeAt(repo, "side", "Merge branch side", 1700);
    // Resets to the merge's first parent (1600) and commits Delta there. After the branch is
    // deleted, only the lightweight tag only-tag reaches that commit.
    repo.sh("git checkout -q -b lonely && git reset -q --hard HEAD~1");
    commitAs(repo, "Delta", "d@x", "only on a tag", 1800, "t.txt");
    repo.sh("git tag only-tag && git checkout -q main && git branch -D lonely -q");
    // HEAD~2 is "Document FIX process", reached through the merge's first parent and then its
    // parent.
    repo.sh("git update-ref refs/remotes/origin/main HEAD~2");
    commitAs(repo, "Alpha", "a1@x", "after remote", 1900);
    repo.write("f.txt", "stashed\n");
    // The stash's commits are reached only through refs/stash, and its first parent is the HEAD of
    // that moment ("after remote").
    repo.sh("GIT_COMMITTER_DATE='@2000 +0000' GIT_AUTHOR_DATE='@2000 +0000' git stash -q");
    // Written last and never committed, so no commit contains it and it is read from the working
    // tree.
    repo.write(".mailmap", "Alpha <a1@x> <old@x>\n");
  }
};

// Built on first use and shared by every test that calls it. It is heap-allocated and never
// deleted, so no destructor runs at exit.
People& people() {
  static People* p = new People();
  return *p;
}

// Unwraps a Result, recording a non-fatal failure with the rendered error when it is empty. It
// then returns a default T so the test goes on to its remaining checks.
template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().render());
  return r ? std::move(*r) : T{};
}

RepositoryView viewOf(const EntryRef& entry) { return std::move(*repositoryView(entry)); }

// Same layout as git shortlog -sne: count right-aligned in six columns, a tab, then "name
// <email>".
std::string shortlogOf(const std::vector<AuthorStat>& stats) {
  std::ostringstream out;
  for (const auto& s : stats) out << std::setw(6) << s.commits << '\t' << s.name << " <" << s.email << ">\n";
  return out.str();
}

}  // namespace

TEST(HistoryStats, AuthorStatsMatchShortlogWithMailmap) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  auto stats = ok(authorStats(view));
  // Stdin comes from /dev/null so shortlog never reads the test's own input.
  std::string git = p.repo.sh("git shortlog -sne --no-merges --all </dev/null");
  // Same entries; git breaks ties between equal counts by the whole line.
  auto sorted = [](std::string text) {
    auto l = lines(text);
    std::sort(l.begin(), l.end());
    return l;
  };
  EXPECT_EQ(sorted(shortlogOf(stats)), sorted(git));
  // Engine order: higher count first, then name ascending on equal counts.
  EXPECT_TRUE(std::is_sorted(stats.begin(), stats.end(), [](auto& a, auto& b) {
    return a.commits != b.commits ? a.commits > b.commits : a.name < b.name;
  }));
  // The mailmap folds old@x into Alpha <a1@x>.
  auto alpha = std::find_if(stats.begin(), stats.end(), [](auto& s) { return s.email == "a1@x"; });
  ASSERT_NE(alpha, stats.end());
  // a1@x commits outside merges: Add parser, fix: parser crash, Merge-like subject (old@x mapped)
  // and after remote, so 4. "main work" stays under a2@x.
  EXPECT_EQ(alpha->commits, 4u);
}

TEST(HistoryStats, MailmapFromConfiguredFile) {
  TempRepo repo;
  commitAs(repo, "Old Name", "old@x", "one", 1000);
  commitAs(repo, "Other", "o@x", "two", 1100);
  // Placed inside .git so it is neither tracked nor picked up as a working-tree .mailmap.
  repo.write(".git/custom.mailmap", "New Name <new@x> <old@x>\n");
  repo.sh("git config mailmap.file " + (repo.dir() / ".git/custom.mailmap").string());
  auto view = viewOf(repo.open());
  auto stats = ok(authorStats(view));
  EXPECT_EQ(shortlogOf(stats), repo.sh("git shortlog -sne --no-merges --all </dev/null"));

  // A mailmap kept in a blob of the repository.
  repo.sh("git config --unset mailmap.file");
  // The .mailmap is committed only on maps. Checking out main removes it from the working tree,
  // leaving mailmap.blob as the only place it can be found.
  repo.sh("git checkout -q -b maps && printf 'Blob Name <blob@x> <o@x>\\n' > .mailmap && git add .mailmap && "
          "git commit -q -m maps && git checkout -q main && git config mailmap.blob maps:.mailmap");
  // A fresh open, so the view sees the changed configuration.
  auto blobView = viewOf(repo.open());
  std::string git = repo.sh("git shortlog -sne --no-merges --all </dev/null");
  // Shows that git itself applied the blob before the engine is held to the same text.
  EXPECT_NE(git.find("Blob Name <blob@x>"), std::string::npos);
  EXPECT_EQ(shortlogOf(ok(authorStats(blobView))), git);
}

TEST(HistoryStats, AuthorsKeepEachNamesMostUsedEmail) {
  TempRepo repo;
  // Alpha uses a1 three times and a2 once, so a1 is the address kept.
  for (int i = 0; i < 3; ++i) commitAs(repo, "Alpha", "a1", "x", 1000 + i);
  commitAs(repo, "Alpha", "a2", "x", 1010);
  commitAs(repo, "Beta", "b1", "x", 1020);
  auto view = viewOf(repo.open());
  EXPECT_EQ(json::toJson(ok(authors(view))), R"([{"name":"Alpha","email":"a1"},{"name":"Beta","email":"b1"}])");

  TempRepo tie;
  int t = 1000;
  // a2 and a1 are each used twice. The expected a1 is both the lexically smaller address and the
  // one on the newest commit (time 1003).
  for (const char* e : {"a2", "a1", "a2", "a1"}) commitAs(tie, "Alpha", e, "x", t++);
  auto tieView = viewOf(tie.open());
  EXPECT_EQ(json::toJson(ok(authors(tieView))), R"([{"name":"Alpha","email":"a1"}])");

  // A repository with no commits: authors and authorStats both give NotFound, unlike search, which
  // returns an empty list.
  TempRepo empty;
  auto emptyView = viewOf(empty.open());
  auto none = authors(emptyView);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().render(), "NotFound: The repository has no commits");
  EXPECT_EQ(authorStats(emptyView).error().render(), "NotFound: The repository has no commits");
}

TEST(HistoryStats, AuthorsCountMergesStatisticsDoNot) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  // authors walks HEAD only, merges included: compare with git log.
  std::string git = p.repo.sh("git log --format='%an' HEAD | sort -u");
  std::string ours;
  for (const auto& a : ok(authors(view))) ours += a.name + "\n";
  EXPECT_EQ(ours, git);
  auto cells = ok(activityHeatmap(view));
  std::uint64_t total = 0;
  for (const auto& c : cells) total += c.count;
  // Equals the count of every non-merge commit from all refs, including the Delta commit behind
  // only-tag and the stash's non-merge commit.
  EXPECT_EQ(std::to_string(total), trimmed(p.repo.sh("git rev-list --count --no-merges --all")));
}

TEST(HistoryStats, HeatmapSlots) {
  // Expected slot is weekday * 24 + hour, with weekday 0 as Sunday, since the epoch (0) gives
  // weekday 4.
  struct Case {
    std::int64_t seconds, offset;
    int weekday, hour;
  } cases[] = {
      {0, 0, 4, 0},
      {-1, 0, 3, 23},
      {1700000000, 3600, 2, 23},
      {-86400 * 7, 0, 4, 0},
      {-86400 * 7 - 1, -3600, 3, 22},
      {86399, 0, 4, 23},
  };
  // Example: 1700000000 is 22:13 UTC on a Tuesday. The +3600 offset moves it to 23h, giving slot 2
  // * 24 + 23 = 71.
  for (const auto& c : cases) EXPECT_EQ(heatmapSlot(c.seconds, c.offset), c.weekday * 24 + c.hour) << c.seconds;
  // Seconds plus offset beyond the int64 range give -1, not a slot.
  EXPECT_EQ(heatmapSlot(INT64_MAX, 3600), -1);
}

TEST(HistoryStats, HeatmapReadsSignatureTimes) {
  TempRepo repo;
  // Hash of the empty tree, shared by every hand-written commit.
  std::string tree = trimmed(repo.sh("git hash-object -t tree -w /dev/null"));
  std::string parent;
  // Times 0, -1, a +0100 time, an unparsable time and a time with no offset. Each object names the
  // previous one as parent, forming one chain.
  for (const char* sig : {"0 +0000", "-1 +0000", "1700000000 +0100", "notatime +0000", "1700000000"}) {
    std::string body = "tree " + tree + "\n" + (parent.empty() ? "" : "parent " + parent + "\n") +
                       "author A <a@x> " + sig + "\ncommitter C <c@x> 1000 +0000\n\nm\n";
    repo.write("obj", body);
    // --literally stores the objects even though some author lines are malformed.
    parent = trimmed(repo.sh("git hash-object -t commit -w --literally obj"));
  }
  repo.sh("git update-ref refs/heads/main " + parent);
  auto view = viewOf(repo.open());
  auto cells = ok(activityHeatmap(view));
  std::sort(cells.begin(), cells.end(), [](auto& a, auto& b) { return a.weekday * 24 + a.hour < b.weekday * 24 + b.hour; });
  // The unparsable time is skipped; a missing offset is UTC (weekday 2 22h).
  EXPECT_EQ(json::toJson(cells),
            R"([{"weekday":2,"hour":22,"count":1},{"weekday":2,"hour":23,"count":1},)"
            R"({"weekday":3,"hour":23,"count":1},{"weekday":4,"hour":0,"count":1}])");
}

TEST(HistoryStats, CountCommitsBeforeMatchesRevList) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  // ^{commit} peels the annotated v1 to its commit. git counts commits reachable from HEAD,
  // branches, tags and, when asked, remotes, minus those the target reaches.
  for (const std::string rev : {"HEAD", "HEAD~1", "HEAD~2", "side", "v1", "only-tag", "origin/main"}) {
    std::string hash = trimmed(p.repo.sh("git rev-parse " + rev + "^{commit}"));
    for (bool remotes : {false, true}) {
      CountBeforeParams params;
      params.hash = hash;
      params.showRemoteBranches = remotes;
      std::string git = trimmed(p.repo.sh("git rev-list --count HEAD --branches --tags " +
                                          std::string(remotes ? "--remotes " : "") + "^" + hash));
      EXPECT_EQ(std::to_string(ok(countCommitsBefore(view, params))), git) << rev << remotes;
    }
    CountBeforeParams branches;
    branches.hash = hash;
    // A branch list replaces the default tips: only side and main are counted.
    branches.branches = std::vector<std::string>{"side", "main"};
    EXPECT_EQ(std::to_string(ok(countCommitsBefore(view, branches))),
              trimmed(p.repo.sh("git rev-list --count side main ^" + hash)));
  }
}

TEST(HistoryStats, CountCommitsBeforeLinearAndRefusals) {
  TempRepo repo;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    commitAs(repo, "A", "a@x", "c" + std::to_string(i), 1000 + i);
    ids.push_back(trimmed(repo.sh("git rev-parse HEAD")));
  }
  auto view = viewOf(repo.open());
  CountBeforeParams p;
  p.hash = ids.back();
  // The newest commit leaves nothing reachable that it does not reach. The oldest leaves the other
  // 9.
  EXPECT_EQ(ok(countCommitsBefore(view, p)), 0u);
  p.hash = ids.front();
  EXPECT_EQ(ok(countCommitsBefore(view, p)), 9u);

  struct Refusal {
    std::optional<std::vector<std::string>> branches;
    bool reflogs;
    std::string error;
  } refusals[] = {
      {std::nullopt, true, "Unsupported: Commits mentioned by reflogs are not counted by the engine"},
      {std::vector<std::string>{}, false,
       "Unsupported: An empty branch list counts from HEAD; the engine does not guess that"},
      {std::vector<std::string>{"main", "--glob=refs/heads/*"}, false,
       "Unsupported: Custom branch glob patterns are not resolved by the engine"},
      {std::vector<std::string>{"--glob"}, false, "NotFound: Could not resolve '--glob': "},
      {std::vector<std::string>{"nope"}, false, "NotFound: Could not resolve 'nope': "},
  };
  for (const auto& r : refusals) {
    CountBeforeParams q;
    q.hash = ids.front();
    q.branches = r.branches;
    q.includeReflogs = r.reflogs;
    auto answer = countCommitsBefore(view, q);
    ASSERT_FALSE(answer.has_value()) << r.error;
    // Prefix match, because resolution errors carry more text after the name.
    EXPECT_TRUE(answer.error().render().starts_with(r.error)) << answer.error().render();
  }
  CountBeforeParams unknown;
  // Forty hex digits that name no object give NotFound.
  unknown.hash = "0123456789012345678901234567890123456789";
  EXPECT_EQ(countCommitsBefore(view, unknown).error().kind, ErrorKind::NotFound);
}

TEST(HistoryStats, CountCommitsBeforeUnreachedTargetCountsEverything) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  CountBeforeParams params;
  // No counted tip reaches the stash, yet its parent is HEAD. The expected number therefore still
  // excludes everything the stash reaches, as git's count does.
  params.hash = trimmed(p.repo.sh("git rev-parse refs/stash"));
  EXPECT_EQ(std::to_string(ok(countCommitsBefore(view, params))),
            trimmed(p.repo.sh("git rev-list --count HEAD --branches --tags ^refs/stash")));
}

TEST(HistorySearch, MatchesGitLogGrep) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  // Compared with -i -E, so queries are case-insensitive extended regular expressions.
  for (const std::string query : {"FIX", "^Merge", "work$", "parser|side", "w.rk"}) {
    std::vector<std::string> ours;
    for (const auto& hit : ok(searchHistory(view, SearchParams{query}))) ours.push_back(hit.hash);
    // Committer times are distinct: the order is git's default order.
    auto git = lines(p.repo.sh("git log -i -E --format=%H --all --grep='" + query + "'"));
    EXPECT_EQ(ours, git) << query;
  }
  auto hits = ok(searchHistory(view, SearchParams{"^merge"}));
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front().message, "Merge branch side");
  // The subject line only; the body line "Merge notes..." is not part of the hit.
  EXPECT_EQ(hits.back().message, "Merge-like subject");
  EXPECT_EQ(hits.back().author, "Alpha");
  EXPECT_EQ(hits.back().date, 1200);
}

TEST(HistorySearch, StashIsSearchedAndHitsAreCapped) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  // The stash's commit message starts "WIP on main", and refs/stash is searched like the other
  // refs.
  auto hits = ok(searchHistory(view, SearchParams{"^WIP on main"}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].hash, trimmed(p.repo.sh("git rev-parse refs/stash")));

  TempRepo many;
  // Committer times 1001 to 1130 make the newest-first order exact.
  many.sh("for i in $(seq 1 130); do GIT_COMMITTER_DATE=\"@$((1000+i)) +0000\" git commit -q --allow-empty -m \"c$i\"; done");
  auto manyView = viewOf(many.open());
  auto all = ok(searchHistory(manyView, SearchParams{""}));
  ASSERT_EQ(all.size(), kMaxSearchHits);
  EXPECT_EQ(all.front().message, "c130");
  // c130 down to c31 is 130 - 31 + 1 = 100 hits, the cap.
  EXPECT_EQ(all.back().message, "c31");
}

TEST(HistorySearch, BadQueries) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  auto open = searchHistory(view, SearchParams{"("});
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().kind, ErrorKind::InvalidArgument);
  EXPECT_TRUE(open.error().message.starts_with("Invalid search query: ")) << open.error().message;

  TempRepo repo;
  commitAs(repo, "A", "a@x", std::string(40, 'a') + "!", 1000);
  auto slowView = viewOf(repo.open());
  // The nested repetition runs against forty a's followed by "!" and is refused as too expensive
  // rather than run to completion.
  auto slow = searchHistory(slowView, SearchParams{"^(a+)+$"});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, ErrorKind::InvalidArgument);
  EXPECT_TRUE(slow.error().message.starts_with("Invalid search query: the pattern is too expensive"))
      << slow.error().message;

  // Replacing HEAD makes the engine refuse every search in this repository.
  repo.sh("git replace " + trimmed(repo.sh("git rev-parse HEAD")) + " $(git commit-tree -m r HEAD^{tree})");
  auto replaced = viewOf(repo.open());
  EXPECT_EQ(searchHistory(replaced, SearchParams{"x"}).error().render(),
            "Unsupported: The engine does not apply replacement objects (git replace)");

  TempRepo empty;
  auto emptyView = viewOf(empty.open());
  // An empty repository searches to an empty list, not an error.
  EXPECT_TRUE(ok(searchHistory(emptyView, SearchParams{"x"})).empty());
}

TEST(CommitText, SubjectBodiesAndSummaries) {
  TempRepo repo;
  repo.sh("git commit -q --allow-empty -m \"$(printf 'Fix\\tthe   parser')\"");
  auto view = viewOf(repo.open());
  // The tab and the run of spaces each become one space.
  EXPECT_EQ(ok(loadCommitSubject(view, CommitParams{"HEAD"})), "Fix the parser");

  repo.sh("git commit -q --allow-empty --cleanup=verbatim -m \"$(printf 'Title\\n\\nBody line')\"");
  std::string body = trimmed(repo.sh("git rev-parse HEAD"));
  // A verbatim message ending in a blank line. Its stored body reads back as "Title only\n".
  repo.sh("git commit -q --allow-empty --cleanup=verbatim -F- <<'EOF'\nTitle only\n\nEOF");
  std::string titled = trimmed(repo.sh("git rev-parse HEAD"));
  // HEAD is the same commit as titled, so the map has two keys. The expected text orders them by
  // hash.
  auto bodies = ok(loadCommitBodies(view, HashesParams{std::vector<std::string>{body, "HEAD", titled}}));
  EXPECT_EQ(json::toJson(bodies), body < titled
                                      ? "{\"" + body + "\":\"Title\\n\\nBody line\",\"" + titled + "\":\"Title only\\n\"}"
                                      : "{\"" + titled + "\":\"Title only\\n\",\"" + body + "\":\"Title\\n\\nBody line\"}");
  EXPECT_EQ(json::toJson(ok(loadCommitBodies(view, HashesParams{std::vector<std::string>{}}))), "{}");

  // The leading newline, padding spaces and trailing bytes are trimmed from the summary message.
  repo.sh("git commit -q --allow-empty --cleanup=verbatim -m \"$(printf '\\n  Padded message \\343\\200\\200\\n\\n')\"");
  std::string padded = trimmed(repo.sh("git rev-parse HEAD"));
  // HEAD and padded are one commit, so only one summary comes back.
  auto summaries = ok(loadCommitSummaries(view, HashesParams{std::vector<std::string>{"HEAD", padded}}));
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(json::toJson(summaries),
            "{\"" + padded + "\":{\"hash\":\"" + padded +
                "\",\"author\":\"A U Thor\",\"email\":\"author@example.com\",\"date\":1577836800,"
                "\"message\":\"Padded message\"}}");
  // One unresolvable name fails the whole call, even between good ones.
  auto bad = loadCommitSummaries(view, HashesParams{std::vector<std::string>{"HEAD", "missing", "HEAD~1"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().render().starts_with("NotFound: Could not resolve 'missing': ")) << bad.error().render();
}

TEST(CommitText, CollectTips) {
  auto& p = people();
  auto view = viewOf(p.repo.open());
  auto hex = [](const std::vector<git_oid>& ids) {
    std::set<std::string> out;
    for (const auto& id : ids) out.insert(git::oidHex(id));
    return out;
  };
  auto tips = ok(collectTips(view, true, true));
  EXPECT_EQ(git::oidHex(tips.front()), trimmed(p.repo.sh("git rev-parse HEAD")));
  // %(*objectname) peels annotated tags such as v1, so each ref contributes the commit it names.
  // refs/stash is not among the expected tips.
  auto expected = lines(p.repo.sh(
      "git for-each-ref --format='%(if)%(*objectname)%(then)%(*objectname)%(else)%(objectname)%(end)' refs/heads "
      "refs/tags refs/remotes | sort -u"));
  EXPECT_EQ(hex(tips), std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(ok(collectTips(view, false, false)).size(), 2u);  // main (= HEAD) and side
}
