/*
 * Checks how tag details are loaded by name: a fixture repository holds one commit, a lightweight
 * tag, an annotated tag with a fixed tagger date and a tag of that tag, and helpers add further
 * tag objects either checked by git mktag or written raw. The tests cover name validation before
 * lookup, line-ending normalisation of messages, splitting off signature blocks, tagger parsing
 * and its failures, tags on trees, blobs, symbolic and dangling refs, and the exported function
 * and JSON request paths. Each details call opens the repository afresh.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/dispatch.h"
#include "exports.h"
#include "fixture.h"
#include "refs/tags.h"

namespace engine {
namespace {

using testing::TempRepo;
using testing::trimmed;

// Header line for makeTag; its time 1577900000 is what the tests expect as taggerDate, with the
// +0200 zone left unapplied.
constexpr std::string_view kTagger = "tagger T Agger <tagger@example.com> 1577900000 +0200\n";

class TagRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("file", "content\n");
    commit = repo.commit("Subject\n\nBody line");
    repo.sh("git tag light");
    // GIT_COMMITTER_DATE fixes the tagger time of v1 at 1577900000.
    repo.sh("GIT_COMMITTER_DATE='1577900000 +0200' git tag -a -m 'Release one' v1");
    // nested is a tag object pointing at v1's tag object; git's warning about tagging a tag goes
    // to /dev/null.
    repo.sh("git tag -a -m 'Outer' nested v1 2>/dev/null");
  }

  // A tag object written as given (mktag checks the header, not the
  // message), pointed at by refs/tags/<name>.
  std::string makeTag(const std::string& name, const std::string& headerTail, const std::string& message) {
    // headerTail has to end with a newline, as kTagger does, so the added "\n" makes the blank
    // line that ends the header.
    repo.write(".tag", "object " + commit + "\ntype commit\ntag " + name + "\n" + headerTail + "\n" + message);
    std::string id = trimmed(repo.sh("git mktag < .tag"));
    // The scratch file is removed, then refs/tags/<name> is pointed at the new object.
    repo.sh("rm .tag && git update-ref refs/tags/" + name + " " + id);
    return id;
  }

  // Same, bypassing every check.
  std::string makeRawTag(const std::string& name, const std::string& bytes) {
    repo.write(".tag", bytes);
    // --literally stores the bytes as a tag object without validating them.
    std::string id = trimmed(repo.sh("git hash-object -t tag -w --literally .tag"));
    repo.sh("rm .tag");
    // git update-ref would parse the tag and refuse a broken one.
    repo.write(".git/refs/tags/" + name, id + "\n");
    return id;
  }

  // Returns the engine result unchanged, error included, so tests can inspect kind and message.
  Result<TagDetails> details(std::string_view name) {
    auto entry = repo.open();
    auto view = repositoryView(entry);
    EXPECT_TRUE(view);
    return loadTagDetails(*view, TagParams{std::string(name)});
  }

  TempRepo repo;
  std::string commit;
};

TEST(TagMessage, Normalisation) {
  struct Case {
    std::string in;
    std::string out;
  };
  // As the cases show, a message holding any CRLF has each CRLF turned into LF and its trailing
  // line feeds dropped, while one with only LF or lone CR, such as "a\rb\r" or "a\n\n", comes back
  // unchanged.
  const Case cases[] = {
      {"Line one\r\nLine two\r\n\r\n", "Line one\nLine two"},
      {"a\nb\n", "a\nb\n"},
      {"a\n\n", "a\n\n"},
      {"\r\n", ""},
      {"", ""},
      {"a\rb\r", "a\rb\r"},
      {"a\r\r\n", "a\r"},
      {"a\r\n\nb\r\n", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(normaliseTagMessage(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST_F(TagRepo, RefusesInvalidNamesBeforeLookingThemUp) {
  // Names breaking git's ref-name rules: leading dash, trailing dot or slash, "..", "@{", space,
  // colon, control characters, backslash and ~ ^ ? * [, empty components, components starting with
  // a dot or ending in ".lock", and an embedded NUL.
  const std::string invalid[] = {
      "",     "-x",   "x.",   "a..b", "a@{b",  "a b",   "a:b",  "x.lock", "a//b",  ".hidden", "a/.b",
      "/x",   "x/",   "a\\b", "a~b",  "a^b",   "a?b",   "a*b",  "a[b",    "a\tb",  "a\x7f" "b", "a/b.lock/c",
      std::string("a\0b", 3),
  };
  for (const std::string& name : invalid) {
    auto d = details(name);
    ASSERT_FALSE(d) << name;
    EXPECT_EQ(d.error().kind, ErrorKind::InvalidArgument) << name;
    // The message echoes the name exactly as given.
    EXPECT_EQ(d.error().message, "Invalid tag name was provided: " + name);
  }
  // Accepted names that name no tag.
  for (std::string name : {"release/1.0", "rel-1.0-rc1", "a.lock.b", "x@y", "lock"}) {
    auto d = details(name);
    ASSERT_FALSE(d) << name;
    EXPECT_EQ(d.error().kind, ErrorKind::NotFound) << name;
    EXPECT_EQ(d.error().message, "Could not find the tag " + name);
  }
}

TEST_F(TagRepo, LightweightTagShowsTheCommit) {
  auto d = details("light");
  ASSERT_TRUE(d) << d.error().render();
  // A lightweight tag reports the commit itself: its hash and full message, with empty tagger
  // fields and date 0.
  EXPECT_EQ(d->hash, commit);
  EXPECT_EQ(d->taggerName, "");
  EXPECT_EQ(d->taggerEmail, "");
  EXPECT_EQ(d->taggerDate, 0);
  EXPECT_EQ(d->message, "Subject\n\nBody line\n");
  EXPECT_FALSE(d->signature);
}

TEST_F(TagRepo, AnnotatedTagsShowTheTagObject) {
  struct Case {
    std::string name;
    std::string message;
  };
  for (const Case& c : {Case{"v1", "Release one\n"}, Case{"nested", "Outer\n"}}) {
    auto d = details(c.name);
    ASSERT_TRUE(d) << d.error().render();
    // The hash is the tag object's id from refs/tags/<name>, not the peeled commit; for nested
    // that is the outer tag, whose message is "Outer".
    EXPECT_EQ(d->hash, trimmed(repo.sh("git rev-parse refs/tags/" + c.name)));
    EXPECT_NE(d->hash, commit);
    EXPECT_EQ(d->taggerName, "C O Mitter");
    EXPECT_EQ(d->taggerEmail, "committer@example.com");
    EXPECT_EQ(d->message, c.message);
    EXPECT_FALSE(d->signature);
  }
  EXPECT_EQ(details("v1")->taggerDate, 1577900000);  // zone not applied
}

TEST_F(TagRepo, SignatureBlocksAreSplitOff) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
    bool signedTag;
  };
  const Case cases[] = {
      {"pgp", "Signed release\n-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAd\n-----END PGP SIGNATURE-----\n",
       "Signed release\n", true},
      {"ssh", "By ssh\n-----BEGIN SSH SIGNATURE-----\nU1NIU0lH\n-----END SSH SIGNATURE-----\n", "By ssh\n", true},
      {"x509", "By gpgsm\n-----BEGIN SIGNED MESSAGE-----\nMIAGCSqG\n-----END SIGNED MESSAGE-----\n", "By gpgsm\n",
       true},
      // Only the last armour line opens the block.
      {"quoted",
       "Quote:\n-----BEGIN PGP SIGNATURE-----\nold\n-----END PGP SIGNATURE-----\nEnd\n"
       "-----BEGIN PGP SIGNATURE-----\nsig\n-----END PGP SIGNATURE-----\n",
       "Quote:\n-----BEGIN PGP SIGNATURE-----\nold\n-----END PGP SIGNATURE-----\nEnd\n", true},
      // An armour line that does not start a line is text.
      {"inline", "Not signed: -----BEGIN PGP SIGNATURE-----\n", "Not signed: -----BEGIN PGP SIGNATURE-----\n",
       false},
      {"crlf", "Line one\r\nLine two\r\n\r\n", "Line one\nLine two", false},
      {"crlfsigned", "Line one\r\n-----BEGIN PGP SIGNATURE-----\r\nsig\r\n-----END PGP SIGNATURE-----\r\n",
       "Line one", true},
  };
  for (const Case& c : cases) {
    // Each case writes its own tag object with the fixed tagger line and the case's body as
    // message.
    std::string id = makeTag(c.name, std::string(kTagger), c.body);
    auto d = details(c.name);
    ASSERT_TRUE(d) << c.name << ": " << d.error().render();
    EXPECT_EQ(d->hash, id) << c.name;
    EXPECT_EQ(d->message, c.message) << c.name;
    EXPECT_EQ(d->taggerName, "T Agger") << c.name;
    EXPECT_EQ(d->taggerDate, 1577900000) << c.name;
    ASSERT_EQ(d->signature.has_value(), c.signedTag) << c.name;
    if (c.signedTag) {
      // Every signed case here yields a signature with empty key and signer and status "E".
      EXPECT_EQ(json::toJson(*d->signature), R"({"key":"","signer":"","status":"E"})");
    }
  }
}

TEST_F(TagRepo, TaggerLines) {
  const std::string head = "object " + commit + "\ntype commit\ntag t\n";
  // The header ends right after the tag line, so the blank line follows with no tagger line at
  // all.
  makeRawTag("notagger", head + "\nNo tagger\n");
  auto d = details("notagger");
  ASSERT_TRUE(d) << d.error().render();
  EXPECT_EQ(d->taggerName, "");
  EXPECT_EQ(d->taggerEmail, "");
  EXPECT_EQ(d->taggerDate, 0);
  EXPECT_EQ(d->message, "No tagger\n");

  // A non-numeric time keeps the name and gives date 0 rather than an error.
  makeRawTag("badtime", head + "tagger T <t@x> soon +0000\n\nm\n");
  d = details("badtime");
  ASSERT_TRUE(d) << d.error().render();
  EXPECT_EQ(d->taggerName, "T");
  EXPECT_EQ(d->taggerDate, 0);

  // Without angle brackets around the email the tagger line cannot be split, and loading fails
  // with a Git error.
  makeRawTag("noemail", head + "tagger T t@x 1 +0000\n\nm\n");
  d = details("noemail");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::Git);
  EXPECT_TRUE(d.error().message.starts_with("Could not decode the tagger: ")) << d.error().message;

  // A tag lacking its object line fails to decode.
  makeRawTag("noobject", "type commit\ntag t\n\nm\n");
  d = details("noobject");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::Git);
  EXPECT_TRUE(d.error().message.starts_with("Could not decode the tag object: ")) << d.error().message;
}

TEST_F(TagRepo, OtherTargetsAndBrokenReferences) {
  std::string tree = trimmed(repo.sh("git rev-parse HEAD^{tree}"));
  std::string blob = trimmed(repo.sh("git rev-parse HEAD:file"));
  // Lightweight tags on a tree and a blob give the target's id with empty tagger fields, empty
  // message and null signature.
  repo.sh("git tag ontree " + tree + " && git tag onblob " + blob);
  for (auto [name, id] : {std::pair{"ontree", tree}, std::pair{"onblob", blob}}) {
    auto d = details(name);
    ASSERT_TRUE(d) << d.error().render();
    EXPECT_EQ(json::toJson(*d), R"({"hash":")" + id +
                                    R"(","taggerName":"","taggerEmail":"","taggerDate":0,"message":"","signature":null})");
  }

  // refs/tags/sym is a symbolic ref to v1; the engine refuses it as NotFound rather than following
  // it.
  repo.sh("git symbolic-ref refs/tags/sym refs/tags/v1");
  auto d = details("sym");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(d.error().message, "The tag sym is symbolic");

  // The loose ref names an id with no object in this repository, so reading the target fails with
  // a Git error.
  repo.write(".git/refs/tags/ghost", std::string(40, '1') + "\n");
  d = details("ghost");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, ErrorKind::Git);
  EXPECT_TRUE(d.error().message.starts_with("Could not read the tagged object: ")) << d.error().message;
}

TEST_F(TagRepo, LightweightMessageIsNotDecodedByEncoding) {
  // A commit whose encoding header claims ISO-8859-1 and whose message holds the raw byte 0xE9 and
  // CRLF line ends, stored without checks and tagged lightweight as latin.
  repo.write(".c", "tree " + trimmed(repo.sh("git rev-parse HEAD^{tree}")) +
                       "\nauthor A <a@x> 1 +0000\ncommitter C <c@x> 1 +0000\nencoding ISO-8859-1\n\n"
                       "Caf\xE9\r\nline\r\n");
  std::string id = trimmed(repo.sh("git hash-object -t commit -w --literally .c"));
  repo.sh("rm .c && git update-ref refs/tags/latin " + id);
  auto d = details("latin");
  ASSERT_TRUE(d) << d.error().render();
  // The byte becomes U+FFFD instead of being decoded as Latin-1, and the CRLF rule drops each \r
  // and the trailing line feed.
  EXPECT_EQ(d->message, "Caf\uFFFD\nline");
}

TEST_F(TagRepo, ExportedFunctionAndRequest) {
  std::string tagId = trimmed(repo.sh("git rev-parse refs/tags/v1"));
  // The exported function returns JSON text with the fields in struct order.
  auto text = exported::loadTagDetails(repo.path(), "v1");
  ASSERT_TRUE(text) << text.error().render();
  EXPECT_EQ(*text, R"({"hash":")" + tagId +
                       R"(","taggerName":"C O Mitter","taggerEmail":"committer@example.com",)"
                       R"("taggerDate":1577900000,"message":"Release one\n","signature":null})");
  // The request dispatcher returns the same fields with keys in alphabetical order.
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"loadTagDetails","params":{"tagName":"v1"}})"),
            R"({"hash":")" + tagId +
                R"(","message":"Release one\n","signature":null,"taggerDate":1577900000,)"
                R"("taggerEmail":"committer@example.com","taggerName":"C O Mitter"})");
  // Parameters given as an array are read positionally, so the name reaches validation and is
  // refused.
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"loadTagDetails","params":["a b"]})"),
            R"({"error":"InvalidArgument: Invalid tag name was provided: a b"})");
  // An empty params object lacks tagName and is refused before any lookup.
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"loadTagDetails","params":{}})"),
            R"({"error":"InvalidArgument: loadTagDetails: could not decode the parameters: missing field `tagName`"})");
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"loadTagDetails","params":{"tagName":"missing"}})"),
            R"({"error":"NotFound: Could not find the tag missing"})");
  // Closes the repository for this path once the calls above are done.
  exported::closeRepository(repo.path());

  // The repository is opened before the name is looked at.
  TempRepo notRepo(false);
  auto refused = exported::loadTagDetails(notRepo.path(), "a b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::NotARepository);
}

}  // namespace
}  // namespace engine
