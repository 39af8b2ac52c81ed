// Status on a repository that stays open between calls, as an editor keeps
// it: random edits between calls compared each time with git status (run
// without refreshing the index, so that the state the engine keeps is what
// each edit has to invalidate), files vanishing while a scan runs, and the
// memory and descriptors that repeated calls and repacks leave behind.
#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "log_fixture.h"
#include "proc_self.h"
#include "worktree/status.h"
#include "worktree/workdir_scan.h"

using namespace engine;
using namespace engine::testing;
namespace fs = std::filesystem;

namespace {

std::string kindText(const std::optional<StatusKind>& k) {
  if (!k) return "-";
  for (const auto& [value, name] : json::EnumNames<StatusKind>::values)
    if (value == *k) return std::string(name);
  return "?";
}

std::string entryText(const std::string& path, const std::optional<std::string>& old, std::optional<StatusKind> staged,
                      std::optional<StatusKind> unstaged, bool untracked, bool conflicted) {
  return path + "|" + old.value_or("-") + "|" + kindText(staged) + "|" + kindText(unstaged) + "|" +
         (untracked ? "U" : "-") + (conflicted ? "C" : "-");
}

std::vector<std::string> engineStatus(const EntryRef& entry) {
  auto view = repositoryView(entry);
  EXPECT_TRUE(view);
  if (!view) return {"no view"};
  auto entries = status(*view);
  if (!entries) return {"error: " + entries.error().render()};
  std::vector<std::string> out;
  for (const auto& e : *entries) out.push_back(entryText(e.path, e.oldPath, e.staged, e.unstaged, e.untracked, e.conflicted));
  return out;
}

std::vector<std::string> engineList(const EntryRef& entry) {
  auto view = repositoryView(entry);
  if (!view) return {"no view"};
  auto changes = uncommittedFileChanges(*view);
  if (!changes) return {"error: " + changes.error().render()};
  std::vector<std::string> out;
  for (const auto& c : *changes) out.push_back(json::toJson(c.type) + " " + c.oldFilePath + " " + c.newFilePath);
  return out;
}

std::uint32_t engineCount(const EntryRef& entry, bool includeUntracked) {
  auto view = repositoryView(entry);
  if (!view) return 0xffffffff;
  auto count = countUncommittedChanges(*view, UntrackedParams{includeUntracked});
  return count ? *count : 0xfffffffe;
}

// git status --porcelain=v2 in the engine's entry form. --no-optional-locks:
// git must not refresh the index, which would change the file the engine's
// kept state is checked against and hide a stale answer.
//
// Git trusts a file whose size, modification time and change time (in whole
// seconds, as Debian's git is built) are as the index recorded them; an edit
// in place that keeps the size and puts the time back within the same
// second is invisible to it, while the engine compares the times to the
// nanosecond and hashes. The oracle is therefore git status on a copy of
// the index dated 1970: every entry is then racily clean to git, which
// compares every file by contents. .git/index is left as it was.
const std::string kOracleIndex =
    "cp .git/index .git/oracle-index && touch -d @1 .git/oracle-index && export GIT_INDEX_FILE=.git/oracle-index && ";

std::vector<std::string> gitStatus(TempRepo& repo) {
  auto letter = [](char ch) -> std::optional<StatusKind> {
    switch (ch) {
      case 'A': return StatusKind::Added;
      case 'M': case 'T': return StatusKind::Modified;
      case 'D': return StatusKind::Deleted;
      case 'R': return StatusKind::Renamed;
      default: return std::nullopt;
    }
  };
  struct Fields {
    std::optional<std::string> old;
    std::optional<StatusKind> staged, unstaged;
    bool untracked = false, conflicted = false;
  };
  std::map<std::string, Fields> byPath;
  for (const std::string& line : lines(repo.sh(kOracleIndex + "git --no-optional-locks status --porcelain=v2"))) {
    auto field = [&](int n) {
      std::size_t at = 0;
      for (int i = 0; i < n; ++i) at = line.find(' ', at) + 1;
      return line.substr(at);
    };
    if (line.starts_with("? ")) {
      Fields& f = byPath[line.substr(2)];
      f.unstaged = StatusKind::Untracked;
      f.untracked = true;
    } else if (line.starts_with("1 ") || line.starts_with("2 ")) {
      std::string rest = field(line[0] == '1' ? 8 : 9);
      std::string path = rest;
      std::optional<std::string> old;
      if (auto tab = rest.find('\t'); tab != std::string::npos) {
        path = rest.substr(0, tab);
        old = rest.substr(tab + 1);
      }
      Fields& f = byPath[path];
      if (old) f.old = old;
      if (auto k = letter(line[2])) f.staged = k;
      if (auto k = letter(line[3])) f.unstaged = k;
    } else if (line.starts_with("u ")) {
      Fields& f = byPath[field(10)];
      f.unstaged = StatusKind::Modified;
      f.conflicted = true;
    }
  }
  std::vector<std::string> out;
  for (auto& [path, f] : byPath) out.push_back(entryText(path, f.old, f.staged, f.unstaged, f.untracked, f.conflicted));
  return out;
}

std::uint32_t gitCount(TempRepo& repo, bool includeUntracked) {
  return static_cast<std::uint32_t>(
      lines(repo.sh(kOracleIndex + "git --no-optional-locks status --porcelain " + (includeUntracked ? "" : "-uno"))).size());
}

// Forty lines that no other body shares: files are either almost the same
// or not at all alike, where git's and libgit2's rename scores agree (they
// differ near the threshold and on files of a few bytes).
std::string body(const std::string& tag) {
  std::string out;
  for (int i = 0; i < 40; ++i) out += "line " + std::to_string(i) + " of " + tag + "\n";
  return out;
}
const char* kBodyShell = "body() { for i in $(seq 0 39); do echo \"line $i of $1\"; done; }; ";

void baseTree(TempRepo& repo) {
  repo.write(".gitignore", "*.log\nbuild/\n");
  for (const char* p : {"a", "b", "c", "d1/f1", "d1/f2", "d1/f3", "d2/sub/g1", "d2/sub/g2", "d2/h", "e.log"})
    repo.write(p, body(p));
  repo.sh("git add -f . && ln -s a link && git add link");
  commitAt(repo, "base", 1000);
}

// Descriptors and mappings of files that were deleted since they were opened.
int deletedFilesHeld() {
  int n = 0;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.ends_with("(deleted)") && line.find("/pack") != std::string::npos) ++n;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.native().ends_with("(deleted)") && target.native().find("/pack") != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

TEST(StatusOpen, RandomEditsBetweenCallsMatchGitEveryTime) {
  TempRepo repo;
  baseTree(repo);
  // Staged renames come from libgit2, whose scores differ from git's near
  // the threshold and which does not pair moved links; the table tests
  // cover them. Here every pair is a deletion and an addition.
  repo.sh("git config status.renames false");
  EntryRef entry = repo.open();
  const char* seedText = std::getenv("STATUS_SEED");
  std::mt19937 random(seedText != nullptr ? std::stoul(seedText) : 18);
  const std::vector<std::string> pool = {"a", "b", "c", "d1/f1", "d1/f2", "d2/sub/g1", "d2/h", "n1", "n2",
                                         "d3/x", "d3/y/z", "e.log", "build/o", "d1", "d2/sub"};
  auto pick = [&] { return pool[random() % pool.size()]; };
  auto parent = [](const std::string& p) { return p.find('/') == std::string::npos ? std::string(".") : p.substr(0, p.rfind('/')); };
  for (int round = 0; round < 160; ++round) {
    const std::string p = pick(), q = pick();
    const std::string n = std::to_string(random() % 10000);
    std::string edit;
    switch (random() % 16) {
      case 0: edit = "[ -f " + p + " ] && echo extra" + n + " >> " + p; break;
      // In place, same size, same modification time: only the change time
      // and the contents tell.
      case 1:
        edit = "[ -f " + p + " ] && t=$(stat -c %Y " + p + ") && printf '" + n.substr(0, 1) + "' | dd of=" + p +
               " conv=notrunc status=none && touch -m -d @$t " + p;
        break;
      case 2: edit = "chmod " + std::string(random() % 2 ? "+x " : "-x ") + p; break;
      case 3: edit = "mkdir -p " + parent(q) + " && body new" + n + " > " + q; break;
      case 4: edit = "rm -rf " + p; break;
      case 5: edit = "mkdir -p " + parent(q) + " && mv " + p + " " + q; break;
      case 6: {
        const char* patterns[] = {"n1", "d3/", "*.txt", "!e.log", "x", "sub", "/c"};
        edit = random() % 3 ? std::string("echo '") + patterns[random() % 7] + "' >> .gitignore" : "sed -i '$d' .gitignore";
        break;
      }
      case 7: edit = random() % 3 ? "git add -- " + p : "git add -A"; break;
      case 8: edit = "rm -rf " + parent(q == "." ? "d1/x" : q) + " && body file" + n + " > " + parent(q == "." ? "d1/x" : q); break;
      case 9: edit = "rm -rf " + p + " && mkdir -p " + p + " && body inner" + n + " > " + p + "/inner"; break;
      case 10: edit = "git add -A && git commit -qm r" + n; break;
      case 11: edit = "git rm -rq --cached -- " + p; break;
      // libgit2 does not pair moved links as renames (git does): links
      // stay at their own paths, outside the pool.
      case 12: edit = random() % 3 ? "rm -rf lnk && ln -s " + p + " lnk" : "rm -rf link && body l" + n + " > link"; break;
      case 13: edit = "mkdir -p d2 && echo '" + std::string(random() % 2 ? "g1" : "h") + "' > d2/.gitignore"; break;
      // Git pairs intent-to-add files with deleted ones as renames in the
      // work tree, which the engine's answer has no room for, and leaves
      // them out of staged rename pairs, which libgit2 does not: new
      // bodies at new paths (one over a path HEAD has is in the table).
      case 14: {
        std::string ita = parent(q) + "/ita" + n;
        edit = "mkdir -p " + parent(q) + " && body ita" + n + " > " + ita + " && git add -N -- " + ita;
        break;
      }
      case 15: {
        const char* modes[] = {"normal", "all", "no"};
        edit = random() % 2 ? std::string("git config status.showUntrackedFiles ") + modes[random() % 3] : "git mv -k " + p + " " + q;
        break;
      }
    }
    repo.shAllowFail(kBodyShell + edit + " 2>/dev/null");
    const auto expected = gitStatus(repo);
    ASSERT_EQ(engineStatus(entry), expected) << "round " << round << ": " << edit << "\nfresh: "
        << ::testing::PrintToString(engineStatus(repo.open())) << "\n"
        << repo.sh("git ls-files -s --debug | head -80; stat -c '%n %s %Y %Z %i %a' $(git ls-files) 2>/dev/null");
    // Asked again with nothing changed: the kept answer, not a new scan.
    const std::uint64_t scans = fullStatusScans(*entry);
    ASSERT_EQ(engineStatus(entry), expected) << "round " << round << " (kept): " << edit;
    EXPECT_EQ(fullStatusScans(*entry), scans) << "round " << round << ": the answer was not kept";
    ASSERT_EQ(engineCount(entry, true), gitCount(repo, true)) << "round " << round << ": " << edit;
    ASSERT_EQ(engineCount(entry, false), gitCount(repo, false)) << "round " << round << ": " << edit;
    EntryRef fresh = repo.open();
    ASSERT_EQ(engineList(entry), engineList(fresh)) << "round " << round << ": " << edit;
  }
}

TEST(StatusOpen, FilesVanishingDuringScansAreDeletedNeverFailures) {
  TempRepo repo;
  for (int i = 0; i < 300; ++i) repo.write("v/f" + std::to_string(i), "same\n");
  repo.sh("git add . && git commit -qm files");
  // Racily clean entries are hashed on every scan: the index is as new as
  // the files.
  repo.sh("touch -d @2000000000 .git/index v/*");
  EntryRef entry = repo.open();
  std::atomic<bool> stop = false;
  std::thread churn([&] {
    for (int k = 0; !stop; ++k) {
      std::string path = (repo.dir() / ("v/f" + std::to_string(k % 300))).string();
      ::unlink(path.c_str());
      std::ofstream(path) << "same\n";
      ::utime(path.c_str(), nullptr);
    }
  });
  int failures = 0;
  std::string firstFailure;
  for (int i = 0; i < 200; ++i) {
    auto answer = engineStatus(entry);
    for (const auto& line : answer) {
      if (line.starts_with("error") || !(line.ends_with("|-|deleted|--") || line.ends_with("|-|modified|--"))) {
        if (failures++ == 0) firstFailure = line;
      }
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0) << firstFailure;
}

TEST(StatusOpen, UninitialisedSubmoduleKeepsMemoryFlat) {
  TempRepo repo;
  repo.write("a", "a\n");
  repo.write(".gitmodules", "[submodule \"sub\"]\n\tpath = sub\n\turl = ./nowhere\n");
  repo.sh("git add a .gitmodules && git update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub");
  commitAt(repo, "with a submodule", 1000);
  repo.sh("mkdir -p sub");
  EntryRef entry = repo.open();
  auto call = [&] {
    auto view = repositoryView(entry);
    ASSERT_TRUE(view);
    // A status that is not kept: every call scans.
    repo.sh("touch a");
    auto count = countUncommittedChanges(*view, UntrackedParams{true});
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0u);
  };
  // libgit2's submodule lookup lost about 40 kB per call here: 16 MB.
  expectFlatOver(50, 400, [&](int) { call(); });
}

TEST(StatusOpen, RepacksCloseTheDeletedPacks) {
  TempRepo repo;
  for (int i = 0; i < 6; ++i) {
    repo.write("f", std::to_string(i));
    commitAt(repo, "c" + std::to_string(i), 1000 + i);
    repo.sh("git repack -q -d");
  }
  EntryRef entry = repo.open();
  auto walk = [&] { return engineLog(entry, branchOptions({"main"}, 100)); };
  const auto expected = walk();
  const int descriptors = openDescriptors();
  for (int i = 0; i < 8; ++i) {
    repo.write("f", "x" + std::to_string(i));
    repo.sh("git add f");  // a loose object, then packed with the rest
    repo.sh(i % 2 ? "git gc -q --prune=now" : "git repack -q -a -d");
    EXPECT_EQ(walk(), expected);
    EXPECT_EQ(deletedFilesHeld(), 0) << "after repack " << i;
    EXPECT_LE(openDescriptors(), descriptors + 2) << "after repack " << i;
  }
}

TEST(StatusOpen, SpecialFilesAndLinksOnTheWayMatchGit) {
  const char* cases[] = {
      "rm d1/f1 && mkfifo d1/f1",                         // a FIFO where a file was: changed, never read
      "mv d1 real && ln -s real d1",                      // a link where a directory was: its files are gone
      "rm a && ln -s /etc/passwd a",                      // a link to outside where a file was
      "rm -r d2/sub && ln -s ../d1 d2/sub",               // a link inside the tree, on the way to tracked files
      "mkfifo untracked-fifo && mkdir u && mkfifo u/p",   // special files are never untracked
  };
  for (const char* setup : cases) {
    TempRepo repo;
    baseTree(repo);
    EntryRef entry = repo.open();
    EXPECT_EQ(engineStatus(entry), gitStatus(repo)) << "before: " << setup;
    repo.sh(setup);
    EXPECT_EQ(engineStatus(entry), gitStatus(repo)) << setup;
  }
}

TEST(StatusOpen, OwnIndexReaderAgreesWithLibgit2OnEveryVersion) {
  TempRepo repo;
  baseTree(repo);
  EntryRef opened = repo.open();  // initialises libgit2
  // Extended flags (intent to add, skip-worktree), a long path, a conflict.
  const std::string deep = "deep/" + std::string(200, 'x') + "/" + std::string(200, 'y') + "/" + std::string(200, 'z');
  repo.sh("mkdir -p " + deep + " && echo l > " + deep + "/f && git add deep && "
          "echo i > ita && git add -N ita && git update-index --skip-worktree b");
  repo.sh("git checkout -q -b side && echo side > c && git commit -qam side && git checkout -q main && "
          "echo main > c && git commit -qam main");
  repo.shAllowFail("git merge -q side 2>/dev/null");
  auto describe = [](const IndexSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& r : s.records)
      out.push_back(r.path + " " + git::oidHex(r.id) + " " + std::to_string(r.mode) + " " + std::to_string(r.stage) + " " +
                    std::to_string(r.mtimeSec) + "." + std::to_string(r.mtimeNsec) + " " + std::to_string(r.size) + " " +
                    std::to_string(r.ino) + (r.intentToAdd ? " ita" : "") + (r.skipWorktree ? " skip" : ""));
    return out;
  };
  for (const char* version : {"2", "3", "4"}) {
    repo.sh(std::string("git update-index --index-version ") + version);
    std::ifstream in(repo.dir() / ".git/index", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto ours = snapshotIndexFile(bytes, FileIdentity{});
    ASSERT_TRUE(ours) << "version " << version;
    git_index* raw = nullptr;
    ASSERT_EQ(git_index_open(&raw, (repo.dir() / ".git/index").c_str()), 0) << git_error_last()->message;
    git::Index index(raw);
    auto theirs = snapshotIndex(index.get(), FileIdentity{});
    EXPECT_EQ(describe(*ours), describe(*theirs)) << "version " << version;
    EXPECT_TRUE(ours->hasConflicts);
    // Cut short anywhere, the file is left to libgit2 rather than misread.
    for (std::size_t cut : {std::size_t{13}, bytes.size() / 2, bytes.size() - 21})
      EXPECT_FALSE(snapshotIndexFile(std::string_view(bytes).substr(0, cut), FileIdentity{})) << version << " cut " << cut;
  }
  // The cache-tree names HEAD's tree after a commit.
  TempRepo clean;
  baseTree(clean);
  std::ifstream in(clean.dir() / ".git/index", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto parsed = snapshotIndexFile(bytes, FileIdentity{});
  ASSERT_TRUE(parsed && parsed->rootTree);
  EXPECT_EQ(git::oidHex(*parsed->rootTree), trimmed(clean.sh("git rev-parse HEAD^{tree}")));
}
