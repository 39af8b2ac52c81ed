// Whole-history work spread over threads gives the answers of one thread
// and of git: a generated history of several thousand commits with side
// lines, merges and equal committer times, read with its commit-graph file
// (commits read and matched on several threads) and without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "history/search.h"
#include "history/statistics.h"
#include "commit_graph_edit.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

namespace {

// A git fast-import stream: a main line with a side line every 40 commits,
// merged back, and many branches; seven authors (two differing only in e-mail case); committer
// times that repeat in pairs.
std::string historyStream(int commits) {
  const char* authors[] = {"Ann <ann@x>",   "Bob <bob@x>", "Bob <BOB@x>", "Cy <cy@x>",
                           "Dee <old@x>",   "Eve <eve@x>", "Fay <fay@x>"};
  std::ostringstream out;
  int mark = 0, mainTip = 0;
  auto commit = [&](const std::string& ref, int n, int from, int merge, const std::string& message) {
    ++mark;
    long long time = 1'600'000'000LL + (n / 2) * 3600;
    out << "commit " << ref << "\nmark :" << mark << "\nauthor " << authors[n % 7] << ' ' << time + n % 5
        << " +0100\ncommitter C <c@x> " << time << " +0000\ndata " << message.size() << '\n'
        << message << '\n';
    if (from) out << "from :" << from << '\n';
    if (merge) out << "merge :" << merge << '\n';
    out << "M 644 inline f\ndata " << std::to_string(n).size() << '\n' << n << '\n';
    return mark;
  };
  for (int n = 1; n <= commits; ++n) {
    std::string message = (n % 7 == 0 ? "Fix item " : "Change ") + std::to_string(n) + "\n\nBody " +
                          std::to_string(n * 31 % 1000) + "\n";
    if (n % 40 == 0 && mainTip) {
      int side = commit("refs/heads/side", n, mainTip, 0, "Side " + std::to_string(n) + "\n");
      mainTip = commit("refs/heads/main", n, mainTip, side, "Merge side " + std::to_string(n) + "\n");
      continue;
    }
    mainTip = commit("refs/heads/main", n, mainTip, 0, message);
  }
  return out.str();
}

struct Generated {
  TempRepo repo;
  Generated() {
    repo.write("stream", historyStream(6000));
    repo.sh("git fast-import --quiet <stream && rm stream && git tag -a -m t v1 main~100 && "
            "git update-ref refs/remotes/origin/main main~3000 && git reset -q --hard main");
    // Enough branches that the search reads its tips on the reader threads.
    repo.sh("git rev-list --first-parent -n 1200 main~7 | awk '{print \"create refs/heads/b\" NR \" \" $1}' | "
            "git update-ref --stdin");
    repo.write(".mailmap", "Dee <dee@x> <old@x>\nBob <bob@x>\n");
  }
};

Generated& generated() {
  static Generated* g = new Generated();
  return *g;
}

std::string shortlogOf(const std::vector<AuthorStat>& stats) {
  std::ostringstream out;
  for (const auto& s : stats) out << std::setw(6) << s.commits << '\t' << s.name << " <" << s.email << ">\n";
  return out.str();
}

struct Answers {
  std::string stats, heatmap;
  std::uint32_t before = 0;
  std::vector<std::vector<std::string>> searches;
  bool operator==(const Answers&) const = default;
};

const std::vector<std::string> kQueries = {"^fix item", "zzz no such text", "body 99[0-9]$", "^merge side 59[0-9]0",
                                           ""};

Answers answersOf(TempRepo& repo, const std::string& target = "main~4000") {
  auto entry = repo.open();
  auto view = repositoryView(entry);
  EXPECT_TRUE(view.has_value());
  Answers a;
  auto stats = authorStats(*view);
  EXPECT_TRUE(stats.has_value());
  if (stats) a.stats = shortlogOf(*stats);
  auto cells = activityHeatmap(*view);
  EXPECT_TRUE(cells.has_value());
  if (cells) {
    std::sort(cells->begin(), cells->end(), [](auto& x, auto& y) { return x.weekday * 24 + x.hour < y.weekday * 24 + y.hour; });
    for (const auto& c : *cells) a.heatmap += std::to_string(c.weekday) + " " + std::to_string(c.hour) + " " + std::to_string(c.count) + "\n";
  }
  CountBeforeParams params;
  params.hash = trimmed(repo.sh("git rev-parse " + target));
  params.showRemoteBranches = true;
  auto before = countCommitsBefore(*view, params);
  EXPECT_TRUE(before.has_value());
  if (before) a.before = *before;
  for (const std::string& q : kQueries) {
    std::vector<std::string> hashes;
    auto hits = searchHistory(*view, SearchParams{q});
    EXPECT_TRUE(hits.has_value()) << q;
    if (hits)
      for (const auto& h : *hits) hashes.push_back(h.hash);
    a.searches.push_back(hashes);
  }
  return a;
}

}  // namespace

TEST(HistoryParallel, SameAnswersWithAndWithoutCommitGraphAndAsGit) {
  auto& g = generated();
  g.repo.sh("rm -rf .git/objects/info/commit-graph .git/objects/info/commit-graphs");
  Answers plain = answersOf(g.repo);
  g.repo.sh("git commit-graph write --reachable");
  Answers graph = answersOf(g.repo);
  EXPECT_EQ(plain.stats, graph.stats);
  EXPECT_EQ(plain.heatmap, graph.heatmap);
  EXPECT_EQ(plain.before, graph.before);
  EXPECT_EQ(plain.searches, graph.searches);

  // And git's answers. Ties in shortlog's order are broken by the whole
  // line; the engine's by name: compare as sorted lines.
  auto sorted = [](const std::string& t) {
    auto l = lines(t);
    std::sort(l.begin(), l.end());
    return l;
  };
  EXPECT_EQ(sorted(graph.stats), sorted(g.repo.sh("git shortlog -sne --no-merges --all </dev/null")));
  EXPECT_EQ(std::to_string(graph.before),
            trimmed(g.repo.sh("git rev-list --count --all ^" + trimmed(g.repo.sh("git rev-parse main~4000")))));
  for (std::size_t i = 0; i < kQueries.size(); ++i) {
    auto git = lines(g.repo.sh("git log -i -E -n 100 --format=%H --all --grep='" + kQueries[i] + "'"));
    EXPECT_EQ(graph.searches[i], git) << kQueries[i];
  }
}

// Without a commit-graph file the packed commits are decoded up front; the
// commits the packs do not give whole are read as the walk meets them. Here
// the packs are git's own order (commits first), a second pack repeats the
// newest commits, and loose commits and a loose tip sit on top.
TEST(HistoryParallel, PackedLooseAndRepeatedCommitsWithoutCommitGraphAsGit) {
  TempRepo repo;
  repo.write("stream", historyStream(2500));
  repo.sh("git fast-import --quiet <stream && rm stream && git reset -q --hard main && git repack -adq && "
          "git rev-list -n 300 main | git pack-objects -q .git/objects/pack/pack >/dev/null && "
          "git update-ref refs/remotes/origin/side side~2");
  for (int i = 0; i < 30; ++i) commitAt(repo, i % 3 == 0 ? "Fix loose " + std::to_string(i) : "Loose " + std::to_string(i),
                                        1'700'000'000 + i * 60, 1'700'000'000 + i * 60, i % 2 ? "Ann" : "Zed");
  repo.write(".mailmap", "Dee <dee@x> <old@x>\n");
  ASSERT_GE(std::stoi(trimmed(repo.sh("ls .git/objects/pack/*.pack | wc -l"))), 2);
  ASSERT_GT(std::stoi(trimmed(repo.sh("git count-objects | cut -d' ' -f1"))), 0);
  Answers plain = answersOf(repo, "main~1500");
  repo.sh("git commit-graph write --reachable");
  Answers graph = answersOf(repo, "main~1500");
  EXPECT_EQ(plain, graph);

  auto sorted = [](std::vector<std::string> l) {
    std::sort(l.begin(), l.end());
    return l;
  };
  EXPECT_EQ(sorted(lines(plain.stats)), sorted(lines(repo.sh("git shortlog -sne --no-merges --all </dev/null"))));
  const std::string target = trimmed(repo.sh("git rev-parse main~1500"));
  EXPECT_EQ(std::to_string(plain.before), trimmed(repo.sh("git rev-list --count --all ^" + target)));
  for (std::size_t i = 0; i < kQueries.size(); ++i)
    EXPECT_EQ(plain.searches[i], lines(repo.sh("git log -i -E -n 100 --format=%H --all --grep='" + kQueries[i] + "'")))
        << kQueries[i];
}

// Long graph pages with a commit-graph file: the order comes from the file
// and the rows are read from the packs on several threads. The answers are
// those without the file and git's, also with commits newer than the file
// (loose, and read one by one) and with the first parent only.
TEST(HistoryParallel, LongGraphPagesWithCommitGraphAsWithoutAndAsGit) {
  TempRepo repo;
  repo.write("stream", historyStream(3000));
  repo.sh("git fast-import --quiet <stream && rm stream && git reset -q --hard main && git repack -adq && "
          "git commit-graph write --reachable");
  for (int i = 0; i < 30; ++i) {
    if (i == 10) repo.sh("git checkout -q side");
    if (i == 20) repo.sh("git checkout -q main");
    commitAt(repo, "After the file " + std::to_string(i), 1'700'000'000 + i * 60);
  }
  auto pages = [&](const EntryRef& entry) {
    std::vector<std::vector<std::string>> out;
    for (CommitOrdering ordering : {CommitOrdering::Date, CommitOrdering::Topo})
      for (bool firstParent : {false, true})
        for (std::uint32_t max : {100u, 1500u, 2000u, 100000u}) {
          LogOptions o = branchOptions({"main", "side"}, max);
          o.commitOrdering = ordering;
          o.onlyFollowFirstParent = firstParent;
          out.push_back(engineLog(entry, o));
        }
    return out;
  };
  // One open repository throughout: the second round takes the rows it
  // kept, and they are checked against a file that changed as rows read are.
  auto entry = repo.open();
  const auto withFile = pages(entry);
  EXPECT_EQ(pages(entry), withFile);
  repo.sh("mv .git/objects/info/commit-graph graph.kept");
  const auto without = pages(repo.open());
  repo.sh("mv graph.kept .git/objects/info/commit-graph");
  EXPECT_EQ(withFile, without);
  // A file that disagrees with the commits: the rows read show it, and the
  // walk answers from the objects.
  withEachDisagreeingGraph(repo.dir() / ".git/objects/info/commit-graph", [&] { EXPECT_EQ(pages(entry), without); });
  ASSERT_EQ(withFile.size(), 16u);
  EXPECT_EQ(withFile[1], lines(repo.sh("git log --date-order -n 1500 --format='%H %P' main side")));
  EXPECT_EQ(withFile[3], lines(repo.sh("git log --date-order --format='%H %P' main side")));
}

namespace {

// A search over every commit reaches the damaged one and fails.
void expectSearchFails(RepositoryView& view) {
  auto hits = searchHistory(view, SearchParams{"no such text"});
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().kind, ErrorKind::Git) << hits.error().render();
}

}  // namespace

// A packed commit whose compressed bytes are damaged is not taken from the
// pack: it is read as before, so the search reports it and the statistics
// skip it with what only it leads to.
TEST(HistoryParallel, DamagedPackedCommitWithAndWithoutCommitGraph) {
  TempRepo repo;
  for (int i = 0; i < 20; ++i) {
    repo.write("f", std::to_string(i));
    commitAt(repo, "Change " + std::to_string(i) + " with a message long enough to compress", 1'700'000'000 + i * 60);
  }
  // The commit-graph file is written while the pack is sound, and set aside
  // for the first half of the test.
  repo.sh("git repack -adq && git commit-graph write --reachable && mv .git/objects/info/commit-graph graph.kept");
  const std::string damaged = trimmed(repo.sh("git rev-parse main~10"));
  // "<id> commit <size> <size in pack> <offset>"
  auto fields = lines(repo.sh("git verify-pack -v .git/objects/pack/*.idx | grep '^" + damaged + " '"));
  ASSERT_EQ(fields.size(), 1u);
  std::istringstream in(fields[0]);
  std::string id, type;
  long size = 0, packed = 0, offset = 0;
  in >> id >> type >> size >> packed >> offset;
  ASSERT_EQ(type, "commit");
  ASSERT_GT(packed, 12);
  repo.sh("chmod u+w .git/objects/pack/*.pack && printf '\\377\\377\\377\\377' | dd of=$(ls .git/objects/pack/*.pack) "
          "bs=1 seek=" + std::to_string(offset + packed / 2) + " conv=notrunc status=none");

  auto entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view.has_value());
  ASSERT_NO_FATAL_FAILURE(expectSearchFails(*view));
  auto stats = authorStats(*view);
  ASSERT_TRUE(stats.has_value()) << stats.error().render();
  std::uint64_t counted = 0;
  for (const auto& s : *stats) counted += s.commits;
  EXPECT_EQ(counted, 10u);  // main .. main~9

  // With a commit-graph file the walk passes the damaged commit without
  // reading it; reading it for its message must still fail the search.
  repo.sh("mv graph.kept .git/objects/info/commit-graph");
  auto graphEntry = repo.open();
  auto graphView = repositoryView(graphEntry);
  ASSERT_TRUE(graphView.has_value());
  ASSERT_NO_FATAL_FAILURE(expectSearchFails(*graphView));
}

// Packs large for their commits are not scanned when a commit-graph file
// lists the commits: the commits are read one by one, with git's answers.
TEST(HistoryParallel, LargePacksWithCommitGraphAsGit) {
  TempRepo repo;
  for (int i = 0; i < 40; ++i) {
    repo.sh("head -c 12000 /dev/urandom > blob" + std::to_string(i));
    commitAt(repo, "Change " + std::to_string(i), 1'700'000'000 + i * 60, 1'700'000'000 + i * 60,
             i % 3 ? "Ann" : "Bob");
  }
  repo.sh("git repack -adq && git commit-graph write --reachable");
  Answers answers = answersOf(repo, "main~20");
  EXPECT_EQ(lines(answers.stats), lines(repo.sh("git shortlog -sne --no-merges --all </dev/null")));
  EXPECT_EQ(std::to_string(answers.before), trimmed(repo.sh("git rev-list --count --all ^main~20")));
}
