// Working-tree status: the per-path entries against git status
// --porcelain=v2, the count against git status --porcelain, and the
// uncommitted change list on the cases where it departs from both.
#include <gtest/gtest.h>

#include <map>

#include "log_fixture.h"
#include "worktree/status.h"

using namespace engine;
using namespace engine::testing;

namespace {

// Renders an optional kind as its JSON enum name by scanning the name table, "-" when unset and
// "?" when the value has no name, so engine and git entries print the same text.
std::string kindText(const std::optional<StatusKind>& k) {
  if (!k) return "-";
  for (const auto& [value, name] : json::EnumNames<StatusKind>::values)
    if (value == *k) return std::string(name);
  return "?";
}

// Flattens an entry into one comparable line: path|oldPath|staged|unstaged| then U or - for
// untracked and C or - for conflicted, so a staged rename of a to b prints "b|a|renamed|-|--".
std::string entryText(const StatusEntry& e) {
  return e.path + "|" + e.oldPath.value_or("-") + "|" + kindText(e.staged) + "|" + kindText(e.unstaged) + "|" +
         (e.untracked ? "U" : "-") + (e.conflicted ? "C" : "-");
}

// On failure the expectation records the rendered error and an empty list comes back, so the
// comparison against git fails as well.
std::vector<std::string> engineStatus(TempRepo& repo) {
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  EXPECT_TRUE(view);
  auto entries = status(*view);
  EXPECT_TRUE(entries) << (entries ? "" : entries.error().render());
  std::vector<std::string> out;
  if (entries)
    for (const auto& e : *entries) out.push_back(entryText(e));
  return out;
}

// Each change prints as the JSON form of its type, quotes included, then old and new path, for
// example "\"R\" a b".
std::vector<std::string> engineList(TempRepo& repo) {
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  EXPECT_TRUE(view);
  auto changes = uncommittedFileChanges(*view);
  EXPECT_TRUE(changes) << (changes ? "" : changes.error().render());
  std::vector<std::string> out;
  if (changes)
    for (const auto& c : *changes) out.push_back(json::toJson(c.type) + " " + c.oldFilePath + " " + c.newFilePath);
  return out;
}

// A failed count is recorded by the expectation and read as 0.
std::uint32_t engineCount(TempRepo& repo, bool includeUntracked) {
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  EXPECT_TRUE(view);
  auto count = countUncommittedChanges(*view, UntrackedParams{includeUntracked});
  EXPECT_TRUE(count);
  return count ? *count : 0;
}

// git status --porcelain=v2 read into the engine's entry form.
std::vector<std::string> gitStatus(TempRepo& repo) {
  // Maps one porcelain v2 status letter to a kind; T (type change) counts as a modification, and
  // '.' or any other letter leaves that side unset.
  auto letter = [](char ch) -> std::optional<StatusKind> {
    switch (ch) {
      case 'A': return StatusKind::Added;
      case 'M': case 'T': return StatusKind::Modified;
      case 'D': return StatusKind::Deleted;
      case 'R': return StatusKind::Renamed;
      default: return std::nullopt;
    }
  };
  // Keyed by path, so the output comes out sorted bytewise and two lines for one path fill a
  // single entry.
  std::map<std::string, StatusEntry> byPath;
  for (const std::string& line : lines(repo.sh("git status --porcelain=v2"))) {
    // Skips n spaces from the line start and returns everything after them, so a path holding
    // spaces stays whole.
    auto field = [&](int n) {  // n-th space-separated field, the rest for the last
      std::size_t at = 0;
      for (int i = 0; i < n; ++i) at = line.find(' ', at) + 1;
      return line.substr(at);
    };
    // "? path" lines are untracked; the path starts right after the two-character prefix.
    if (line.starts_with("? ")) {
      StatusEntry& e = byPath[line.substr(2)];
      e.path = line.substr(2);
      e.unstaged = StatusKind::Untracked;
      e.untracked = true;
    } else if (line.starts_with("1 ") || line.starts_with("2 ")) {
      // Ordinary "1" lines carry eight fields before the path and rename or copy "2" lines nine,
      // the extra one being the score; in "1 .M N... 100644 100644 100644 h h a" field 8 is "a".
      std::string rest = field(line[0] == '1' ? 8 : 9);
      std::string path = rest, old;
      // In a "2" line the new path and the original path are separated by a tab.
      if (auto tab = rest.find('\t'); tab != std::string::npos) {
        path = rest.substr(0, tab);
        old = rest.substr(tab + 1);
      }
      StatusEntry& e = byPath[path];
      e.path = path;
      if (!old.empty()) e.oldPath = old;
      // Character 2 is the index (staged) letter and character 3 the work-tree letter.
      if (auto k = letter(line[2])) e.staged = k;
      if (auto k = letter(line[3])) e.unstaged = k;
    } else if (line.starts_with("u ")) {
      // Unmerged "u" lines have ten fields before the path; the engine form shows them as an
      // unstaged modification with the conflict flag and no staged kind.
      std::string path = field(10);
      StatusEntry& e = byPath[path];
      e.path = path;
      e.unstaged = StatusKind::Modified;
      e.conflicted = true;
    }
  }
  std::vector<std::string> out;
  for (const auto& [path, e] : byPath) out.push_back(entryText(e));
  return out;
}

// Counts the lines of porcelain v1 output; "-uno" hides untracked files, while the default mode
// follows status.showUntrackedFiles, which some cases set.
std::uint32_t gitCount(TempRepo& repo, bool includeUntracked) {
  return static_cast<std::uint32_t>(
      lines(repo.sh(std::string("git status --porcelain ") + (includeUntracked ? "" : "-uno"))).size());
}

// A commit with a handful of files to change.
void baseCommit(TempRepo& repo) {
  // The set gives the cases a file to rename (a), one to edit or delete (m), one to chmod (keep),
  // an empty file whose renames pair in status but not in the list, and a symlink to turn into a
  // regular file.
  repo.write("a", "alpha\nalpha\nalpha\n");
  repo.write("m", "mmm\nmmm\n");
  repo.write("keep", "keep\n");
  repo.write("dir/f", "f\n");
  repo.write("empty1", "");
  repo.sh("ln -s keep link");
  commitAt(repo, "base", 1000);
}

}  // namespace

TEST(StatusVsGit, EntriesAndCountsMatchGitStatus) {
  struct Case {
    const char* name;
    const char* setup;
  };
  // Each setup is a shell command run in a fresh repository after the base commit; "true" leaves
  // it clean.
  const Case cases[] = {
      {"clean", "true"},
      {"added then edited", "echo new > n && git add n && echo more >> n"},
      {"removed from the index only", "git rm -q --cached m"},
      {"staged rename", "git mv a b"},
      {"staged rename, renames off", "git config status.renames false && git mv a b"},
      {"diff.renames off, status.renames on", "git config diff.renames false && git config status.renames true && git mv a b"},
      {"deleted from the work tree", "rm m"},
      {"staged rename then deleted", "git mv a b && rm b"},
      {"staged modified then deleted", "echo x >> m && git add m && rm m"},
      {"untracked file and directory", "echo u > u && mkdir -p ud/sub && echo x > ud/sub/x && echo y > ud/y"},
      {"untracked directories in full", "git config status.showUntrackedFiles all && mkdir ud && echo x > ud/x && echo y > ud/y"},
      {"untracked files hidden", "git config status.showUntrackedFiles no && echo u > u && echo x >> m"},
      {"intent to add", "echo ita > ita && git add -N ita"},
      {"type change", "rm link && echo file > link"},
      {"nested repository", "git init -q nested && cd nested && echo q > q && git add q && git commit -qm n"},
      {"mode change", "chmod +x keep"},
      {"staged deletion of a file that comes back modified", "git rm -q m && echo other > m"},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    baseCommit(repo);
    repo.sh(c.setup);
    // The entry lists are compared whole, then the count with and without untracked files against
    // git's v1 line count.
    EXPECT_EQ(engineStatus(repo), gitStatus(repo)) << c.name;
    EXPECT_EQ(engineCount(repo, true), gitCount(repo, true)) << c.name;
    EXPECT_EQ(engineCount(repo, false), gitCount(repo, false)) << c.name;
  }
}

TEST(Status, NonBooleanRenamesSettingCountsAsUnset) {
  // Git reads status.renames=copies as rename and copy detection; the engine
  // takes only booleans and falls back to diff.renames.
  TempRepo repo;
  baseCommit(repo);
  repo.sh("git config status.renames copies && git config diff.renames false && git mv a b");
  // With diff.renames false and status.renames not a boolean, the move shows as a deletion plus an
  // addition, counted as two.
  EXPECT_EQ(engineStatus(repo), (std::vector<std::string>{"a|-|deleted|-|--", "b|-|added|-|--"}));
  EXPECT_EQ(engineCount(repo, true), 2u);
  // The change list still pairs the move, as it does with status.renames false.
  EXPECT_EQ(engineList(repo), std::vector<std::string>{"\"R\" a b"});
  repo.sh("git config diff.renames yes");
  EXPECT_EQ(engineStatus(repo), std::vector<std::string>{"b|a|renamed|-|--"});
}

TEST(StatusVsGit, ConflictedPath) {
  TempRepo repo;
  baseCommit(repo);
  // Both branches rewrite m, so merging side stops on a conflict and exits non-zero, hence
  // shAllowFail.
  repo.sh("git checkout -q -b side && echo side > m && git commit -qam side && git checkout -q main && "
          "echo main > m && git commit -qam main");
  repo.shAllowFail("git merge -q side");
  EXPECT_EQ(engineStatus(repo), gitStatus(repo));
  // The conflict is one unstaged modification flagged C; the list reports it as "M".
  EXPECT_EQ(engineStatus(repo), std::vector<std::string>{"m|-|-|modified|-C"});
  EXPECT_EQ(engineList(repo), std::vector<std::string>{"\"M\" m m"});
  EXPECT_EQ(engineCount(repo, true), gitCount(repo, true));
}

TEST(Status, UncommittedListTable) {
  struct Case {
    const char* name;
    const char* setup;
    std::vector<std::string> list;
  };
  // A path removed only from the index but left on disk yields both a "D" and a "U" record, and a
  // rename whose target was then deleted keeps both paths under "D".
  const Case cases[] = {
      {"added then edited", "echo new > n && git add n && echo more >> n", {"\"A\" n n"}},
      {"removed from the index only", "git rm -q --cached m", {"\"D\" m m", "\"U\" m m"}},
      {"staged rename", "git mv a b", {"\"R\" a b"}},
      {"staged rename with renames off", "git config status.renames false && git mv a b", {"\"R\" a b"}},
      {"deleted from the work tree", "rm m", {"\"D\" m m"}},
      {"staged rename then deleted", "git mv a b && rm b", {"\"D\" a b"}},
      {"staged modified then deleted", "echo x >> m && git add m && rm m", {"\"D\" m m"}},
      // Empty files never pair in the list, although git status pairs them.
      {"empty file renamed", "git mv empty1 empty2", {"\"D\" empty1 empty1", "\"A\" empty2 empty2"}},
      {"intent to add", "echo ita > ita && git add -N ita", {"\"A\" ita ita"}},
      {"untracked directory", "mkdir ud && echo x > ud/x", {"\"U\" ud/ ud/"}},
      {"renamed source left on disk", "cp a b && git add b && git rm -q --cached a", {"\"U\" a a", "\"R\" a b"}},
  };
  for (const auto& c : cases) {
    TempRepo repo;
    baseCommit(repo);
    repo.sh(c.setup);
    EXPECT_EQ(engineList(repo), c.list) << c.name;
  }
}

TEST(Status, AnswersOfTheSpecialCases) {
  TempRepo repo;
  baseCommit(repo);
  // Two staged renames and one untracked file.
  repo.sh("git mv empty1 empty2 && git mv a b && echo u > u");
  // The empty file pairs in status (as git shows it) but not in the list.
  EXPECT_EQ(engineStatus(repo), (std::vector<std::string>{"b|a|renamed|-|--", "empty2|empty1|renamed|-|--",
                                                         "u|-|-|untracked|U-"}));
  // Without untracked files the count is 2, one per renamed entry rather than one per deleted and
  // added path.
  EXPECT_EQ(engineCount(repo, false), 2u);

  TempRepo onlyUntracked;
  baseCommit(onlyUntracked);
  onlyUntracked.sh("echo u > u");
  // An untracked file alone counts only when untracked files are included.
  EXPECT_EQ(engineCount(onlyUntracked, false), 0u);
  EXPECT_EQ(engineCount(onlyUntracked, true), 1u);

  TempRepo unborn;
  // No commit yet: a is staged against nothing and b is untracked.
  unborn.sh("echo a > a && git add a && echo b > b");
  EXPECT_EQ(engineStatus(unborn), gitStatus(unborn));
  EXPECT_EQ(engineList(unborn), (std::vector<std::string>{"\"A\" a a", "\"U\" b b"}));
}

TEST(Status, BareRepositoryIsEmpty) {
  TempRepo repo(false);
  // The directory becomes a bare repository with no work tree and no commits.
  repo.sh("git init -q --bare -b main .");
  EntryRef entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  auto entries = status(*view);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  auto count = countUncommittedChanges(*view, UntrackedParams{true});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  auto details = loadUncommittedDetails(*view);
  ASSERT_TRUE(details);
  // Every field keeps its empty or zero value apart from the hash "*".
  EXPECT_EQ(json::toJson(*details),
            R"({"hash":"*","parents":[],"author":"","authorEmail":"","authorDate":0,"committer":"","committerEmail":"","committerDate":0,"signature":null,"body":"","fileChanges":[]})");
}

TEST(Status, JsonForms) {
  // Aggregate order is path, oldPath, staged, unstaged, untracked, conflicted; the unset unstaged
  // kind serializes as null.
  StatusEntry e{"b", "a", StatusKind::Renamed, std::nullopt, false, true};
  EXPECT_EQ(json::toJson(e),
            R"({"path":"b","oldPath":"a","staged":"renamed","unstaged":null,"untracked":false,"conflicted":true})");
  // The unset additions become null and the Renamed type becomes "R".
  FileChange f{"a", "b", FileChangeType::Renamed, std::nullopt, 3u};
  EXPECT_EQ(json::toJson(f), R"({"oldFilePath":"a","newFilePath":"b","type":"R","additions":null,"deletions":3})");
  CommitDetails d;
  d.signature = SignatureInfo{"KEY", "Signer", SignatureStatus::ExpiredKey};
  // Only the signature member is checked, by substring, since the rest of d keeps its defaults;
  // ExpiredKey serializes as "Y".
  EXPECT_NE(json::toJson(d).find(R"("signature":{"key":"KEY","signer":"Signer","status":"Y"})"), std::string::npos);
}
