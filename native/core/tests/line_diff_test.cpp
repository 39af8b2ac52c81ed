// The line diff and hunk writer against git diff --no-index, for every
// algorithm: crafted cases and a generated corpus of edit pairs with blank,
// brace and repeated lines that slide. All pairs of one run go through one
// git call (two directories compared), so the corpus stays cheap.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "diff/hunks.h"
#include "diff/line_diff.h"
#include "fixture.h"

using namespace engine;
using namespace engine::diff;
using namespace engine::testing;

namespace {

// The engine's side of each comparison: both texts are split into lines that keep their line ends,
// diffed with the chosen algorithm, and the blocks are written as hunk text, so the result is
// compared with git's output from the first "@@" on.
std::string renderHunks(std::string_view a, std::string_view b, DiffAlgorithm algorithm) {
  auto oldLines = splitLines(a);
  auto newLines = splitLines(b);
  auto blocks = diffLines(oldLines, newLines, algorithm);
  std::string out;
  writeHunks(out, oldLines, newLines, blocks);
  return out;
}

// git's hunks per file name: everything from the first "@@" of each file,
// with the function context after the closing "@@" removed.
std::map<std::string, std::string> gitHunks(const std::string& output) {
  // Maps each file name to its hunk text; a name is inserted as soon as its "diff --git" line is
  // seen, so a changed file is counted even before any hunk follows it.
  std::map<std::string, std::string> files;
  std::string current;
  bool inHunks = false;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t eol = output.find('\n', pos);
    std::size_t end = eol == std::string::npos ? output.size() : eol + 1;
    std::string line = output.substr(pos, end - pos);
    pos = end;
    // The name is what follows the last slash, minus the line's trailing newline: "diff --git a/p1
    // b/p1\n" gives "p1". This needs pair names without slashes and a header that ends in a
    // newline.
    if (line.rfind("diff --git ", 0) == 0) {
      std::size_t slash = line.rfind("/");
      current = line.substr(slash + 1, line.size() - slash - 2);
      files[current];
      inHunks = false;
      continue;
    }
    // A hunk header keeps only the text up to its closing " @@": "@@ -1,5 +1,5 @@ int f(void)\n"
    // becomes "@@ -1,5 +1,5 @@\n", since the engine's hunks carry no function context.
    if (line.rfind("@@ ", 0) == 0) {
      inHunks = true;
      std::size_t close = line.find(" @@", 3);
      line = line.substr(0, close + 3) + "\n";
    }
    if (inHunks) files[current] += line;
  }
  // Git's raw bytes go through lossyUtf8 before comparison; the invalid-utf8 pair depends on this.
  for (auto& [name, text] : files) text = lossyUtf8(text);
  return files;
}

const char* algorithmName(DiffAlgorithm a) {
  switch (a) {
    case DiffAlgorithm::Myers: return "myers";
    case DiffAlgorithm::Minimal: return "minimal";
    case DiffAlgorithm::Histogram: return "histogram";
    case DiffAlgorithm::Patience: return "patience";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

struct Pair {
  std::string name, a, b;
};

// Runs every pair through git once per algorithm and compares the hunks.
void expectSameAsGit(const std::vector<Pair>& pairs) {
  // One file per pair under a/ and b/ with the same name, so a single git call per algorithm
  // compares all pairs at once.
  TempRepo dir(false);
  for (const Pair& p : pairs) {
    dir.write("a/" + p.name, p.a);
    dir.write("b/" + p.name, p.b);
  }
  for (DiffAlgorithm algorithm :
       {DiffAlgorithm::Myers, DiffAlgorithm::Minimal, DiffAlgorithm::Histogram, DiffAlgorithm::Patience}) {
    // shAllowFail is used because git diff --no-index exits non-zero when the directories differ,
    // which is the usual case here.
    std::string output = dir.shAllowFail(std::string("git -c core.quotepath=off diff --no-index --no-color "
                                                     "--diff-algorithm=") + algorithmName(algorithm) + " a b");
    auto expected = gitHunks(output);
    std::size_t changed = 0;
    for (const Pair& p : pairs) changed += p.a != p.b;
    // Git lists only files that differ, so the number of parsed files must equal the number of
    // changed pairs; a mismatch means gitHunks misread the output, not that a diff is wrong.
    ASSERT_EQ(expected.size(), changed) << "git's output did not parse";
    for (const Pair& p : pairs) {
      // A pair with equal texts has no entry and must give empty hunk text.
      std::string want = expected.count(p.name) ? expected[p.name] : "";
      EXPECT_EQ(renderHunks(p.a, p.b, algorithm), want)
          << algorithmName(algorithm) << " " << p.name << "\n--- old\n" << p.a << "\n--- new\n" << p.b;
    }
  }
}

// Every line gets its own newline, so join({"a", "b"}) is "a\nb\n" and a joined text always ends
// in one.
std::string join(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\n";
  return out;
}

}  // namespace

TEST(DiffLines, SplitKeepsLineBreaksAndAnUnterminatedLastLine) {
  auto lines = splitLines("a\n\nb");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a\n");
  EXPECT_EQ(lines[1], "\n");
  EXPECT_EQ(lines[2], "b");
  // Empty text gives no lines at all, not a single empty line.
  EXPECT_TRUE(splitLines("").empty());
}

TEST(DiffLines, HunkLayoutForAddedDeletedAndNearbyChanges) {
  // An empty side is written as start 0 with count 0; for a one-line side the count is left out,
  // as in "-1".
  EXPECT_EQ(renderHunks("", "a\nb\nc\n", DiffAlgorithm::Myers), "@@ -0,0 +1,3 @@\n+a\n+b\n+c\n");
  EXPECT_EQ(renderHunks("a\n", "", DiffAlgorithm::Myers), "@@ -1 +0,0 @@\n-a\n");
  // The two texts differ only in the final newline, so line "a" is removed and added, and the
  // marker follows the unterminated old line.
  EXPECT_EQ(renderHunks("a", "a\n", DiffAlgorithm::Histogram),
            "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n");
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + "\n";
  std::string changed2 = ten;
  changed2.replace(2, 1, "X");
  EXPECT_EQ(renderHunks(ten, changed2, DiffAlgorithm::Myers).substr(0, 15), "@@ -1,5 +1,5 @@");
  // Changes on lines 1 and 8 (6 unchanged between) share a hunk; 1 and 9 do not.
  std::string sixApart = "X\n2\n3\n4\n5\n6\n7\nX\n9\n10\n";
  std::string sevenApart = "X\n2\n3\n4\n5\n6\n7\n8\nX\n10\n";
  auto hunkCount = [](const std::string& t) {
    std::size_t n = 0;
    // Counts hunk headers by their "@@ -" start; none of these texts contain that string
    // elsewhere.
    for (std::size_t p = t.find("@@ -"); p != std::string::npos; p = t.find("@@ -", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(hunkCount(renderHunks(ten, sixApart, DiffAlgorithm::Myers)), 1u);
  EXPECT_EQ(hunkCount(renderHunks(ten, sevenApart, DiffAlgorithm::Myers)), 2u);
}

TEST(DiffLines, CraftedCasesMatchGit) {
  std::vector<Pair> pairs = {
      {"append", "a\nb\n", "a\nb\nc\n"},
      {"lost-newline", "a\nb\nc\n", "a\nb\nc"},
      {"gained-newline", "a\nb\nc", "a\nb\nc\n"},
      {"invalid-utf8", "ok\nbad \xff\xfe here\nend\n", "ok\nbad \xc3\x28 there\nend\n"},
      {"blank-slider",
       join({"int a() {", "  x();", "}", "", "int b() {", "  y();", "}"}),
       join({"int a() {", "  x();", "}", "", "int c() {", "  z();", "}", "", "int b() {", "  y();", "}"})},
      {"brace-slider",
       join({"if (a) {", "  f();", "}", "if (b) {", "  g();", "}"}),
       join({"if (a) {", "  f();", "}", "if (c) {", "  h();", "}", "if (b) {", "  g();", "}"})},
      {"moved-block", join({"1", "2", "3", "4", "5", "6", "7", "8"}), join({"5", "6", "7", "1", "2", "3", "4", "8"})},
      {"repeated", join({"x", "x", "x", "y", "x", "x"}), join({"x", "y", "x", "x", "x", "x", "y"})},
      {"all-new", join({"a", "b"}), join({"c", "d"})},
      {"empty-to-empty-line", "", "\n"},
      // \v and \f end an indent: a line of them is not blank.
      {"vertical-tab-slider", join({"a", "\v", "b", "\v", "c"}), join({"a", "\v", "b", "\v", "x", "\v", "c"})},
      {"form-feed-indent", join({"f", " \fx", "  y", "\f", "g"}), join({"f", " \fx", "  y", "\f", "  y", "\f", "g"})},
      // Patience: unique lines anchor across a reordering, repeated ones do
      // not; a region with common lines but none unique goes to Myers.
      {"unique-anchors", join({"u1", "x", "u2", "x", "u3", "y", "u4"}), join({"u3", "x", "u1", "y", "u2", "x", "u4"})},
      {"no-unique-common", join({"x", "y", "x", "y", "x"}), join({"y", "x", "y", "y", "x", "x"})},
      {"chain-choice", join({"a", "b", "c", "d", "e", "f"}), join({"d", "e", "a", "f", "b", "c"})},
      {"unique-inside-region", join({"k", "p", "q", "k", "r", "k"}), join({"k", "q", "p", "k", "k", "r"})},
  };
  // Many equal lines: histogram's fallback to Myers for the region.
  std::string many(100, 'x'), many2;
  many.clear();
  // 90 lines of "x"; inserting "y\n" at byte 20 puts it after the tenth line, and the tail gains
  // "z" and one more "x".
  for (int i = 0; i < 90; ++i) many += "x\n";
  many2 = many;
  many2.insert(20, "y\n");
  many2 += "z\nx\n";
  pairs.push_back({"frequent-lines", many, many2});
  expectSameAsGit(pairs);
}

TEST(DiffLines, RandomEditPairsMatchGit) {
  // A fixed seed keeps the corpus the same on every run, so a failing pair can be found again by
  // its name.
  std::mt19937 rng(20240607);
  const std::vector<std::string> vocabulary = {
      "", "", "{", "}", "  }", "    return 0;", "int f(void)", "\tint x;", "\t\tx++;", "a", "b", "c", "d",
      "// comment", "if (x) {", "} else {", "    ", "end", "foo();", "  bar();"};
  // Uniform in 0 to n-1.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto randomLines = [&](std::size_t n) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back(vocabulary[pick(vocabulary.size())]);
    return lines;
  };
  auto text = [&](const std::vector<std::string>& lines, bool finalNewline) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i + 1 < lines.size() || finalNewline) out += "\n";
    }
    return out;
  };
  std::vector<Pair> pairs;
  for (int n = 0; n < 300; ++n) {
    // Between 0 and 79 lines, so an empty old text is possible.
    auto a = randomLines(pick(80));
    auto b = a;
    std::size_t edits = 1 + pick(6);
    for (std::size_t e = 0; e < edits; ++e) {
      // The position ranges over 0 to size inclusive, so insertions can go at the very end; the
      // deletion, move and repeat branches do nothing when it lands there.
      std::size_t at = b.empty() ? 0 : pick(b.size() + 1);
      std::size_t len = 1 + pick(5);
      switch (pick(4)) {
        case 0: {  // insertion
          auto ins = randomLines(len);
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), ins.begin(), ins.end());
          break;
        }
        case 1:  // deletion
          if (at < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                                     b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + len)));
          break;
        case 2: {  // move a block elsewhere
          if (at >= b.size()) break;
          std::size_t stop = std::min(b.size(), at + len);
          std::vector<std::string> block(b.begin() + static_cast<std::ptrdiff_t>(at),
                                         b.begin() + static_cast<std::ptrdiff_t>(stop));
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(stop));
          // The destination is picked after the block is removed, so it is a position in the
          // shortened list.
          std::size_t to = pick(b.size() + 1);
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
          break;
        }
        default: {  // repeat a block in place
          if (at >= b.size()) break;
          std::size_t stop = std::min(b.size(), at + len);
          std::vector<std::string> block(b.begin() + static_cast<std::ptrdiff_t>(at),
                                         b.begin() + static_cast<std::ptrdiff_t>(stop));
          // The copy goes right after the original, making a repeated run whose boundaries can
          // slide.
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(stop), block.begin(), block.end());
          break;
        }
      }
    }
    // Each side ends with a newline seven times in eight, chosen independently, so some pairs
    // differ only in their last line end.
    pairs.push_back({"p" + std::to_string(n), text(a, pick(8) != 0), text(b, pick(8) != 0)});
  }
  // Longer files of few distinct lines: long blank runs (past the indent
  // heuristic's cap of 20), tabs and whitespace-only lines, carriage
  // returns, and lines frequent enough to send histogram to Myers.
  const std::vector<std::string> sparse = {"", "", "", "}", "\t}", "x", "\t\tx", "  \t y", " \r", "z\r", "{",
                                          "\v", " \f", "\f  z", "  \vx"};
  for (int n = 0; n < 100; ++n) {
    std::vector<std::string> a;
    std::size_t size = 100 + pick(300);
    while (a.size() < size) {
      // One step in ten adds a run of 15 to 29 blank lines; blank strings also appear three times
      // in sparse, so blank lines are common.
      if (pick(10) == 0) a.insert(a.end(), 15 + pick(15), "");
      else a.push_back(sparse[pick(sparse.size())]);
    }
    auto b = a;
    for (std::size_t e = 0, edits = 1 + pick(10); e < edits; ++e) {
      std::size_t at = pick(b.size() + 1);
      if (pick(2) == 0) {
        // Inserts 1 to 4 copies of one sparse line at a time.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + pick(4), sparse[pick(sparse.size())]);
      } else if (at < b.size()) {
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + pick(4))));
      }
    }
    // The old text always ends with a newline; the new one lacks it one time in four.
    pairs.push_back({"s" + std::to_string(n), text(a, true), text(b, pick(4) != 0)});
  }
  // Many distinct lines, some repeated: unique lines for patience to anchor
  // on, reordered blocks that pick between chains, and regions where only
  // repeated lines are common (patience's fallback to Myers).
  for (int n = 0; n < 150; ++n) {
    std::vector<std::string> a;
    std::size_t size = 20 + pick(150);
    std::size_t distinct = 10 + pick(60);
    while (a.size() < size) {
      // Values of k at or above distinct, four of the distinct + 4 choices, pick a sparse line
      // instead of a numbered one.
      std::size_t k = pick(distinct + 4);
      a.push_back(k < distinct ? "line " + std::to_string(k) : sparse[pick(sparse.size())]);
    }
    auto b = a;
    for (std::size_t e = 0, edits = 1 + pick(8); e < edits; ++e) {
      std::size_t at = pick(b.size() + 1);
      std::size_t len = 1 + pick(6);
      if (pick(3) == 0 && at < b.size()) {
        std::size_t stop = std::min(b.size(), at + len);
        std::vector<std::string> block(b.begin() + static_cast<std::ptrdiff_t>(at),
                                       b.begin() + static_cast<std::ptrdiff_t>(stop));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(stop));
        std::size_t to = pick(b.size() + 1);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
      } else if (pick(2) == 0) {
        for (std::size_t i = 0; i < len; ++i)
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), "line " + std::to_string(pick(distinct * 2)));
      } else if (at < b.size()) {
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + len)));
      }
    }
    pairs.push_back({"u" + std::to_string(n), text(a, true), text(b, pick(6) != 0)});
  }
  // A few large, heavily edited pairs reach Myers' cost cut-offs.
  for (int n = 0; n < 3; ++n) {
    auto a = randomLines(3000);
    auto b = randomLines(3000);
    // The new file is otherwise random; copying an old line into the same position every 1 to 40
    // lines leaves only scattered common lines between 3000-line files.
    for (std::size_t i = 0; i < 3000; i += 1 + pick(40)) b[i] = a[i];
    pairs.push_back({"big" + std::to_string(n), text(a, true), text(b, true)});
  }
  expectSameAsGit(pairs);
}
