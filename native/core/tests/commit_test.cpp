/*
 * Tests commit decoding against Git. The first tests use plain strings: commit summaries,
 * splitting signatures, lenient header parsing and decoding text by encoding label. The later
 * tests use a temporary repository: commits written raw or by git, shallow clones and revision
 * resolution. Raw objects are stored with git hash-object --literally, so headers that git would
 * refuse can still reach readCommit. The CommitRepo fixture then runs entry → repositoryView →
 * readCommit → commitRecordOf, and several cases compare the result with what git log prints for
 * the same object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "objects/commit.h"
#include "commit_rows.h"
#include "history/commit_record.h"
#include "fixture.h"
#include "base/text.h"
#include "base/encoding.h"

namespace engine {
namespace {

using testing::TempRepo;
using testing::trimmed;

// Parses a 40-hex id. A malformed string records a non-fatal failure that names it, and the
// function then returns the zero-initialized id instead of stopping the test.
git_oid oid(const std::string& hex) {
  git_oid id{};
  EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0) << hex;
  return id;
}

// Writes a raw object exactly as given, bypassing git's checks.
std::string writeObject(TempRepo& repo, std::string_view type, std::string_view bytes) {
  // hash-object reads a path, so the bytes go through a scratch file in the work tree; --literally
  // skips git's validation so malformed commits can be stored, and the file is removed again
  // afterwards.
  repo.write(".raw-object", bytes);
  // hash-object prints the new id followed by a newline, which trimmed strips before the id is
  // returned.
  std::string id = trimmed(repo.sh("git hash-object -t " + std::string(type) + " -w --literally .raw-object"));
  repo.sh("rm .raw-object");
  return id;
}

// Tree id written into every raw commit built here, and the value parseCommitBytes is expected to
// give back as the commit's tree.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// ---------------------------------------------------------------------------
// Pure decoding

TEST(CommitSummary, FirstParagraphOnOneLine) {
  struct Case {
    std::string message;
    std::string summary;
  };
  // The summary is the first paragraph: leading blank lines are skipped, each line loses its
  // trailing white space (including '\r'), lines are joined with one space, and the first blank
  // line ends it. For example, the first case drops two empty lines, trims "input  " and stops
  // before "Further paragraph".
  const Case cases[] = {
      {"\n\nFix parser\r\nfor empty input  \n\nFurther paragraph\n", "Fix parser for empty input"},
      {"\n \n\t\r\n\f\n", ""},
      {"", ""},
      {"Subject", "Subject"},
      {"Subject\n", "Subject"},
      {"one\ntwo", "one two"},
      {"a\r\n\r\nb", "a"},
      // Leading white space of a line is kept; only trailing is removed.
      {"  indented\n\tnext", "  indented \tnext"},
      // Vertical tab is not white space: it neither ends a line's text nor
      // makes a line blank.
      {"a\v\nb", "a\v b"},
      {"\v\nb", "\v b"},
      // A form-feed-only line is blank and ends the paragraph.
      {"a\n\f\nb", "a"},
      // Bytes pass through; decoding happens afterwards.
      {"\xE9t\xE9\n", "\xE9t\xE9"},
  };
  // PrintToString escapes control bytes, so a failing case shows which message it was.
  for (const Case& c : cases) EXPECT_EQ(commitSummary(c.message), c.summary) << ::testing::PrintToString(c.message);
}

TEST(ParseSignature, SplitsNameEmailAndTime) {
  // The exact int64 bounds: the cases check that both parse, and that one past kMax gives 0
  // instead of wrapping.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string value;
    std::string name;
    std::string email;
    std::int64_t time;
  };
  // The name is the text before '<' with trailing white space dropped, the email runs to the first
  // '>', and the time is the token after the last '>'. A time with junk, with no digits, or too
  // large for int64 becomes 0, while the signature itself still parses; e.g. "A <a>b> 9" gives
  // email "a" and time 9.
  const Case cases[] = {
      {"A U Thor <author@example.com> 1577836800 +0000", "A U Thor", "author@example.com", 1577836800},
      {"A U Thor <a@x> 1577836800 +0100", "A U Thor", "a@x", 1577836800},  // zone not applied
      {"A <a> -5 +0000", "A", "a", -5},
      {"A <a> +7 +0000", "A", "a", 7},
      {"A <a>  42 +0000", "A", "a", 42},
      {"A <a> 42", "A", "a", 42},
      {"A <a> abc +0000", "A", "a", 0},
      {"A <a> 12x +0000", "A", "a", 0},
      {"A <a> - +0000", "A", "a", 0},
      {"A <a> 99999999999999999999 +0000", "A", "a", 0},
      {"A <a> 9223372036854775807 +0000", "A", "a", kMax},
      {"A <a> 9223372036854775808 +0000", "A", "a", 0},
      {"A <a> -9223372036854775808 +0000", "A", "a", kMin},
      {"A <a>", "A", "a", 0},
      {"A <a> ", "A", "a", 0},
      {"<a> 1 +0000", "", "a", 1},
      {"A \t <> 1 +0000", "A", "", 1},
      // A stray '>' in the address: the time still follows the last one.
      {"A <a>b> 9 +0000", "A", "a", 9},
  };
  for (const Case& c : cases) {
    auto parts = parseSignature(c.value);
    // ASSERT ends the test at the first case that fails to parse, so the field checks below never
    // read an empty result.
    ASSERT_TRUE(parts) << c.value;
    EXPECT_EQ(parts->name, c.name) << c.value;
    EXPECT_EQ(parts->email, c.email) << c.value;
    EXPECT_EQ(parts->time, c.time) << c.value;
  }
  // These fail to parse: the empty string, and values where the '<' or the '>' around the email,
  // or both, are missing.
  for (std::string_view bad : {"", "A a@x 1 +0000", "A <a 1 +0000", "A a> 1 +0000"})
    EXPECT_FALSE(parseSignature(bad)) << bad;
}

TEST(ParseCommitBytes, ReadsHeadersLeniently) {
  const std::string p1(40, '1'), p2(40, '2');
  // The headers include a repeated parent, an encoding, a gpgsig whose continuation lines start
  // with a space (one of them only a space), and a parent line and an author line placed after it;
  // the message starts after the first truly empty line.
  const std::string bytes =
      "tree " + std::string(kEmptyTree) + "\n"
      "parent " + p1 + "\n"
      "parent " + p2 + "\n"
      "parent " + p1 + "\n"
      "author A <a@x> 1 +0000\n"
      "committer C <c@x> 2 +0000\n"
      "encoding ISO-8859-1\n"
      "gpgsig -----BEGIN PGP SIGNATURE-----\n"
      " \n"
      " abc\n"
      " -----END PGP SIGNATURE-----\n"
      "parent " + p2 + "\n"
      "author Late <l@x> 3 +0000\n"
      "\n"
      "Subject\n\nBody\n";
  CommitObject commit;
  // parseCommitBytes fills the object passed by reference and returns whether the bytes were
  // usable.
  ASSERT_TRUE(parseCommitBytes(bytes, commit));
  EXPECT_EQ(git::oidHex(commit.tree), kEmptyTree);
  // Parents are the run after the tree line, duplicates kept; a parent line
  // further down is not one.
  ASSERT_EQ(commit.parents.size(), 3u);
  EXPECT_EQ(git::oidHex(commit.parents[0]), p1);
  EXPECT_EQ(git::oidHex(commit.parents[1]), p2);
  EXPECT_EQ(git::oidHex(commit.parents[2]), p1);
  // Author and committer are kept as raw header values, and the first author line wins over the
  // late one; splitting is left to parseSignature.
  EXPECT_EQ(commit.author, "A <a@x> 1 +0000");
  EXPECT_EQ(commit.committer, "C <c@x> 2 +0000");
  EXPECT_EQ(commit.encoding, "ISO-8859-1");
  // Only the presence of gpgsig is recorded; its " " continuation line does not count as the empty
  // line that ends the headers.
  EXPECT_TRUE(commit.hasSignatureHeader);
  EXPECT_EQ(commit.message, "Subject\n\nBody\n");

  // Without an empty line there is no message; missing headers stay absent.
  ASSERT_TRUE(parseCommitBytes("tree " + std::string(kEmptyTree) + "\nauthor A <a> 1 +0000", commit));
  EXPECT_EQ(commit.message, "");
  EXPECT_FALSE(commit.committer);
  EXPECT_FALSE(commit.encoding);
  EXPECT_FALSE(commit.hasSignatureHeader);
  EXPECT_TRUE(commit.parents.empty());

  // A parent that is not an object id makes the commit unusable, as for Git.
  EXPECT_FALSE(parseCommitBytes("tree " + std::string(kEmptyTree) + "\nparent 1234\n\nm", commit));
}

TEST(DecodeWithLabel, DecodesByWhatwgLabels) {
  struct Case {
    std::string label;
    std::string bytes;
    std::string text;
  };
  // Labels are trimmed and matched without regard to case. An unknown or empty label decodes like
  // UTF-8, so invalid bytes become U+FFFD, as "x-klingon" and "" show.
  const Case cases[] = {
      // The web reads every Latin-1 label as windows-1252.
      {"ISO-8859-1", "\xE9t\xE9", "\u00E9t\u00E9"},
      {" latin1 \t", "\x80", "\u20AC"},
      {"US-ASCII", "\x93q\x94\x81", "\u201Cq\u201D\u0081"},
      {"utf8", "\xE9", "\uFFFD"},
      {"Unicode-1-1-UTF-8", "\xC3\xA9", "\u00E9"},
      {"x-klingon", "\xE9t\xE9", "\uFFFDt\uFFFD"},
      {"", "\xE9t\xE9", "\uFFFDt\uFFFD"},
      {"ibm866", "\x80", "\u0410"},
      {"iso-8859-2", "\xB1", "\u0105"},
      {"iso-8859-3", "\xA1", "\u0126"},
      {"iso-8859-4", "\xA1", "\u0104"},
      {"iso-8859-5", "\xB0", "\u0410"},
      {"iso-8859-6", "\xC7", "\u0627"},
      {"iso-8859-7", "\xE1", "\u03B1"},
      {"iso-8859-8", "\xE0", "\u05D0"},
      {"iso-8859-8-i", "\xE0", "\u05D0"},
      {"iso-8859-10", "\xA1", "\u0104"},
      {"iso-8859-13", "\xA1", "\u201D"},
      {"iso-8859-14", "\xA1", "\u1E02"},
      {"iso-8859-15", "\xA4", "\u20AC"},
      {"iso-8859-16", "\xA4\xAA\xDE", "\u20AC\u0218\u021A"},
      {"koi8-r", "\xC1", "\u0430"},
      {"koi8-u", "\xA4", "\u0454"},
      {"macintosh", "\x80", "\u00C4"},
      {"x-mac-cyrillic", "\x80", "\u0410"},
      {"windows-874", "\xA1", "\u0E01"},
      {"windows-1250", "\x8A", "\u0160"},
      {"windows-1251", "\xC0", "\u0410"},
      {"windows-1253", "\xC1", "\u0391"},
      {"iso-8859-9", "\xD0", "\u011E"},
      {"windows-1255", "\xE0", "\u05D0"},
      {"windows-1256", "\xC7", "\u0627"},
      {"windows-1257", "\xC0", "\u0104"},
      {"windows-1258", "\xC3", "\u0102"},
      {"gbk", "\xC4\xE3", "\u4F60"},
      {"gb18030", "\x81\x30\x81\x30", "\u0080"},
      {"big5", "\xA4\x40", "\u4E00"},
      {"euc-jp", "\xA4\xA2", "\u3042"},
      {"iso-2022-jp", "\x1B$B$\"\x1B(B", "\u3042"},
      {"Shift_JIS", "\x82\xA0", "\u3042"},
      {"euc-kr", "\xB0\xA1", "\uAC00"},
      {"utf-16le", std::string("a\0", 2), "a"},
      {"utf-16be", std::string("\0a", 2), "a"},
      {"x-user-defined", "a\x80", "a\uF780"},
      // Malformed or truncated input is U+FFFD, never another substitute.
      {"utf-16le", "a", "\uFFFD"},
      {"shift_jis", "a\x82", "a\uFFFD"},
      {"euc-jp", "\xA4", "\uFFFD"},
      // Encodings unsafe to decode stand for one U+FFFD.
      {"iso-2022-kr", "abc", "\uFFFD"},
      {"iso-2022-kr", "", ""},
  };
  // A failure names the label and the escaped input bytes.
  for (const Case& c : cases)
    EXPECT_EQ(decodeWithLabel(c.label, c.bytes), c.text) << c.label << " " << ::testing::PrintToString(c.bytes);
}

// ---------------------------------------------------------------------------
// Commits in a repository

class CommitRepo : public ::testing::Test {
 protected:
  // A commit object with the given author line, optional encoding and
  // committer lines, and message.
  std::string rawCommit(std::string_view author, std::optional<std::string_view> encoding,
                        std::string_view message, std::string_view committer = "C <c@x> 1577836800 +0000") {
    // The tree line always comes first. An empty author or committer omits that header entirely,
    // so tests can build commits lacking either one.
    std::string bytes = "tree " + std::string(kEmptyTree) + "\n";
    if (!author.empty()) bytes += "author " + std::string(author) + "\n";
    if (!committer.empty()) bytes += "committer " + std::string(committer) + "\n";
    if (encoding) bytes += "encoding " + std::string(*encoding) + "\n";
    // The empty separator line is always written, so a message starting with "\n" has an empty
    // first line.
    bytes += "\n" + std::string(message);
    return writeObject(repo, "commit", bytes);
  }

  // Opens a fresh entry and view on each call. A failed readCommit passes its error on, and the
  // empty ShallowSet keeps every parent named in the header.
  Result<CommitRecord> walked(const std::string& hex) {
    auto entry = repo.open();
    auto view = repositoryView(entry);
    EXPECT_TRUE(view);
    auto commit = readCommit(*view, oid(hex));
    if (!commit) return std::unexpected(commit.error());
    return commitRecordOf(*commit, ShallowSet{});
  }

  TempRepo repo;
};

TEST_F(CommitRepo, DecodesTextByTheEncodingHeader) {
  struct Case {
    std::optional<std::string_view> encoding;
    std::string author;
    std::string email;
    std::string message;
  };
  // Author, email and message are decoded with the encoding header's label. With no header, an
  // unknown label or UTF-8, each Latin-1 byte is invalid and becomes U+FFFD. The expected message
  // is the summary: the leading empty line is skipped, "line two" is joined on, and "body" after
  // the blank line is dropped.
  const Case cases[] = {
      {"ISO-8859-1", "\u00E9t\u00E9", "\u00E9@x", "R\u00E9sum\u00E9 line two"},
      {"  latin1  ", "\u00E9t\u00E9", "\u00E9@x", "R\u00E9sum\u00E9 line two"},
      {std::nullopt, "\uFFFDt\uFFFD", "\uFFFD@x", "R\uFFFDsum\uFFFD line two"},
      {"x-klingon", "\uFFFDt\uFFFD", "\uFFFD@x", "R\uFFFDsum\uFFFD line two"},
      {"UTF-8", "\uFFFDt\uFFFD", "\uFFFD@x", "R\uFFFDsum\uFFFD line two"},
  };
  for (const Case& c : cases) {
    // Same raw bytes for every case; only the encoding header differs, so each case stores a
    // different object.
    std::string id = rawCommit("\xE9t\xE9 <\xE9@x> 1577836800 +0000", c.encoding, "\nR\xE9sum\xE9\nline two\n\nbody\n");
    auto w = walked(id);
    ASSERT_TRUE(w) << w.error().render();
    EXPECT_EQ(w->author, c.author) << c.encoding.value_or("(none)");
    EXPECT_EQ(w->email, c.email) << c.encoding.value_or("(none)");
    EXPECT_EQ(w->message, c.message) << c.encoding.value_or("(none)");
    // The record's hash must equal the id hash-object returned, showing the walk read the intended
    // object.
    EXPECT_EQ(testing::hexOf(w->hash), id);
  }
}

TEST_F(CommitRepo, CommitEncodingWrittenByGitIsHonoured) {
  repo.write("msg", "Caf\xE9\n");
  // The message file and the author name carry raw non-UTF-8 bytes; i18n.commitEncoding makes git
  // write an encoding header, and the record must decode both fields through it.
  std::string id = trimmed(repo.sh(
      "GIT_AUTHOR_NAME=\"$(printf 'Ren\\351')\" git -c i18n.commitEncoding=ISO-8859-1 commit-tree " +
      std::string(kEmptyTree) + " -F msg"));
  auto w = walked(id);
  ASSERT_TRUE(w) << w.error().render();
  EXPECT_EQ(w->author, "Ren\u00E9");
  EXPECT_EQ(w->message, "Caf\u00E9");
}

TEST_F(CommitRepo, UnparsableTimesAreZero) {
  // "yesterday" and "12:00" are not numbers, so both times come out as 0 while the commit is still
  // read and its message kept.
  std::string id = rawCommit("A <a@x> yesterday +0000", std::nullopt, "m\n", "C <c@x> 12:00 +0000");
  auto w = walked(id);
  ASSERT_TRUE(w) << w.error().render();
  EXPECT_EQ(w->date, 0);
  EXPECT_EQ(w->authorTime, 0);
  EXPECT_EQ(w->message, "m");

  // Zone offsets are not applied: date (the committer time) and authorTime come back exactly as
  // written, including a negative value.
  id = rawCommit("A <a@x> 1577836801 +0100", std::nullopt, "m\n", "C <c@x> -1577836802 -0100");
  w = walked(id);
  ASSERT_TRUE(w) << w.error().render();
  EXPECT_EQ(w->authorTime, 1577836801);
  EXPECT_EQ(w->date, -1577836802);
}

// Signatures git cannot split are shown by git log as an empty name and
// e-mail without a time; one such commit must not fail the walk.
TEST_F(CommitRepo, UndecodableSignaturesAreShownAsGitLogShowsThem) {
  struct Case {
    std::string author;
    std::string committer;
  };
  // Cases with an empty author or committer, an author with no angle brackets, or with only one of
  // '<' and '>', an author with an empty name, an author with no time, and a committer whose '>'
  // is missing.
  const Case cases[] = {
      {"", "C <c@x> 7 +0000"},
      {"A a@x 5 +0000", "C <c@x> 7 +0000"},
      {"A <unterminated 5 +0000", "C <c@x> 7 +0000"},
      {"A noemail> 5 +0000", "C <c@x> 7 +0000"},
      {"<only@x> 5 +0000", "C <c@x> 7 +0000"},
      {"A <a@x>", "C <c@x> 7 +0000"},
      {"A <a@x> 5 +0000", ""},
      {"A <a@x> 5 +0000", "C <c@x 7 +0000"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE labels every failure in this iteration with the author and committer pair.
    SCOPED_TRACE(c.author + " / " + c.committer);
    std::string id = rawCommit(c.author, std::nullopt, "m\n", c.committer);
    auto w = walked(id);
    ASSERT_TRUE(w) << w.error().render();
    // git log prints the author name, the email, the author time and the committer time, separated
    // by '|'.
    std::string shown = trimmed(repo.sh("git log -1 --format='%an|%ae|%at|%ct' " + id));
    // orZero turns a 0 time into an empty field, so the record and git's line can be compared as
    // one string.
    auto orZero = [](std::int64_t t) { return t == 0 ? std::string() : std::to_string(t); };
    EXPECT_EQ(w->author + "|" + w->email + "|" + orZero(w->authorTime) + "|" + orZero(w->date), shown);
  }
}

TEST_F(CommitRepo, ReadCommitRefusesOtherObjects) {
  // A blob id and an id with no stored object both have to fail with ErrorKind::Git, not NotFound.
  std::string blob = writeObject(repo, "blob", "data");
  auto entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  auto notCommit = readCommit(*view, oid(blob));
  ASSERT_FALSE(notCommit);
  EXPECT_EQ(notCommit.error().kind, ErrorKind::Git);
  auto missing = readCommit(*view, oid(std::string(40, '7')));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Git);
}

TEST(Shallow, ShallowCommitsHaveNoParents) {
  TempRepo origin;
  origin.commit("one");
  origin.commit("two");
  std::string tip = origin.commit("three");

  TempRepo clone(false);
  clone.sh("git clone -q --depth 1 file://" + origin.path() + " work");
  clone.sh("cd work && git worktree add -q ../linked");

  for (const char* dir : {"work", "linked"}) {
    auto entry = openRepositoryAt((clone.dir() / dir).string());
    ASSERT_TRUE(entry) << dir;
    auto view = repositoryView(*entry);
    ASSERT_TRUE(view);
    // value() throws if readShallowSet fails, which fails the test.
    ShallowSet shallow = readShallowSet(*view).value();
    EXPECT_EQ(shallow.size(), 1u) << dir;
    EXPECT_TRUE(shallow.contains(oid(tip))) << dir;

    auto commit = readCommit(*view, oid(tip));
    ASSERT_TRUE(commit);
    EXPECT_EQ(commit->parents.size(), 1u);  // the header still names it
    // commitParents drops the parents of a commit that is in the shallow set. With an empty set,
    // the single header parent comes back.
    EXPECT_TRUE(commitParents(*commit, shallow).empty());
    EXPECT_TRUE(commitRecordOf(*commit, shallow).parents.empty());
    EXPECT_EQ(commitRecordOf(*commit, ShallowSet{}).parents.size(), 1u);
  }

  // A repository that is not shallow has an empty set.
  auto entry = origin.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  EXPECT_TRUE(readShallowSet(*view).value().empty());
}

// ---------------------------------------------------------------------------
// Revision resolution

TEST(ResolveCommit, ResolvesRevisionsAndRefusesOthers) {
  TempRepo repo;
  repo.write("file", "one\n");
  std::string first = repo.commit("first");
  repo.write("file", "two\n");
  std::string head = repo.commit("second");
  // v1 is an annotated tag on the first commit; light is a lightweight tag on HEAD.
  repo.sh("git tag -a -m annotated v1 HEAD~1 && git tag light");
  // The tag object's own id, which resolveCommit has to peel to the first commit, in full or
  // abbreviated.
  std::string tagObject = trimmed(repo.sh("git rev-parse refs/tags/v1"));
  std::string tree = trimmed(repo.sh("git rev-parse HEAD^{tree}"));
  // An annotated tag whose target is a tree, which has to be refused as not a commit.
  repo.sh("git tag -a -m 'on a tree' treetag " + tree);
  // A commit that libgit2's own parser refuses (no time at all) but Git
  // shows, reached by a branch.
  std::string odd = writeObject(repo, "commit",
                                "tree " + tree + "\nparent " + head +
                                    "\nauthor A <a@x>\ncommitter C <c@x> notatime\n\nodd\n");
  repo.sh("git update-ref refs/heads/odd " + odd);

  // The full id in upper-case hex has to resolve to the same commit.
  std::string upper = head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Ok {
    std::string revision;
    std::string commit;
  };
  const Ok ok[] = {
      {"HEAD", head},           {"main", head},        {"refs/heads/main", head},
      {head.substr(0, 7), head}, {head, head},          {upper, head},
      {"HEAD~1", first},        {"main^", first},      {"v1", first},
      {"refs/tags/v1", first},  {tagObject, first},    {tagObject.substr(0, 10), first},
      {"light", head},          {"odd", odd},          {odd, odd},
      // Message searches: each commit passed over is a failed regular
      // expression match, which must not leak (the sanitizer run checks).
      {"HEAD^{/^first}", first}, {"main^{/sec}", head},
  };
  auto entry = repo.open();
  auto view = repositoryView(entry);
  ASSERT_TRUE(view);
  for (const Ok& c : ok) {
    auto id = resolveCommit(*view, c.revision);
    ASSERT_TRUE(id) << c.revision << ": " << id.error().render();
    EXPECT_EQ(git::oidHex(*id), c.commit) << c.revision;
  }

  struct Bad {
    std::string revision;
    std::string messagePrefix;
  };
  // Revisions that name a tree, a path in a tree or a tag of a tree get "is not a commit". Unknown
  // names, ranges, the empty string, an unknown full id and a name with an embedded NUL get "Could
  // not resolve". All of them are NotFound.
  const Bad bad[] = {
      {tree, "'" + tree + "' is not a commit: "},
      {"HEAD^{tree}", "'HEAD^{tree}' is not a commit: "},
      {"HEAD:file", "'HEAD:file' is not a commit: "},
      {"treetag", "'treetag' is not a commit: "},
      {"nope", "Could not resolve 'nope': "},
      {"main..HEAD", "Could not resolve 'main..HEAD': "},
      {"", "Could not resolve '': "},
      {std::string(40, 'a'), "Could not resolve '" + std::string(40, 'a') + "': "},
      {std::string("ma\0in", 5), "Could not resolve '" + std::string("ma\0in", 5) + "': "},
  };
  for (const Bad& c : bad) {
    auto id = resolveCommit(*view, c.revision);
    ASSERT_FALSE(id) << c.revision;
    EXPECT_EQ(id.error().kind, ErrorKind::NotFound) << c.revision;
    EXPECT_TRUE(id.error().message.starts_with(c.messagePrefix)) << id.error().message;
    // The message has to continue past the prefix with some detail.
    EXPECT_GT(id.error().message.size(), c.messagePrefix.size()) << id.error().message;
  }
}

}  // namespace
}  // namespace engine
