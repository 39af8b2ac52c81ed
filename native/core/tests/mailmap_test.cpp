// The mailmap against git: authorStats against `git shortlog -sne
// --no-merges --all` over a table of mailmap forms and sources, and the
// table's look-ups against `git check-mailmap` on generated files.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <random>
#include <sstream>

#include "history/mailmap.h"
#include "history/statistics.h"
#include "log_fixture.h"

using namespace engine;
using namespace engine::testing;

namespace {

// Shell-quoted for single quotes.
std::string quoted(const std::string& s) {
  // Each embedded single quote becomes '\'' (close the quote, an escaped quote, reopen), so a name
  // such as O'Neil reaches the shell as one word.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// n is written into f.txt so each commit changes the tree, and it also names the commit; only the
// author's name and e-mail are set from the environment.
void commitAs(TempRepo& repo, const std::string& name, const std::string& email, int n) {
  repo.write("f.txt", std::to_string(n) + "\n");
  repo.sh("git add -A && GIT_AUTHOR_NAME=" + quoted(name) + " GIT_AUTHOR_EMAIL=" + quoted(email) +
          " git commit -q -m c" + std::to_string(n));
}

// Both listings are sorted before they are compared, so only the set of lines counts, not their
// order.
std::vector<std::string> sortedLines(const std::string& text) {
  auto l = lines(text);
  std::sort(l.begin(), l.end());
  return l;
}

// Rebuilds git shortlog -sne lines: the count right-aligned in six columns, a tab, then the name
// and the e-mail in angle brackets.
std::string shortlogOf(const std::vector<AuthorStat>& stats) {
  std::ostringstream out;
  for (const auto& s : stats) out << std::setw(6) << s.commits << '\t' << s.name << " <" << s.email << ">\n";
  return out.str();
}

// Identities that the forms below map, miss or map only by case.
struct Authors {
  TempRepo repo;
  Authors() {
    // The pairs differ only in the case of the name or the e-mail, share one e-mail under several
    // names, and one name starts with "#", so the comment rules of mailmap lines are exercised.
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"Alice", "alice@x"}, {"alice", "ALICE@X"},  {"Alice Old", "alice@old"}, {"Bob", "bob@x"},
        {"Bob B", "Bob@X"},   {"bob b", "bob@x"},    {"Carol", "carol@x"},       {"Dave", "dave@x"},
        {"Dave", "dave@y"},   {"René", "r@x"},       {"RENÉ", "r@x"},            {"Rene", "r@x"},
        {"Eve", "eve@x"},     {"Eve", "EVE@x"},      {"Frank", "frank@x"},       {"# x", "hash@x"}};
    int n = 0;
    for (const auto& [name, email] : ids)
      for (int k = 0; k <= n % 3; ++k) commitAs(repo, name, email, n++);
  }
};

// The repository is built once, on first use, and is never destroyed, so every test here shares
// it. A test that changes its .mailmap or config has to undo that before it ends.
Authors& authorsRepo() {
  static Authors* a = new Authors();
  return *a;
}

// Compares the engine's author counts with git's over all refs, merges left out; standard input is
// /dev/null so shortlog cannot wait on it.
void expectShortlog(TempRepo& repo, const std::string& label) {
  auto entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view.has_value());
  auto stats = authorStats(*view);
  ASSERT_TRUE(stats.has_value()) << stats.error().render();
  EXPECT_EQ(sortedLines(shortlogOf(*stats)), sortedLines(repo.sh("git shortlog -sne --no-merges --all </dev/null")))
      << label;
}

struct Form {
  const char* name;
  const char* text;
};

// The forms cover a proper name only, an e-mail only, both, matching on commit name plus e-mail, a
// commit name without an e-mail, case differences, comments and broken lines, repeated keys, CRLF
// endings, and a line padded with spaces between two entries.
const Form kForms[] = {
    {"proper name only", "Alice Proper <alice@x>\n"},
    {"proper e-mail only", "<alice@new> <alice@x>\n"},
    {"both", "Alice P <alice@new> <alice@x>\n"},
    {"both with a commit name", "Bob P <bob@new> Bob B <Bob@X>\n"},
    {"commit name without an e-mail", "René Scharfe <r@x> Rene\nFrank F <frank@x> Old <\n"},
    {"mixed case", "Alice C <ALICE@x>\nBob Q <bq@x> bob b <BOB@x>\nRenée <r2@x> rené <r@x>\nE <e@x> eve <eve@X>\n"},
    {"comments and stray text",
     "# Alice Comment <alice@x>\n  # x <hash@x>\nCarol C <carol@x> # note\nDave D <dave@x> # was <dave@y>\n"
     "no brackets at all\n<> <eve@x>\nN <frank@x> Old <>\nX <x@x> Eve <EVE@x> trailing <junk>\n"
     "Tab\t<\tbob@x\t>\t\r\n"},
    {"repeated keys",
     "A <alice@x>\n<an@x> <alice@x>\nB <alice@x>\n<z@x> <dave@x>\n"
     "P1 <p1@x> Bob B <Bob@X>\nP2 <p2@x> bob b <bob@x>\nQ <bob@x>\n"},
    {"name entry and plain entry", "Plain <plain@x> <bob@x>\nNamed <named@x> Bob <bob@x>\n"},
    {"crlf and a long line",
     "Alice CR <alice@x>\r\n"
     "Long <carol@x>                                                                                      "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "                                                                                                    "
     "  Piece <dave@x>\n"},
};

}  // namespace

// Each form overwrites the shared repository's .mailmap. Removing the file at the end checks the
// unmapped case and leaves no mailmap for later tests.
TEST(Mailmap, AuthorStatsMatchShortlogForEachForm) {
  auto& a = authorsRepo();
  for (const Form& form : kForms) {
    a.repo.write(".mailmap", form.text);
    expectShortlog(a.repo, form.name);
  }
  std::filesystem::remove(a.repo.dir() / ".mailmap");
  expectShortlog(a.repo, "no mailmap");
}

// The work tree's file, then mailmap.blob, then mailmap.file, into one table.
TEST(Mailmap, SourcesCombineInGitsOrder) {
  // Three sources are set up at once: the work tree's .mailmap, a blob on branch maps named by
  // mailmap.blob, and custom.mailmap named by mailmap.file. Each gives its own entry for alice@x,
  // so the result shows how they combine.
  auto& a = authorsRepo();
  a.repo.sh("git config mailmap.blob maps:.mailmap && git config mailmap.file custom.mailmap");
  // main is checked out again after the maps commit, so the .mailmap written next is the work
  // tree's file and not the blob's.
  a.repo.sh("git checkout -q -b maps && printf '<an@x> <alice@x>\\nBlob Dave <dave@x>\\n' > .mailmap && "
            "git add .mailmap && git commit -q -m maps && git checkout -q main");
  a.repo.write(".mailmap", "A <alice@x>\nTree Dave <tree@x> <dave@x>\n");
  a.repo.write("custom.mailmap", "B <alice@x>\n<file@x> <frank@x>\n");
  expectShortlog(a.repo, "all three sources");
  // A symbolic link as the work tree's .mailmap is refused; the others stay.
  std::filesystem::remove(a.repo.dir() / ".mailmap");
  std::filesystem::create_symlink("custom.mailmap", a.repo.dir() / ".mailmap");
  a.repo.write("linked.mailmap", "Linked <carol@x>\n");
  expectShortlog(a.repo, "symlinked .mailmap");
  // An empty mailmap.blob disables it; a file given with ~ is read from home.
  a.repo.sh("git config mailmap.blob ''");
  expectShortlog(a.repo, "blob disabled");
  // A blob that cannot be resolved and a missing file must not make authorStats fail, since
  // expectShortlog asserts that it returns a value.
  a.repo.sh("git config mailmap.blob no-such-rev:.mailmap && git config mailmap.file missing.mailmap");
  expectShortlog(a.repo, "unresolvable blob, missing file");
  std::filesystem::remove(a.repo.dir() / ".mailmap");
  // Restores the shared repository: both config keys are unset and the maps branch is deleted, so
  // later runs with --all see no extra refs.
  a.repo.sh("git config --unset mailmap.blob && git config --unset mailmap.file && git branch -q -D maps");
}

// A bare repository reads HEAD:.mailmap unless mailmap.blob says otherwise.
TEST(Mailmap, BareRepositoryReadsHeadsMailmap) {
  // The source repository adds .mailmap in a commit, so a bare clone carries it only in HEAD's
  // tree.
  TempRepo repo;
  commitAs(repo, "Old", "old@x", 1);
  commitAs(repo, "Other", "o@x", 2);
  repo.write(".mailmap", "New <new@x> <old@x>\n");
  repo.sh("git add .mailmap && git commit -q -m map && git clone -q --bare . bare.git");
  TempRepo bare(false);
  // The path is quoted because it is pasted into a shell command.
  bare.sh("git clone -q --bare " + quoted(repo.path()) + " b.git");
  auto check = [&](const std::string& label) {
    auto entry = openRepositoryAt((bare.dir() / "b.git").string());
    ASSERT_TRUE(entry.has_value());
    auto view = repositoryView(*entry);
    ASSERT_TRUE(view.has_value());
    auto stats = authorStats(*view);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(sortedLines(shortlogOf(*stats)),
              sortedLines(bare.sh("cd b.git && git shortlog -sne --no-merges --all </dev/null")))
        << label;
  };
  check("default blob");
  // Makes sure git itself applied HEAD:.mailmap, so the first check compares mapped names and not
  // two unmapped listings.
  EXPECT_NE(bare.sh("cd b.git && git shortlog -sne --no-merges --all </dev/null").find("New <new@x>"),
            std::string::npos);
  // An empty mailmap.blob turns off the default blob in a bare repository as well.
  bare.sh("cd b.git && git config mailmap.blob ''");
  check("blob disabled");
}

// Generated mailmap files of every form, well-formed or not, and look-ups
// of identities that differ in case, compared with git check-mailmap.
TEST(Mailmap, GeneratedFilesMatchCheckMailmap) {
  // A fixed seed produces the same 60 files on every run, so a failure can be reproduced.
  std::mt19937 rng(19);
  // Picks one element uniformly; v must not be empty, or the distribution's upper bound wraps
  // around.
  auto pick = [&](const std::vector<std::string>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  // The pools hold empty names and e-mails, case variants including non-ASCII ones, and "#" both
  // inside and at the start of a name.
  const std::vector<std::string> names = {"", "", "A", "a", "Al B", "al b", "René", "RENÉ", "# x", "x#y", "Z"};
  const std::vector<std::string> emails = {"a@x", "A@X", "b@x", "B@x", "r@x", "", "é@x", "É@x"};
  const std::vector<std::string> gaps = {"", " ", "  ", "\t", " \r"};
  const std::vector<std::string> tails = {"", "", "", " # note", " Old", " <", " >", " junk <z@x>", "\r"};
  const std::vector<std::string> queryNames = {"A", "a", "Al B", "AL B", "René", "rené", "Z", "Q"};
  const std::vector<std::string> queryEmails = {"a@x", "A@x", "b@x", "B@X", "r@x", "R@X", "é@x", "É@x", "q@x"};
  TempRepo repo;
  for (int file = 0; file < 60; ++file) {
    std::string text;
    // Each file has one to eight lines. A line is a name and <e-mail>, half the time followed by a
    // second pair, then a tail that may be a comment, stray text, an unmatched bracket or a CR.
    // One line in twelve is turned into a comment by a leading "#".
    for (int line = 0, count = 1 + static_cast<int>(rng() % 8); line < count; ++line) {
      std::string l = pick(gaps) + pick(names) + pick(gaps) + "<" + pick(emails) + ">";
      if (rng() % 2) l += pick(gaps) + pick(names) + pick(gaps) + "<" + pick(emails) + ">";
      l += pick(tails);
      if (rng() % 12 == 0) l = "#" + l;
      text += l + "\n";
    }
    // The same text is loaded into the engine's table and written to the work tree, where git
    // check-mailmap reads it.
    Mailmap mailmap;
    mailmap.addFileText(text);
    repo.write(".mailmap", text);
    std::string queries, expected;
    // Every query name is crossed with every query e-mail, giving 8 × 9 = 72 look-ups per file.
    for (const std::string& n : queryNames)
      for (const std::string& e : queryEmails) {
        queries += n + " <" + e + ">\n";
        auto [name, email] = mailmap.map(n, e);
        // Matches check-mailmap's output: "Name <email>", or just "<email>" when the mapped name
        // is empty.
        expected += (name.empty() ? "" : std::string(name) + " ") + "<" + std::string(email) + ">\n";
      }
    repo.write("queries", queries);
    EXPECT_EQ(expected, repo.sh("git check-mailmap --stdin <queries")) << "mailmap:\n" << text;
  }
}

// Blob lines have no length limit; a NUL ends a blob, and only its file
// line in a file.
TEST(Mailmap, BlobAndFileLineLimits) {
  // 1100 bytes is past the 1,023-byte limit of a file line, so this checks that blob lines have no
  // limit.
  std::string longName(1100, 'n');
  Mailmap blob;
  blob.addBlobText(longName + " <a@x>\nB <b@x>\0C <c@x>\n");
  EXPECT_EQ(blob.map("x", "a@x").first, longName);
  EXPECT_EQ(blob.map("x", "b@x").first, "B");
  Mailmap file;
  // The explicit length keeps the NUL and what follows it: 7 + 1 + 4 + 1 + 7 + 1 = 21 bytes. In a
  // file the NUL ends only its own line, so both A and the next line's C are read.
  file.addFileText(std::string_view("A <a@x>\0junk\nC <c@x>\n", 21));
  EXPECT_EQ(file.map("x", "a@x").first, "A");
  EXPECT_EQ(file.map("x", "c@x").first, "C");
  // A file line of more than 1,023 bytes is read in pieces: the first ends
  // inside "<x@x>" and is dropped, the second reads "x> D <d@x>".
  Mailmap pieces;
  pieces.addFileText(std::string(1020, ' ') + "<x@x> D <d@x>\n");
  // x@x has no entry, so the query's own name "q" comes back.
  EXPECT_EQ(pieces.map("q", "x@x").first, "q");
  EXPECT_EQ(pieces.map("q", "d@x").first, "x> D");
}
