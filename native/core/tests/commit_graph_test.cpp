// The commit-graph reader against files git writes: single files, split
// chains, stale and corrupt files, and the repositories where git does not
// use one. Every answer must be the same with and without the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>
#include <map>
#include <sstream>

#include "history/commit_graph.h"
#include "history/search.h"
#include "history/statistics.h"
#include "commit_graph_edit.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;
namespace fs = std::filesystem;

namespace {

// Three branches merged by an octopus (parents through the edge chunk), a
// plain merge, and a tag.
void buildHistory(TempRepo& repo) {
  commitAt(repo, "root", 1000);
  // Each branch starts at main's root commit; its time is 1100 plus the branch digit's character
  // code, e.g. "b1" gives 1100 + 49 = 1149.
  for (const char* b : {"b1", "b2", "b3"}) {
    repo.sh(std::string("git checkout -q -b ") + b + " main");
    repo.write(std::string(b) + ".txt", b);
    commitAt(repo, std::string("work on ") + b, 1100 + b[1]);
  }
  repo.sh("git checkout -q main");
  repo.sh("GIT_COMMITTER_DATE='@1300 +0000' git merge -q --no-ff -m octopus b1 b2 b3");
  // Branch late starts from main's first parent, falling back to b1 if that checkout fails.
  repo.sh("git checkout -q -b late main~1 2>/dev/null || git checkout -q -b late b1");
  repo.write("late.txt", "l");
  // A second author, so author statistics and author lists have more than one name.
  commitAt(repo, "late", 1400, 1400, "Late Author");
  repo.sh("git checkout -q main");
  mergeAt(repo, "late", "merge late", 1500);
  // An annotated tag, so v1 names a tag object that points at b2 rather than a commit.
  repo.sh("git tag -a -m t v1 b2");
}

std::string objectsDir(TempRepo& repo) { return (repo.dir() / ".git/objects").string(); }

// Checks every commit git lists against the graph.
void expectGraphMatchesGit(TempRepo& repo, const CommitGraph& graph, bool expectAll = true) {
  std::size_t found = 0;
  // Each line holds hash, tree, committer time, then zero or more parent hashes.
  for (const std::string& line : lines(repo.sh("git log --all --format='%H %T %ct %P'"))) {
    std::istringstream in(line);
    std::string hash, tree, time, parent;
    in >> hash >> tree >> time;
    std::vector<std::string> parents;
    while (in >> parent) parents.push_back(parent);
    git_oid id;
    git_oid_fromstr(&id, hash.c_str());
    auto pos = graph.find(id);
    // A commit missing from the graph is accepted only when expectAll is false, as for a file
    // written before the newest commits.
    if (!pos) {
      EXPECT_FALSE(expectAll) << hash;
      continue;
    }
    ++found;
    EXPECT_EQ(git::oidHex(graph.idAt(*pos)), hash);
    EXPECT_EQ(git::oidHex(graph.treeAt(*pos)), tree);
    EXPECT_EQ(std::to_string(graph.commitTimeAt(*pos)), time);
    // Parents must come back in git's order, octopus parents from the edge chunk included.
    std::vector<CommitGraph::Position> ps;
    ASSERT_TRUE(graph.parentsAt(*pos, ps));
    std::vector<std::string> got;
    for (auto p : ps) got.push_back(git::oidHex(graph.idAt(p)));
    EXPECT_EQ(got, parents) << hash;
  }
  // Each commit git lists is counted once, so this equality means the graph holds no record git
  // does not list.
  EXPECT_EQ(found, graph.size());
}

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().render());
  return r ? std::move(*r) : T{};
}

// Every whole-history answer as one text (the counts for every commit:
// git itself may not survive listing them through a damaged file).
std::string answers(TempRepo& repo) {
  // Computed once per repository path with git's own graph use turned off, since git may fail on a
  // damaged file.
  static std::map<std::string, std::vector<std::string>> revisions;
  auto& revs = revisions[repo.path()];
  if (revs.empty()) revs = lines(repo.sh("git -c core.commitGraph=false rev-list --all"));
  auto entry = repo.open();
  auto view = std::move(*repositoryView(entry));
  std::string out = json::toJson(ok(authorStats(view))) + json::toJson(ok(authors(view)));
  auto cells = ok(activityHeatmap(view));
  // Cells are put in a fixed order by weekday * 24 + hour (weekday 2, hour 5 gives 53), so their
  // order in the answer does not matter.
  std::sort(cells.begin(), cells.end(), [](auto& a, auto& b) { return a.weekday * 24 + a.hour < b.weekday * 24 + b.hour; });
  out += json::toJson(cells);
  for (const std::string& rev : revs) {
    // Every revision is counted twice, without and with remote branches.
    for (bool remotes : {false, true}) {
      CountBeforeParams p;
      p.hash = rev;
      p.showRemoteBranches = remotes;
      out += " " + std::to_string(ok(countCommitsBefore(view, p)));
    }
  }
  out += json::toJson(ok(searchHistory(view, SearchParams{"work|late"})));
  return out;
}

// Moves the single file and the split chain's directory aside, takes the answers, then moves them
// back.
std::string answersWithoutGraph(TempRepo& repo) {
  fs::path saved = repo.dir() / "saved-objects-info";
  fs::create_directories(saved);
  fs::path info = repo.dir() / ".git/objects/info";
  for (const char* name : {"commit-graph", "commit-graphs"})
    if (fs::exists(info / name)) fs::rename(info / name, saved / name);
  std::string out = answers(repo);
  for (const char* name : {"commit-graph", "commit-graphs"})
    if (fs::exists(saved / name)) fs::rename(saved / name, info / name);
  fs::remove_all(saved);
  return out;
}

}  // namespace

TEST(CommitGraphFile, SingleFileGivesWhatGitLogShows) {
  TempRepo repo;
  buildHistory(repo);
  // The answers before any file exists are the reference for the end of the test.
  std::string without = answers(repo);
  repo.sh("git commit-graph write --reachable");
  auto graph = CommitGraph::loadFromObjectsDir(objectsDir(repo));
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->layerCount(), 1u);
  // The graph holds as many commits as git counts over all refs.
  EXPECT_EQ(std::to_string(graph->size()), trimmed(repo.sh("git rev-list --count --all")));
  expectGraphMatchesGit(repo, *graph);
  auto view = std::move(*repositoryView(repo.open()));
  EXPECT_TRUE(CommitGraph::load(view));
  EXPECT_EQ(answers(repo), without);
}

TEST(CommitGraphFile, SplitChainAndStaleFile) {
  TempRepo repo;
  buildHistory(repo);
  // The first write starts a chain; the second, with no-merge, adds a layer instead of merging,
  // giving two layers.
  repo.sh("git commit-graph write --reachable --split");
  commitAt(repo, "after the first layer", 1600);
  repo.sh("git commit-graph write --reachable --split=no-merge");
  auto graph = CommitGraph::loadFromObjectsDir(objectsDir(repo));
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->layerCount(), 2u);
  expectGraphMatchesGit(repo, *graph);

  // Commits made after the file was written come from the object database.
  repo.sh("git checkout -q -b fresh b3");
  // These commits come after both layers were written, so the graph misses them and
  // expectGraphMatchesGit must allow that.
  commitAt(repo, "stale work", 1700, 1700, "Fresh Author");
  repo.sh("git checkout -q main");
  mergeAt(repo, "fresh", "merge fresh", 1800);
  auto stale = CommitGraph::loadFromObjectsDir(objectsDir(repo));
  ASSERT_TRUE(stale);
  expectGraphMatchesGit(repo, *stale, false);
  EXPECT_EQ(answers(repo), answersWithoutGraph(repo));

  // A chain whose top layer is missing is used up to the last good layer.
  fs::path dir = repo.dir() / ".git/objects/info/commit-graphs";
  // The chain file lists one layer per line, base first, so removing the second file drops the top
  // layer.
  auto chain = lines(readFile(dir / "commit-graph-chain"));
  ASSERT_EQ(chain.size(), 2u);
  fs::remove(dir / ("graph-" + chain[1] + ".graph"));
  auto base = CommitGraph::loadFromObjectsDir(objectsDir(repo));
  ASSERT_TRUE(base);
  EXPECT_EQ(base->layerCount(), 1u);
  EXPECT_EQ(answers(repo), answersWithoutGraph(repo));
}

TEST(CommitGraphFile, CorruptFilesAreIgnored) {
  TempRepo repo;
  buildHistory(repo);
  const std::string without = answers(repo);
  repo.sh("git commit-graph write --reachable");
  const fs::path file = repo.dir() / ".git/objects/info/commit-graph";
  const std::string good = readFile(file);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool loads;  // the damage is found only when the record is read
  } cases[] = {
      {"truncated", [](std::string& f) { f.resize(100); }, false},
      {"truncated in the table", [](std::string& f) { f.resize(20 + 20); }, false},
      {"empty", [](std::string& f) { f.clear(); }, false},
      {"wrong signature", [](std::string& f) { f[0] = 'X'; }, false},
      {"wrong version", [](std::string& f) { f[4] = 2; }, false},
      {"SHA-256", [](std::string& f) { f[5] = 2; }, false},
      {"chunk offset out of bounds", [](std::string& f) { put32(f, 12, 0x7fffffff); }, false},
      {"chunk offset past the end", [&](std::string& f) { put32(f, 16 + 12, std::uint32_t(f.size() + 8)); }, false},
      {"too many chunks", [](std::string& f) { f[6] = char(200); }, false},
      {"fanout decreasing",
       [](std::string& f) { put32(f, chunkAt(f, "OIDF") + 4 * 200, 0); }, false},
      {"fanout larger than the lookup",
       [](std::string& f) { for (int i = 250; i < 256; ++i) put32(f, chunkAt(f, "OIDF") + 4 * i, 0x10000); }, false},
      {"parent out of range",
       [](std::string& f) { for (std::size_t r = 0; r < 3; ++r) put32(f, chunkAt(f, "CDAT") + r * 36 + 20, 0x6fffffff); },
       true},
      {"levels all equal",
       [](std::string& f) {
         // Sets every record's level to 1, keeping the low two bits, which belong to the commit
         // time.
         forEachCommitRecord(f, [&](std::size_t at, std::uint32_t) { put32(f, at + 28, 1u << 2 | (be32(f, at + 28) & 3)); });
       },
       true},
      {"levels beyond the commit count",
       [](std::string& f) {
         std::size_t cdat = chunkAt(f, "CDAT");
         // The top 30 bits all set make the first record's level 0x3fffffff, far beyond the number
         // of commits.
         put32(f, cdat + 28, 0xfffffffcu | (be32(f, cdat + 28) & 3));
       },
       true},
      {"octopus edge out of range",
       [](std::string& f) {
         forEachCommitRecord(f, [&](std::size_t at, std::uint32_t) {
           // A second parent with its top bit set points into the edge chunk; 0x80ffffff asks for
           // edge 0xffffff, past its end.
           if ((be32(f, at + 24) & 0x80000000u) != 0) put32(f, at + 24, 0x80ffffffu);
         });
       },
       true},
  };
  for (const auto& c : cases) {
    std::string damaged = good;
    c.damage(damaged);
    writeFile(file, damaged);
    auto graph = CommitGraph::loadFromObjectsDir(objectsDir(repo));
    // Only damage found when a record is read lets the file load; either way every answer must
    // equal the answers without a file.
    EXPECT_EQ(static_cast<bool>(graph), c.loads) << c.what;
    EXPECT_EQ(answers(repo), without) << c.what;
  }
}

TEST(CommitGraphFile, NotUsedWhereGitIgnoresIt) {
  TempRepo origin;
  buildHistory(origin);
  TempRepo clone(false);
  // A shallow clone holding only the last two commits of each ref.
  clone.sh("git clone -q --no-local --depth 2 file://" + origin.path() + " .");
  origin.sh("git commit-graph write --reachable");
  // The origin's file knows parents behind the shallow boundary.
  fs::copy_file(origin.dir() / ".git/objects/info/commit-graph", clone.dir() / ".git/objects/info/commit-graph");
  {
    auto view = std::move(*repositoryView(clone.open()));
    // The shallow clone makes load refuse the file, so the parents it knows behind the boundary
    // are never used.
    EXPECT_FALSE(CommitGraph::load(view));
    CountBeforeParams p;
    // The last commit rev-list lists, which is at the shallow boundary; the engine's count must
    // match git's.
    p.hash = trimmed(clone.sh("git rev-list --all | tail -n 1"));
    EXPECT_EQ(std::to_string(ok(countCommitsBefore(view, p))),
              trimmed(clone.sh("git rev-list --count HEAD --branches --tags ^" + p.hash)));
  }
  // Each setup is one in which git itself does not use the file: it is turned off, a replace ref
  // exists, or a grafts file exists, even a blank one.
  for (const char* setup : {"git config core.commitGraph false", "git replace -f v1 main",
                            "mkdir -p .git/info && echo > .git/info/grafts"}) {
    TempRepo repo;
    buildHistory(repo);
    repo.sh("git commit-graph write --reachable");
    repo.sh(setup);
    auto view = std::move(*repositoryView(repo.open()));
    EXPECT_FALSE(CommitGraph::load(view)) << setup;
  }
}

TEST(CommitGraphFile, GraphWalkAnswersAsWithoutTheFile) {
  TempRepo repo;
  buildHistory(repo);
  repo.sh("git checkout -q -b skew main~1");
  repo.write("skew.txt", "s");
  // Time 900 is older than its parent's 1000, so date ordering cannot follow parent order.
  commitAt(repo, "older than its parent", 900);
  repo.sh("git checkout -q main");
  auto walks = [&] {
    auto entry = repo.open();
    std::vector<std::vector<std::string>> out;
    for (CommitOrdering ordering : {CommitOrdering::Date, CommitOrdering::Topo, CommitOrdering::AuthorDate}) {
      // Pages of 2, 5 and 1000 commits, each walked with and without a path filter.
      for (std::uint32_t max : {2u, 5u, 1000u}) {
        LogOptions o = branchOptions({"main", "skew", "b1", "v1"}, max);
        o.commitOrdering = ordering;
        out.push_back(engineLog(entry, o));
        o.filterPaths = {"b2.txt", "late.txt"};
        out.push_back(engineLog(entry, o));
      }
    }
    return out;
  };
  auto without = walks();
  repo.sh("git commit-graph write --reachable");
  EXPECT_EQ(walks(), without);
  // The walk takes times and parents from the file and checks them on the
  // rows it reads: a file that disagrees with the commits gives the answers
  // of the objects.
  withEachDisagreeingGraph(repo.dir() / ".git/objects/info/commit-graph", [&] { EXPECT_EQ(walks(), without); });
  // Stale: the newest commits are not in the file.
  repo.write("b2.txt", "changed");
  commitAt(repo, "after the file", 2000);
  // Invoked at once: the answers without the file, now that it is stale, are taken and the file
  // put back.
  auto staleWithout = [&] {
    fs::rename(repo.dir() / ".git/objects/info/commit-graph", repo.dir() / "graph.saved");
    auto w = walks();
    fs::rename(repo.dir() / "graph.saved", repo.dir() / ".git/objects/info/commit-graph");
    return w;
  }();
  EXPECT_EQ(walks(), staleWithout);
}

TEST(CommitGraphFile, KeptCopySurvivesTruncationInPlaceAndFollowsTheFile) {
  TempRepo repo;
  buildHistory(repo);
  auto entry = repo.open();
  auto walk = [&] { return engineLog(entry, branchOptions({"main", "b1", "b2", "b3", "late"}, 1000)); };
  const auto without = walk();
  repo.sh("git commit-graph write --reachable");
  const fs::path file = repo.dir() / ".git/objects/info/commit-graph";
  const std::string bytes = readFile(file);
  auto load = [&] {
    auto view = std::move(*repositoryView(entry));
    return CommitGraph::load(view);
  };
  auto first = load();
  ASSERT_TRUE(first);
  // Same pointer: while the file keeps its identity, load returns the kept copy.
  EXPECT_EQ(load(), first) << "the copy is kept while the file keeps its identity";

  // Calls keep reading while the file is cut short and written back in
  // place (the same inode): a mapping of it would fault.
  std::atomic<bool> stop = false;
  std::atomic<int> wrong = 0;
  std::thread reader([&] {
    while (!stop)
      if (walk() != without) ++wrong;
  });
  for (int round = 0; round < 200; ++round) {
    // The file is cut to a half, a third or a quarter in turn, then written back in place.
    fs::resize_file(file, bytes.size() / (2 + round % 3));
    writeFile(file, bytes);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong, 0);

  fs::resize_file(file, bytes.size() / 2);
  // Once the file is cut short the kept copy is dropped, and the walk still answers from the
  // objects.
  EXPECT_FALSE(load()) << "a kept copy must not outlive the file it was read from";
  EXPECT_EQ(walk(), without);
  writeFile(file, bytes);
  EXPECT_TRUE(load());
  EXPECT_EQ(walk(), without);
}
