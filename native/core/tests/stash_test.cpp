/*
 * Checks the engine's stash listing against git stash list, and its JSON as given by both the
 * exported function and the request dispatcher. A fixture makes three stashes with fixed committer
 * times, and tests then rewrite single lines of the stash reflog to show how bad entries are
 * handled. An entry whose commit is missing, not a commit, parentless, or has a malformed author
 * or committer is skipped, and the later entries keep their refs/stash@{n} numbers. A reflog line
 * that cannot be parsed ends the list there instead. Helpers split git's output into lines and
 * tab-separated fields, and stashesOf takes a view of an entry before listing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/dispatch.h"
#include "exports.h"
#include "fixture.h"
#include "refs/stash.h"

namespace engine {
namespace {

using testing::TempRepo;
using testing::trimmed;

// getline drops the line feeds. A final line without one is still returned, and a trailing line
// feed adds no empty element.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Splits at every tab and keeps empty fields: "a\t\tb" gives {"a", "", "b"}, and a string without
// tabs gives one field, itself.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (;;) {
    std::size_t tab = line.find('\t', pos);
    fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  return fields;
}

// A failed view is reported through EXPECT_TRUE and yields an empty list, which the callers' size
// checks then also catch.
std::vector<StashEntry> stashesOf(const EntryRef& entry) {
  auto view = repositoryView(entry);
  EXPECT_TRUE(view);
  if (!view) return {};
  return listStashes(*view);
}

// A repository with three stashes, the middle one carrying untracked files,
// made at distinct times; the newest with a committer zone of +0100.
class StashRepo : public ::testing::Test {
 protected:
  // Each push first changes file so there is something to stash. GIT_COMMITTER_DATE puts the stash
  // commits 10000 seconds apart, and -u on the second push stores untracked.txt as a third parent.
  void SetUp() override {
    repo.write("file", "base\n");
    repo.commit("base");
    repo.write("file", "one\n");
    repo.sh("GIT_COMMITTER_DATE='1577840000 +0000' git stash push -q -m 'first stash'");
    repo.write("file", "two\n");
    repo.write("untracked.txt", "new\n");
    repo.sh("GIT_COMMITTER_DATE='1577850000 +0000' git stash push -q -u -m 'second stash'");
    repo.write("file", "three\n");
    repo.sh("GIT_COMMITTER_DATE='1577860000 +0100' git stash push -q -m 'third stash'");
  }

  std::string reflogPath() const { return (repo.dir() / ".git" / "logs" / "refs" / "stash").string(); }

  std::vector<std::string> reflogLines() const {
    std::ifstream in(reflogPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return splitLines(ss.str());
  }

  // Rewrites the reflog line of refs/stash@{n} (lines are oldest first).
  void replaceReflogEntry(std::size_t n, const std::string& line) {
    // The reflog is oldest first while stash@{0} is the newest. With three lines, n = 1 maps to
    // index 1 and n = 0 to index 2.
    auto lines = reflogLines();
    lines[lines.size() - 1 - n] = line;
    // Rewrites the whole file, ending every line with a line feed, including the last one.
    std::ofstream out(reflogPath(), std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
  }

  TempRepo repo;
};

TEST_F(StashRepo, MatchesGitStashList) {
  // Per stash, git prints hash, selector, parents, author name, email, committer time and subject,
  // separated by tabs.
  auto git = splitLines(repo.sh("git stash list --format='%H%x09%gD%x09%P%x09%an%x09%ae%x09%ct%x09%s'"));
  auto stashes = stashesOf(repo.open());
  ASSERT_EQ(stashes.size(), 3u);
  ASSERT_EQ(git.size(), 3u);
  for (std::size_t i = 0; i < git.size(); ++i) {
    auto f = splitTabs(git[i]);
    ASSERT_EQ(f.size(), 7u);
    std::vector<std::string> parentList;
    std::istringstream ps(f[2]);
    // The parents are separated by spaces: the first is the base, and a third appears only for
    // stashes made with -u.
    for (std::string p; ps >> p;) parentList.push_back(p);
    const StashEntry& s = stashes[i];
    EXPECT_EQ(s.hash, f[0]);
    EXPECT_EQ(s.selector, f[1]);
    EXPECT_EQ(s.baseHash, parentList.at(0));
    if (parentList.size() >= 3) EXPECT_EQ(s.untrackedFilesHash, parentList[2]);
    else EXPECT_EQ(s.untrackedFilesHash, std::nullopt);
    EXPECT_EQ(s.author, f[3]);
    EXPECT_EQ(s.email, f[4]);
    EXPECT_EQ(std::to_string(s.date), f[5]);
    EXPECT_EQ(s.message, f[6]);
  }
  EXPECT_EQ(stashes[0].selector, "refs/stash@{0}");
  EXPECT_EQ(stashes[0].message, "On main: third stash");
  EXPECT_EQ(stashes[0].date, 1577860000);  // the +0100 zone is not applied
  EXPECT_TRUE(stashes[1].untrackedFilesHash.has_value());
  EXPECT_FALSE(stashes[2].untrackedFilesHash.has_value());
}

TEST_F(StashRepo, UnusableEntriesAreSkippedAndKeepTheirNumbers) {
  const auto original = stashesOf(repo.open());
  ASSERT_EQ(original.size(), 3u);
  std::string tree = trimmed(repo.sh("git mktree </dev/null"));
  auto writeCommit = [&](const std::string& bytes) {
    repo.write(".raw", bytes);
    // --literally lets git store the commit bytes even when they are malformed.
    std::string id = trimmed(repo.sh("git hash-object -t commit -w --literally .raw"));
    repo.sh("rm .raw");
    return id;
  };
  // The first stash's base gives the crafted commits a parent that exists.
  const std::string base = original[0].baseHash;
  // Each id stands in turn for the middle stash: a missing object, a blob, a parentless commit,
  // one without an author, one whose author has no angle brackets, and one without a committer.
  const std::string unusable[] = {
      std::string(40, '1'),  // no such object
      trimmed(repo.sh("echo blob | git hash-object -w --stdin")),
      writeCommit("tree " + tree + "\nauthor A <a@x> 1 +0000\ncommitter C <c@x> 1 +0000\n\nparentless\n"),
      writeCommit("tree " + tree + "\nparent " + base + "\ncommitter C <c@x> 1 +0000\n\nno author\n"),
      writeCommit("tree " + tree + "\nparent " + base + "\nauthor A a@x 1 +0000\ncommitter C <c@x> 1 +0000\n\nm\n"),
      writeCommit("tree " + tree + "\nparent " + base + "\nauthor A <a@x> 1 +0000\n\nno committer\n"),
  };
  const auto lines = reflogLines();
  const std::string middle = lines[lines.size() - 2];
  for (const std::string& id : unusable) {
    // A reflog line starts with the 40-hex old id and a space, so characters 41 to 80 are the new
    // id. The splice swaps only that id and keeps the rest of the line.
    replaceReflogEntry(1, middle.substr(0, 41) + id + middle.substr(81));
    auto stashes = stashesOf(repo.open());
    ASSERT_EQ(stashes.size(), 2u) << id;
    EXPECT_EQ(stashes[0].selector, "refs/stash@{0}");
    EXPECT_EQ(stashes[0].hash, original[0].hash);
    EXPECT_EQ(stashes[1].selector, "refs/stash@{2}");
    EXPECT_EQ(stashes[1].hash, original[2].hash);
  }
}

// Unlike an unusable commit, an unparsable line stops the listing. With the middle line broken
// only stash@{0} remains, and with the newest line broken nothing is listed.
TEST_F(StashRepo, MalformedReflogLineEndsTheList) {
  const auto original = stashesOf(repo.open());
  const auto lines = reflogLines();
  const std::string middle = lines[lines.size() - 2];
  // The tab ends the identity and time. tab - 6 cuts the zone's space, sign and four digits, so
  // the spliced line has a zone without a sign.
  const std::size_t tab = middle.find('\t');
  const std::string malformed[] = {
      "garbage",
      "",
      middle.substr(0, 60),                                  // cut inside the new id
      middle.substr(0, 81) + "\tmessage",                    // no identity
      middle.substr(0, middle.rfind('>') + 1) + " +0000",   // no time
      middle.substr(0, tab - 6) + " 0100" + middle.substr(tab),  // zone without sign
      "0" + middle.substr(1, 39) + "x" + middle.substr(41),  // old id not separated
  };
  for (const std::string& line : malformed) {
    replaceReflogEntry(1, line);
    auto stashes = stashesOf(repo.open());
    ASSERT_EQ(stashes.size(), 1u) << line;
    EXPECT_EQ(stashes[0].selector, "refs/stash@{0}");
    EXPECT_EQ(stashes[0].hash, original[0].hash);
  }
  // Entry 0 is the newest, so the parse fails on the first line read.
  replaceReflogEntry(0, "garbage");
  EXPECT_TRUE(stashesOf(repo.open()).empty());
}

// truncate -s -1 removes only the final line feed.
TEST_F(StashRepo, LastLineWithoutLineFeedCounts) {
  // A reflog cut after its last entry's text still lists that entry.
  repo.sh("truncate -s -1 .git/logs/refs/stash");
  auto stashes = stashesOf(repo.open());
  ASSERT_EQ(stashes.size(), 3u);
  EXPECT_EQ(stashes[0].message, "On main: third stash");
}

// A linked worktree sees the same refs/stash and reflog as the main repository, so both lists
// serialise to identical JSON.
TEST_F(StashRepo, LinkedWorktreesShareTheStashes) {
  repo.sh("git worktree add -q linked");
  auto fromMain = stashesOf(repo.open());
  auto linked = openRepositoryAt((repo.dir() / "linked").string());
  ASSERT_TRUE(linked);
  auto fromLinked = stashesOf(*linked);
  ASSERT_EQ(fromLinked.size(), 3u);
  EXPECT_EQ(json::toJson(fromLinked), json::toJson(fromMain));
}

// Both the ref and its reflog are needed: removing either one gives an empty list.
TEST_F(StashRepo, NoReferenceOrNoReflogMeansNoStashes) {
  repo.sh("cp .git/logs/refs/stash saved-reflog && rm .git/logs/refs/stash");
  EXPECT_TRUE(stashesOf(repo.open()).empty());
  repo.sh("git update-ref -d refs/stash && cp saved-reflog .git/logs/refs/stash");
  EXPECT_TRUE(stashesOf(repo.open()).empty());
}

// The list is empty both before the first commit and after it, and both the exported call and the
// dispatcher give "[]".
TEST(Stashes, RepositoryWithoutStashes) {
  TempRepo repo;
  EXPECT_TRUE(stashesOf(repo.open()).empty());
  repo.commit("one");
  EXPECT_TRUE(stashesOf(repo.open()).empty());
  EXPECT_EQ(exported::loadStashes(repo.path()).value_or("error"), "[]");
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"loadStashes"})"), "[]");
  exported::closeRepository(repo.path());
}

// The exported function writes the fields in the StashEntry order, while the dispatcher's keys
// come out sorted alphabetically. Both write untrackedFilesHash as null for a stash made without
// -u, and "params":null is accepted.
TEST(Stashes, JsonOfTheExportedFunctionAndTheRequest) {
  TempRepo repo;
  repo.write("file", "base\n");
  repo.commit("base");
  repo.write("file", "changed\n");
  repo.sh("GIT_COMMITTER_DATE='1577840000 +0000' git stash push -q -m 'wip'");
  std::string hash = trimmed(repo.sh("git rev-parse refs/stash"));
  std::string base = trimmed(repo.sh("git rev-parse refs/stash^1"));

  auto text = exported::loadStashes(repo.path());
  ASSERT_TRUE(text) << text.error().render();
  EXPECT_EQ(*text, R"([{"hash":")" + hash + R"(","baseHash":")" + base +
                       R"(","untrackedFilesHash":null,"selector":"refs/stash@{0}","author":"A U Thor",)"
                       R"("email":"author@example.com","date":1577840000,"message":"On main: wip"}])");
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"loadStashes","params":null})"),
            R"([{"author":"A U Thor","baseHash":")" + base + R"(","date":1577840000,"email":"author@example.com",)"
            R"("hash":")" + hash + R"(","message":"On main: wip","selector":"refs/stash@{0}",)"
            R"("untrackedFilesHash":null}])");
  exported::closeRepository(repo.path());
}

}  // namespace
}  // namespace engine
