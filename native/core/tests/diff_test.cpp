// Commit file lists, unified diff text and line counts against git on one
// history with every kind of change: git diff-tree --name-status for the
// lists, git diff for the text (each algorithm), git diff --numstat for the
// counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "base/text.h"
#include "diff/details.h"
#include "diff/line_counts.h"
#include "diff/tree_diff.h"
#include "diff/unified.h"
#include "diff_fixture.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

namespace {

// All DiffHistory tests share one repository and one commit list held in static members, so the
// history is built once for the suite rather than once per test.
class DiffHistory : public ::testing::Test {
 protected:
  // gtest runs this once before the first DiffHistory test; commits_ then holds root, edits,
  // renames below the bar, submodule and slider, submodule moved, side and merge, in that order.
  static void SetUpTestSuite() {
    repo_ = new TempRepo();
    commits_ = buildDiffHistory(*repo_);
  }
  // Runs once after the last test of the suite, and frees the repository that every test shared.
  static void TearDownTestSuite() {
    delete repo_;
    repo_ = nullptr;
  }
  // Opens a fresh view on each call, so a test that changes git config (diff.algorithm) sees the
  // change only in views made after it.
  RepositoryView view() {
    auto v = repositoryView(repo_->open());
    EXPECT_TRUE(v);
    return std::move(*v);
  }
  static TempRepo* repo_;
  static std::vector<std::string> commits_;
};

TempRepo* DiffHistory::repo_ = nullptr;
std::vector<std::string> DiffHistory::commits_;

// Turns an engine change into git's name-status shape, "M path" or "R old new"; the letter is the
// first character inside the quotes of the type's JSON string.
std::string changeText(const FileChange& c) {
  std::string s = json::toJson(c.type);
  s = s.substr(1, 1);
  if (c.type == FileChangeType::Renamed) return s + " " + c.oldFilePath + " " + c.newFilePath;
  return s + " " + c.newFilePath;
}

// git's per-file sections of a patch, keyed by the new path, with the index
// and similarity lines and the function context removed, and the binary
// line in the engine's form.
std::map<std::string, std::string> gitSections(const std::string& patch) {
  // Sections are keyed by the new path, and current points into out; std::map keeps references
  // valid when later entries are inserted.
  std::map<std::string, std::string> out;
  std::string* current = nullptr;
  std::string oldPath, newPath;
  // Splits the patch into lines that keep their '\n'; a last line without a newline is kept whole.
  for (const std::string& raw : [&] {
         std::vector<std::string> ls;
         std::size_t pos = 0;
         while (pos < patch.size()) {
           std::size_t eol = patch.find('\n', pos);
           std::size_t end = eol == std::string::npos ? patch.size() : eol + 1;
           ls.push_back(patch.substr(pos, end - pos));
           pos = end;
         }
         return ls;
       }()) {
    std::string line = raw;
    // For "diff --git a/x b/y\n": 13 is the length of "diff --git a/", b = 14, oldPath = "x", and
    // newPath starts at b + 3 = 17 with length 19 - 14 - 4 = 1 ("y"), which drops the trailing
    // newline.
    if (line.rfind("diff --git ", 0) == 0) {
      std::size_t b = line.find(" b/");
      oldPath = line.substr(13, b - 13);
      newPath = line.substr(b + 3, line.size() - b - 4);
      current = &out[newPath];
    }
    // Anything before the first file header is dropped.
    if (current == nullptr) continue;
    // Index and similarity lines are left out of the compared text.
    if (line.rfind("index ", 0) == 0 || line.rfind("similarity index", 0) == 0 ||
        line.rfind("dissimilarity index", 0) == 0)
      continue;
    // git writes /dev/null for the missing side of an added or deleted binary file; here both
    // sides are always named a/old and b/new.
    if (line.rfind("Binary files ", 0) == 0) line = "Binary files a/" + oldPath + " and b/" + newPath + " differ\n";
    // Keeps the hunk header up to the closing " @@"; the search starts at 3 to skip the opening
    // "@@ ", so function context is cut.
    if (line.rfind("@@ ", 0) == 0) line = line.substr(0, line.find(" @@", 3) + 3) + "\n";
    *current += line;
  }
  // Each section is finished once all lines are in.
  for (auto& [path, text] : out) {
    // bad.txt holds invalid UTF-8, so git's text goes through lossyUtf8 before it is compared.
    text = lossyUtf8(text);
    // The engine writes the file lines of an added or deleted empty file;
    // git leaves them out.
    bool added = text.find("\nnew file mode ") != std::string::npos;
    // Only sections with a file mode line but no "--- " and no binary line get file lines added,
    // e.g. the empty file empty1 added in the root commit.
    bool deleted = text.find("\ndeleted file mode ") != std::string::npos;
    if ((added || deleted) && text.find("\n--- ") == std::string::npos && text.find("\nBinary") == std::string::npos)
      text += added ? "--- /dev/null\n+++ b/" + path + "\n" : "--- a/" + path + "\n+++ /dev/null\n";
  }
  return out;
}

}  // namespace

// Compares, for each commit, the engine's change list with git's status lines as multisets, and
// checks that the lists carry no line counts.
TEST_F(DiffHistory, FileListsMatchGitDiffTree) {
  auto v = view();
  for (const std::string& commit : commits_) {
    auto changes = commitFileChanges(v, commit);
    ASSERT_TRUE(changes) << changes.error().render();
    std::multiset<std::string> ours, theirs;
    for (const FileChange& c : *changes) {
      ours.insert(changeText(c));
      EXPECT_FALSE(c.additions.has_value());
      EXPECT_FALSE(c.deletions.has_value());
    }
    // -M50% sets the same rename bar the history is built around; gitRange diffs the root against
    // the empty tree and the merge against its first parent.
    for (const std::string& line : lines(repo_->sh("git diff-tree -r -M50% --name-status " + gitRange(*repo_, commit)))) {
      // Keeps only status lines: a letter followed by a tab, or by a score digit as in "R087".
      if (line.size() < 2 || (line[1] != '\t' && !std::isdigit(static_cast<unsigned char>(line[1])))) continue;
      std::string l = line;
      for (char& ch : l) if (ch == '\t') ch = ' ';
      // The link-me file turned into a symlink is such a type change.
      if (l[0] == 'T') continue;  // type changes are left out
      // "R087 old new" becomes "R old new", dropping the score that changeText does not write.
      if (l[0] == 'R') l = "R" + l.substr(l.find(' '));
      theirs.insert(l);
    }
    EXPECT_EQ(ours, theirs) << commit;
  }
}

// For each algorithm, diff.algorithm is set before a new view is opened, and each file's text is
// compared with git's section for the same new path.
TEST_F(DiffHistory, FileDiffTextMatchesGitForEveryAlgorithm) {
  for (const char* algorithm : {"myers", "minimal", "histogram", "patience"}) {
    repo_->sh(std::string("git config diff.algorithm ") + algorithm);
    auto v = view();
    for (const std::string& commit : commits_) {
      // sections[...] inserts an empty string where git has no section, so a missing section must
      // match an empty engine answer.
      auto sections = gitSections(repo_->sh("git diff --no-color -M50% " + gitRange(*repo_, commit)));
      auto changes = commitFileChanges(v, commit);
      ASSERT_TRUE(changes);
      for (const FileChange& c : *changes) {
        auto text = loadCommitFileDiff(v, CommitFileParams{commit, c.newFilePath});
        ASSERT_TRUE(text) << text.error().render();
        EXPECT_EQ(*text, sections[c.newFilePath]) << algorithm << " " << commit << " " << c.newFilePath;
        // Asking for a renamed file by its old path must give the same text.
        if (c.type == FileChangeType::Renamed) {
          auto byOld = loadCommitFileDiff(v, CommitFileParams{commit, c.oldFilePath});
          ASSERT_TRUE(byOld);
          EXPECT_EQ(*byOld, *text);
        }
      }
    }
  }
  // Puts git back on its default algorithm for the tests that follow.
  repo_->sh("git config --unset diff.algorithm");
}

// Uses the edits commit: an untouched path gives empty text rather than an error, and a mode
// change or an identical-content rename gives headers only, with no hunks.
TEST_F(DiffHistory, FileDiffEdgeCases) {
  auto v = view();
  const std::string& edits = commits_[1];
  auto untouched = loadCommitFileDiff(v, CommitFileParams{edits, "no/such/file"});
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, "");
  auto modeOnly = loadCommitFileDiff(v, CommitFileParams{edits, "script.sh"});
  ASSERT_TRUE(modeOnly);
  EXPECT_EQ(*modeOnly, "diff --git a/script.sh b/script.sh\nold mode 100644\nnew mode 100755\n");
  auto emptyRename = loadCommitFileDiff(v, CommitFileParams{edits, "empty2"});
  ASSERT_TRUE(emptyRename);
  EXPECT_EQ(*emptyRename, "diff --git a/empty1 b/empty2\nrename from empty1\nrename to empty2\n");
  // In the root commit, bin.dat is a new file and still takes the a/ and b/ binary form.
  auto root = loadCommitFileDiff(v, CommitFileParams{commits_[0], "bin.dat"});
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "diff --git a/bin.dat b/bin.dat\nnew file mode 100644\nBinary files a/bin.dat and b/bin.dat differ\n");
  // An unknown revision is an error of kind NotFound, not an empty answer.
  auto unknown = loadCommitFileDiff(v, CommitFileParams{"no-such-rev", "a.txt"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, ErrorKind::NotFound);
}

// Counts follow diff.algorithm, as git's do (patience counts differently
// from Myers where it anchors on unique lines).
TEST_F(DiffHistory, LineCountsMatchGitNumstat) {
  // Only Myers and patience are checked here.
  for (const char* algorithm : {"myers", "patience"}) {
    repo_->sh(std::string("git config diff.algorithm ") + algorithm);
    auto v = view();
    for (const std::string& commit : commits_) {
      // -z: "added\tdeleted\tpath\0", or for a rename "added\tdeleted\t\0old\0new\0".
      std::string z = repo_->sh("git diff --numstat -z -M50% " + gitRange(*repo_, commit));
      std::map<std::string, std::string> theirs;
      std::vector<std::string> fields;
      // Every record ends in NUL, so the split leaves no trailing empty field.
      for (std::size_t pos = 0; pos < z.size();) {
        std::size_t nul = z.find('\0', pos);
        fields.push_back(z.substr(pos, nul - pos));
        pos = nul + 1;
      }
      // A rename's counts field ends in a tab with an empty path; for "3\t1\t", "old", "new", i +=
      // 2 takes "new", and the loop's ++i moves past it.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string counts = fields[i];
        std::size_t tab = counts.rfind('\t');
        std::string path = counts.substr(tab + 1);
        counts = counts.substr(0, tab);
        if (path.empty()) path = fields[i += 2];
        // Binary files show "-\t-" and become "null null"; "3\t1" becomes "3 1".
        theirs[path] = counts == "-\t-" ? "null null" : counts.replace(counts.find('\t'), 1, " ");
      }
      auto changes = commitFileChanges(v, commit);
      ASSERT_TRUE(changes);
      // Asks for counts of every listed path in one call; the answer is keyed by path.
      LineCountsParams params;
      params.to = commit;
      for (const FileChange& c : *changes) params.paths.push_back(c.newFilePath);
      auto counts = loadLineCounts(v, params);
      ASSERT_TRUE(counts) << counts.error().render();
      std::map<std::string, std::string> ours;
      auto num = [](const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : std::string("null"); };
      for (const auto& [path, c] : *counts) ours[path] = num(c.additions) + " " + num(c.deletions);
      // git also counts type changes, which the engine's lists leave out.
      for (auto it = theirs.begin(); it != theirs.end();)
        it = ours.count(it->first) ? std::next(it) : theirs.erase(it);
      EXPECT_EQ(ours, theirs) << algorithm << " " << commit;
      // Each changed file must get a count entry.
      EXPECT_EQ(ours.size(), changes->size()) << commit;
    }
  }
  repo_->sh("git config --unset diff.algorithm");
}

// Attributes decide binary handling: *.dat diff forces text despite a NUL, the foo driver sets
// binary, -diff and binary force binary, and ext.txt has an external command.
TEST(DiffAttributes, BinaryDecisionFollowsAttributesAndDriverConfiguration) {
  TempRepo repo;
  repo.write(".gitattributes", "*.dat diff\nh.txt diff=foo\n*.nodiff -diff\n*.raw binary\next.txt diff=ext\n");
  repo.sh("git config diff.foo.binary true && git config diff.ext.command false");
  std::string nul("a\0b\n", 4);
  for (const char* path : {"f.dat", "h.txt", "t.nodiff", "t.raw", "ext.txt", "plain.txt"})
    repo.write(path, std::string(path) == "f.dat" ? nul : "line\n");
  // Attributes of a subdirectory, applied by one check per directory.
  repo.write("sub/.gitattributes", "*.txt -diff\n");
  repo.write("sub/x.txt", "line\n");
  repo.write("other/x.txt", "line\n");
  std::string base = repo.commit("base");
  repo.write("sub/x.txt", "changed\n");
  repo.write("other/x.txt", "changed\n");
  repo.write("f.dat", std::string("a\0c\n", 4));
  for (const char* path : {"h.txt", "t.nodiff", "t.raw", "ext.txt", "plain.txt"}) repo.write(path, "changed\n");
  std::string head = repo.commit("edit");
  // --no-ext-diff makes git show ext.txt as text instead of running the driver's command.
  auto sections = gitSections(repo.sh("git diff --no-ext-diff --no-color " + base + " " + head));
  auto v = repositoryView(repo.open());
  ASSERT_TRUE(v);
  // Eight changed files: the six top-level ones plus sub/x.txt and other/x.txt; the attributes
  // files do not change.
  ASSERT_EQ(sections.size(), 8u);
  for (const auto& [path, text] : sections) {
    auto ours = loadCommitFileDiff(*v, CommitFileParams{head, path});
    ASSERT_TRUE(ours) << ours.error().render();
    EXPECT_EQ(*ours, text) << path;
  }
  // f.dat is diffed as text ("+a" from "a\0c"); h.txt and sub/x.txt are binary; other/x.txt is
  // not.
  EXPECT_NE(sections["f.dat"].find("+a"), std::string::npos);
  EXPECT_NE(sections["h.txt"].find("Binary files"), std::string::npos);
  EXPECT_NE(sections["sub/x.txt"].find("Binary files"), std::string::npos);
  EXPECT_EQ(sections["other/x.txt"].find("Binary files"), std::string::npos);

  // Line counts: binary sides and external diff commands have none.
  LineCountsParams params;
  // f.dat counts 1 and 1 despite its NUL; h.txt is binary and ext.txt has an external command, so
  // both are null; keys come out sorted.
  params.to = head;
  params.paths = {"f.dat", "h.txt", "ext.txt", "plain.txt"};
  auto counts = loadLineCounts(*v, params);
  ASSERT_TRUE(counts);
  EXPECT_EQ(json::toJson(*counts),
            R"({"ext.txt":{"additions":null,"deletions":null},"f.dat":{"additions":1,"deletions":1},)"
            R"("h.txt":{"additions":null,"deletions":null},"plain.txt":{"additions":1,"deletions":1}})");
}

// Many small files renamed with random edits, some to shared base names:
// the pairing (exact, by base name, best scores) must be git's.
TEST(DiffRenames, RandomRenamesPairAsGitPairsThem) {
  TempRepo repo;
  // A fixed seed makes each run build the same files; pick(n) returns 0..n-1 and needs n > 0.
  std::mt19937 rng(4242);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  // Lines are a word plus a digit 0–3, with a long line, braces, an empty word and "\r" among
  // them, so many lines repeat across files.
  const std::vector<std::string> words = {"alpha", "beta", "gamma", std::string(70, 'x'), "{", "}", "", "\r"};
  std::vector<std::pair<std::string, std::vector<std::string>>> moved;
  for (int k = 0; k < 60; ++k) {
    std::vector<std::string> lines;
    for (std::size_t i = 0, n = 1 + pick(40); i < n; ++i) lines.push_back(words[pick(words.size())] + std::to_string(pick(4)));
    // About half the files get a unique name; the rest reuse sameN.txt in d0–d4, and a path
    // already written is skipped.
    std::string from = pick(2) ? "f" + std::to_string(k) + ".txt" : "d" + std::to_string(k % 5) + "/same" + std::to_string(k % 7) + ".txt";
    if (std::filesystem::exists(repo.dir() / from)) continue;
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    repo.write(from, text);
    // Up to lines.size() random edits, each a replacement, an insertion or a deletion.
    for (std::size_t e = 0, edits = pick(lines.size() + 1); e < edits; ++e) {
      std::size_t at = lines.empty() ? 0 : pick(lines.size());
      std::size_t op = pick(3);
      if (op == 0 && !lines.empty()) lines[at] = "changed " + std::to_string(pick(1000));
      else if (op == 1) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), words[pick(words.size())]);
      else if (!lines.empty()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    }
    moved.emplace_back(from, lines);
  }
  repo.commit("base");
  // Each source is deleted and its edited text written either to a unique g<k>.txt or under
  // new/e<k%3>/ with the source's base name; if that target exists, the text is not written.
  for (std::size_t k = 0; k < moved.size(); ++k) {
    const auto& [from, lines] = moved[k];
    std::filesystem::remove(repo.dir() / from);
    std::string to = pick(2) ? "new/g" + std::to_string(k) + ".txt"
                             : "new/e" + std::to_string(k % 3) + "/" + std::filesystem::path(from).filename().string();
    if (std::filesystem::exists(repo.dir() / to)) continue;
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    repo.write(to, text);
  }
  std::string head = repo.commit("move");
  auto v = repositoryView(repo.open());
  ASSERT_TRUE(v);
  auto changes = commitFileChanges(*v, head);
  ASSERT_TRUE(changes);
  std::multiset<std::string> ours, theirs;
  for (const FileChange& c : *changes) ours.insert(changeText(c));
  for (const std::string& line : lines(repo.sh("git diff-tree -r -M50% --name-status " + gitRange(repo, head)))) {
    std::string l = line;
    for (char& ch : l) if (ch == '\t') ch = ' ';
    if (l[0] == 'R') l = "R" + l.substr(l.find(' '));
    theirs.insert(l);
  }
  EXPECT_EQ(ours, theirs);
  // More than 20 renames must appear, so the comparison covers pairing and not only additions and
  // deletions.
  EXPECT_GT(std::count_if(theirs.begin(), theirs.end(), [](const std::string& l) { return l[0] == 'R'; }), 20);
}
