// Broken, crafted and unusual repositories: each case breaks a small
// repository the way a hostile or damaged one is broken, makes one call, and
// checks that it ends within its time with an answer or a kind-tagged error,
// never a crash, a hang, an allocation without bound or a short answer
// presented as complete. Cases that need descriptor or memory limits run in
// child processes from test/hostile.test.js.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "commit_rows.h"
#include "fixture.h"
#include "history/graph.h"
#include "history/log_order.h"
#include "refs/refs.h"
#include "refs/stash.h"
#include "worktree/config.h"
#include "worktree/status.h"

using namespace engine;
using namespace engine::testing;
namespace fs = std::filesystem;

namespace {

// A repository with two commits on main, a branch, an annotated tag, a stash
// and packed references: something of everything the engine reads.
void buildBase(TempRepo& repo) {
  repo.write("a.txt", "one\n");
  repo.write("dir/b.txt", "two\n");
  repo.commit("first", 0);
  repo.write("a.txt", "one\nmore\n");
  repo.commit("second", 60);
  repo.sh("git branch feature && git tag -a -m t v1 && git pack-refs --all");
  repo.write("a.txt", "changed\n");
  repo.sh("git stash -q");
}

std::string rendered(const EngineError& e) { return e.render(); }

// Runs a call on a freshly opened repository; "ok: <summary>" or the
// rendered error of whichever step failed.
using Call = std::function<std::string(RepositoryView&)>;

std::string runCall(const std::string& path, const Call& call) {
  auto entry = openRepositoryAt(path);
  if (!entry) return rendered(entry.error());
  auto view = repositoryView(*entry);
  if (!view) return rendered(view.error());
  return call(*view);
}

template <class T>
std::string outcome(const Result<T>& r, const std::function<std::string(const T&)>& summary) {
  return r ? "ok: " + summary(*r) : rendered(r.error());
}

std::string refsCall(RepositoryView& v) {
  return outcome<RefListing>(listReferences(v, RefOptionsPayload{}), [](const RefListing& l) {
    std::string s;
    for (const auto& h : l.refData.heads) s += h.name + ",";
    return s + " head=" + l.refData.head.value_or("null") + " branch=" + l.branchHead.value_or("null");
  });
}

std::string graphCall(RepositoryView& v) {
  LogOptions options;
  options.maxCommits = 50;
  return outcome<CommitsAnswer>(loadGraph(v, options),
                                [](const CommitsAnswer& a) { return std::to_string(a.commits.size()) + " rows"; });
}

std::string stashCall(RepositoryView& v) {
  return outcome<std::vector<StashEntry>>(listStashes(v), [](const auto& s) { return std::to_string(s.size()) + " stashes"; });
}

std::string statusCall(RepositoryView& v) {
  return outcome<std::uint32_t>(countUncommittedChanges(v, UntrackedParams{true}), [](std::uint32_t n) { return std::to_string(n) + " changes"; });
}

std::string branchCall(RepositoryView& v) { return "ok: branch=" + currentBranchName(v).value_or("null"); }

std::string submodulesCall(RepositoryView& v) {
  return outcome<std::vector<std::string>>(submodules(v.entry()), [](const auto& s) { return std::to_string(s.size()) + " submodules"; });
}

void mkfifoAt(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

void linkAt(const fs::path& p, const fs::path& target) {
  fs::remove(p);
  fs::create_directories(p.parent_path());
  fs::create_symlink(target, p);
}

void overwrite(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the last fan-out entry of the repository's pack index to 0xffffffff.
void corruptPackIndex(TempRepo& repo) {
  repo.sh("git repack -adq");
  for (const auto& e : fs::directory_iterator(repo.dir() / ".git/objects/pack")) {
    if (e.path().extension() != ".idx") continue;
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    std::fstream f(e.path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(8 + 255 * 4);
    f.write("\xff\xff\xff\xff", 4);
  }
}

// A tree whose entry "loop" names the tree itself, committed on top of HEAD.
// Object ids are not re-hashed on read, so the tree is stored under an id
// computed for other bytes.
void selfContainingTree(TempRepo& repo) {
  std::string blob = trimmed(repo.sh("git rev-parse HEAD:a.txt"));
  // The id under which the tree is stored: that of a plain tree, whose file
  // is then overwritten with bytes that name that very id.
  std::string plain = trimmed(repo.sh("printf '100644 blob " + blob + "\\tx\\n' | git mktree"));
  std::string raw;
  for (std::size_t i = 0; i < 40; i += 2) raw += static_cast<char>(std::stoi(plain.substr(i, 2), nullptr, 16));
  std::string body = std::string("40000 loop") + '\0' + raw;
  std::string object = "tree " + std::to_string(body.size()) + '\0' + body;
  overwrite(repo.dir() / ".home-obj", object);
  fs::path file = repo.dir() / ".git/objects" / plain.substr(0, 2) / plain.substr(2);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  repo.sh("python3 -c \"import zlib,sys; sys.stdout.buffer.write(zlib.compress(open('.home-obj','rb').read()))\" > " +
          file.string() + " && rm .home-obj");
  std::string commit = trimmed(repo.sh("git commit-tree " + plain + " -p HEAD -m loop"));
  repo.sh("git update-ref refs/heads/main " + commit);
}

struct Case {
  std::string name;
  std::function<void(TempRepo&)> breakIt;
  Call call;
  std::string expected;  // a prefix of the outcome
  std::string contains = {};
};

std::vector<Case> cases() {
  const auto dotGit = [](TempRepo& r) { return r.dir() / ".git"; };
  return {
      // 1. pack index claiming 0xffffffff objects
      {"pack index with a wrapping object count", corruptPackIndex, graphCall, "Git: Could not open the repository: pack index",
       "wrong index v2 file size"},
      // ... while sound indexes of both versions still read.
      {"pack indexes of versions 1 and 2",
       [](TempRepo& r) {
         r.sh("git repack -adq && git commit -q --allow-empty -m third && git repack -dq");
         r.sh("cd .git/objects/pack && p=$(ls *.pack | head -1) && rm -f ${p%.pack}.idx && "
              "git index-pack --index-version=1 -o ${p%.pack}.idx $p >/dev/null");
       },
       graphCall, "ok: 4 rows"},
      // 3. files read without size or type checks
      {"packed-refs linked to /dev/zero", [&](TempRepo& r) { linkAt(dotGit(r) / "packed-refs", "/dev/zero"); }, refsCall,
       "Git: Could not open the repository: ", "is not a regular file"},
      {"packed-refs is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "packed-refs"); }, refsCall,
       "Git: Could not open the repository: ", "is not a regular file"},
      {"shallow linked to /dev/zero", [&](TempRepo& r) { linkAt(dotGit(r) / "shallow", "/dev/zero"); }, graphCall,
       "Git: Could not read the shallow commit list: ", "is not a regular file"},
      {"shallow is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "shallow"); }, graphCall,
       "Git: Could not read the shallow commit list: "},
      {"stash reflog linked to /dev/zero", [&](TempRepo& r) { linkAt(dotGit(r) / "logs/refs/stash", "/dev/zero"); },
       stashCall, "Git: Could not read the stash list: ", "is not a regular file"},
      {"stash reflog is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "logs/refs/stash"); }, graphCall,
       "Git: Could not read the stash list: "},
      {"config linked to /dev/zero", [&](TempRepo& r) { linkAt(dotGit(r) / "config", "/dev/zero"); }, refsCall,
       "Git: Could not open the repository: ", "config' is not a regular file"},
      {"config is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "config"); }, refsCall,
       "Git: Could not open the repository: "},
      {"config include target is a FIFO",
       [&](TempRepo& r) {
         r.sh("git config include.path ../inc");
         mkfifoAt(r.dir() / "inc");
       },
       refsCall, "Git: Could not open the repository: ", "inc' is not a regular file"},
      {"index is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "index"); }, statusCall,
       "Git: Could not open the repository: ", "index' is not a regular file"},
      {"info/exclude is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "info/exclude"); }, statusCall,
       "Git: Could not open the repository: ", "exclude' is not a regular file"},
      {"core.excludesFile is a FIFO",
       [&](TempRepo& r) {
         r.sh("git config core.excludesFile \"$PWD/ignores\"");
         mkfifoAt(r.dir() / "ignores");
       },
       statusCall, "Git: Could not open the repository: ", "ignores' is not a regular file"},
      {".gitmodules linked to /dev/zero", [&](TempRepo& r) { linkAt(r.dir() / ".gitmodules", "/dev/zero"); },
       submodulesCall, "Git: Could not read .gitmodules: ", "is not a regular file"},
      // Git's commit-graph files are an aid the walk can do without: one
      // that is a FIFO is ignored, and the answer comes without it.
      {"commit-graph is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "objects/info/commit-graph"); }, graphCall,
       "ok: 3 rows"},
      {"commit-graph chain is a FIFO",
       [&](TempRepo& r) {
         fs::create_directories(dotGit(r) / "objects/info/commit-graphs");
         mkfifoAt(dotGit(r) / "objects/info/commit-graphs/commit-graph-chain");
       },
       graphCall, "ok: 3 rows"},
      {".gitmodules is a FIFO", [&](TempRepo& r) { mkfifoAt(r.dir() / ".gitmodules"); }, submodulesCall,
       "Git: Could not read .gitmodules: "},
      {"a loose reference is a FIFO", [&](TempRepo& r) { mkfifoAt(dotGit(r) / "refs/heads/fifo"); }, refsCall,
       "Git: Could not read references: ", "is not a regular file"},
      // 4. a tree that contains itself
      {"tree containing itself", selfContainingTree, statusCall, "Git: Could not read the working tree status: ",
       "contains itself"},
      // 5. link loops under refs/
      {"link loop under refs/heads",
       [&](TempRepo& r) {
         linkAt(dotGit(r) / "refs/heads/l1", ".");
         linkAt(dotGit(r) / "refs/heads/l2", ".");
       },
       refsCall, "ok: feature,main, head="},
      // 6. a reference store that cannot be read completely
      {"packed-refs of garbage", [&](TempRepo& r) { overwrite(dotGit(r) / "packed-refs", "garbage\n"); }, refsCall,
       "Git: Could not read references: unexpected line in packed-refs: garbage"},
      {"packed-refs with a NUL inside a line",
       [&](TempRepo& r) {
         std::string text = trimmed(r.sh("cat .git/packed-refs"));
         text.insert(text.find("refs/heads/feature") + 12, 1, '\0');
         overwrite(dotGit(r) / "packed-refs", text + "\n");
       },
       refsCall, "Git: Could not read references: unexpected line"},
      {"packed-refs without its last line end",
       [&](TempRepo& r) { overwrite(dotGit(r) / "packed-refs", trimmed(r.sh("cat .git/packed-refs"))); }, refsCall,
       "Git: Could not read references: unterminated line"},
      // 10. odd signatures: shown, not failing the graph or status
      {"HEAD commit without an author e-mail",
       [&](TempRepo& r) {
         std::string tree = trimmed(r.sh("git rev-parse HEAD^{tree}"));
         std::string id = trimmed(r.sh("printf 'tree " + tree + "\\nparent '$(git rev-parse HEAD)'\\nauthor No Mail 1577836900 +0000\\ncommitter C <c@x> 1577836900 +0000\\n\\nodd\\n' | git hash-object -t commit -w --stdin --literally"));
         r.sh("git update-ref refs/heads/main " + id);
       },
       [](RepositoryView& v) { return graphCall(v) + " / " + statusCall(v); }, "ok: 4 rows / ok: 0 changes"},
      // 11. HEAD that git refuses, or resolves nothing through
      {"HEAD naming refs/heads/../../config",
       [&](TempRepo& r) { overwrite(dotGit(r) / "HEAD", "ref: refs/heads/../../config\n"); },
       [](RepositoryView& v) { return branchCall(v) + " / " + refsCall(v); }, "ok: branch=null / ok: feature,main, head=null branch=null"},
      {"HEAD naming /etc/passwd", [&](TempRepo& r) { overwrite(dotGit(r) / "HEAD", "ref: /etc/passwd\n"); }, branchCall,
       "NotARepository: ", "not a git repository"},
      {"HEAD of garbage", [&](TempRepo& r) { overwrite(dotGit(r) / "HEAD", "garbage\n"); }, branchCall,
       "NotARepository: ", "not a git repository"},
      {"HEAD naming itself", [&](TempRepo& r) { overwrite(dotGit(r) / "HEAD", "ref: HEAD\n"); }, branchCall,
       "NotARepository: ", "not a git repository"},
      {"HEAD holding a tree id",
       [&](TempRepo& r) { overwrite(dotGit(r) / "HEAD", trimmed(r.sh("git rev-parse HEAD^{tree}")) + "\n"); }, refsCall,
       "ok: feature,main, head=null branch=null"},
  };
}

TEST(Hostile, TableOfBrokenRepositories) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    buildBase(repo);
    c.breakIt(repo);
    std::string got = runCall(repo.path(), c.call);
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    EXPECT_NE(got.find(c.contains), std::string::npos) << got;
  }
}

// 9. A bare repository without a config file is bare for git, with the git
// directory as its root.
TEST(Hostile, BareRepositoryWithoutConfig) {
  TempRepo repo(false);
  repo.sh("git init -q --bare -b main bare.git && git -C bare.git config core.bare true");
  repo.sh("git clone -q bare.git work 2>/dev/null; cd work && git commit -q --allow-empty -m x && git push -q origin main");
  fs::remove(repo.dir() / "bare.git" / "config");
  EXPECT_EQ(trimmed(repo.sh("cd bare.git && git rev-parse --is-bare-repository")), "true");
  auto entry = openRepositoryAt((repo.dir() / "bare.git").string());
  ASSERT_TRUE(entry) << entry.error().render();
  EXPECT_TRUE((*entry)->bare());
  EXPECT_EQ((*entry)->root(), repo.dir() / "bare.git");
  auto view = repositoryView(*entry);
  ASSERT_TRUE(view) << view.error().render();
  EXPECT_EQ(refsCall(*view).substr(0, 9), "ok: main,");
  EXPECT_EQ(statusCall(*view), "ok: 0 changes");
  // A repository whose config says nothing of bareness, found as the .git of
  // a working tree, keeps its working tree.
  EXPECT_FALSE((*openRepositoryAt((repo.dir() / "work").string()))->bare());
}

// 8. A relative path is keyed by what it names at the call.
TEST(Hostile, RelativePathFollowsTheWorkingDirectory) {
  TempRepo a, b;
  a.commit("a", 0);
  b.commit("b", 0);
  auto& registry = RepositoryRegistry::instance();
  // Tests before this one in the same process may leave repositories open.
  const auto openBefore = registry.count();
  const fs::path before = fs::current_path();
  fs::current_path(a.dir());
  auto first = registry.getOrOpen(".");
  fs::current_path(b.dir());
  auto second = registry.getOrOpen(".");
  registry.close(".");
  fs::current_path(a.dir());
  registry.close("./");
  fs::current_path(before);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->root(), a.dir());
  EXPECT_EQ((*second)->root(), b.dir());
  EXPECT_EQ(registry.count(), openBefore);
}

// 7. Parent rewriting under clock skew: a parent committed later than its
// child and reached first through another tip keeps its place, as in
// git log --full-history with parents rewritten.
TEST(Hostile, ParentRewritingDoesNotDependOnVisitOrder) {
  TempRepo repo;
  repo.write("src/a", "1\n");
  repo.commit("add src", 0);
  repo.write("other", "x\n");
  repo.commit("unrelated", 100);
  // A parent committed long after its child; neither changes src, so the
  // walk visits the parent (through the other tip) before the child and
  // both are hidden.
  repo.write("other", "z\n");
  repo.commit("skewed parent", 10000);
  repo.write("other", "y\n");
  repo.commit("child, clock behind", 50);
  repo.write("src/b", "3\n");
  repo.commit("adds under src", 60);
  // Another tip reaching the skewed parent first.
  repo.sh("git branch side HEAD~2");
  for (bool firstParent : {false, true}) {
    SCOPED_TRACE(firstParent);
    auto entry = repo.open();
    auto view = repositoryView(entry);
    ASSERT_TRUE(view);
    LogOptions options;
    options.maxCommits = 100;
    options.filterPaths = {"src"};
    options.onlyFollowFirstParent = firstParent;
    auto answer = loadGraph(*view, options);
    ASSERT_TRUE(answer) << answer.error().render();
    std::string ours;
    for (const auto& c : answer->commits) {
      if (c.hash.uncommitted) continue;
      ours += hexOf(c.hash);
      for (const auto& p : hexOf(c.parents)) ours += " " + p;
      ours += "\n";
    }
    std::string git = repo.sh(std::string("git log --format='%H %P' --full-history --parents ") +
                              (firstParent ? "--first-parent " : "") + "--date-order main side HEAD -- src | sed 's/ *$//'");
    EXPECT_EQ(ours, git);
    // The commit that adds under src keeps the older commit of src as parent.
    EXPECT_EQ(std::count(git.begin(), git.end(), '\n'), 2);
  }
}

}  // namespace
