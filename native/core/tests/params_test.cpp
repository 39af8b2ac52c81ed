// The shared decoding rules of parameter records, through the dispatcher's
// and the exported functions' decoders.
#include <gtest/gtest.h>

#include "base/json.h"
#include "api/params.h"

using namespace engine;

namespace {

// Parses the text first, then decodes the value, so the message checked is the record decoder's
// and not the parser's. If decoding succeeds, the expectation fails and an empty string is
// returned.
template <class T>
std::string decodeError(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = json::decodeRecord<T>(*doc);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

}  // namespace

TEST(Params, ObjectAndArrayFormsDecodeAlike) {
  // Unknown members such as "other" are skipped in the object form, whatever they contain.
  auto obj = json::decodeText<CommitParams>(R"({"hash":"abc","other":[1,{"x":null}]})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->hash, "abc");
  // An array fills members by position; here hash is the only one.
  auto arr = json::decodeText<CommitParams>(R"(["abc"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->hash, "abc");

  auto lc = json::decodeText<LineCountsParams>(R"({"to":"HEAD","paths":["a"]})");
  ASSERT_TRUE(lc);
  EXPECT_FALSE(lc->from.has_value());
  // A positional null leaves from empty; the second element goes to the next member, and the third
  // supplies the two paths.
  auto lcArr = json::decodeText<LineCountsParams>(R"([null,"HEAD",["a","b"]])");
  ASSERT_TRUE(lcArr);
  EXPECT_FALSE(lcArr->from.has_value());
  EXPECT_EQ(lcArr->paths.size(), 2u);

  // untrackedFilesHash may be absent from the nested object and then decodes as empty.
  auto stash = json::decodeText<StashParams>(R"({"hash":"h","stash":{"selector":"s","baseHash":"b"}})");
  ASSERT_TRUE(stash);
  EXPECT_FALSE(stash->stash.untrackedFilesHash.has_value());

  // Both -1 and the largest i64 decode; the next integer up is refused at the later check.
  auto gm = json::decodeText<GerritMetasParams>(R"({"remote":"o","changes":[-1,9223372036854775807]})");
  ASSERT_TRUE(gm);
  EXPECT_EQ(gm->changes[0], -1);
}

TEST(Params, ErrorsUseTheSharedTemplates) {
  EXPECT_EQ(decodeError<CommitParams>("{}"), "missing field `hash`");
  EXPECT_EQ(decodeError<CommitParams>(R"({"hash":"a","hash":"b"})"), "duplicate field `hash`");
  // A short array reports the expected count, with "element" in the singular for one; a long array
  // reports "fewer elements" instead.
  EXPECT_EQ(decodeError<CommitParams>("[]"), "invalid length 0, expected struct CommitParams with 1 element");
  EXPECT_EQ(decodeError<CommitFileParams>(R"(["a"])"),
            "invalid length 1, expected struct CommitFileParams with 2 elements");
  EXPECT_EQ(decodeError<CommitParams>(R"(["a","b"])"), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(decodeError<CommitParams>("42"), "invalid type: integer `42`, expected struct CommitParams");
  EXPECT_EQ(decodeError<CommitParams>(R"({"hash":7})"), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(decodeError<ConfigListParams>(R"({"local":1})"), "invalid type: integer `1`, expected a boolean");
  // A number written with a fraction part counts as floating point even when it is whole; it is
  // shown as 12 and refused for i64, and so is a quoted number.
  EXPECT_EQ(decodeError<GerritMetasParams>(R"({"remote":"o","changes":[12.0]})"),
            "invalid type: floating point `12`, expected i64");
  EXPECT_EQ(decodeError<GerritMetasParams>(R"({"remote":"o","changes":["12"]})"),
            "invalid type: string \"12\", expected i64");
  EXPECT_EQ(decodeError<GerritMetasParams>(R"({"remote":"o","changes":[9223372036854775808]})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  // hash and includeReflogs are present, so the first missing required field reported is
  // showRemoteBranches.
  EXPECT_EQ(decodeError<CountBeforeParams>(R"({"hash":"h","includeReflogs":false})"),
            "missing field `showRemoteBranches`");
  EXPECT_EQ(decodeError<HashesParams>(R"({"hashes":["a",1]})"), "invalid type: integer `1`, expected a string");
}

TEST(Params, JsonTextErrorsNameTheirPosition) {
  // Lines in position messages count from 1; the bad value sits on the second line.
  auto bad = json::decodeText<CommitParams>("{\n  \"hash\": }");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 2 column"), std::string::npos) << bad.error();
  auto trailing = json::decodeText<CommitParams>(R"({"hash":"a"} x)");
  ASSERT_FALSE(trailing);
  // 100000 nested brackets must fail with the parser's depth-limit message.
  std::string deep(100000, '[');
  auto tooDeep = json::parse(deep);
  ASSERT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().find("recursion limit exceeded"), std::string::npos);
  // Whitespace before and after the value, including newlines and tabs, is accepted.
  EXPECT_TRUE(json::decodeText<CommitParams>(" \n{\"hash\":\"a\"}\t "));
}

TEST(Params, RecordsAreWrittenInDeclaredOrderOrByNameAtEveryDepth) {
  // toJson writes members in declared order and an empty optional as null; toSortedJson sorts
  // members by name inside nested objects as well.
  std::vector<StashParams> list{{"h", {"stash@{0}", "b", std::nullopt}}};
  EXPECT_EQ(json::toJson(list), R"([{"hash":"h","stash":{"selector":"stash@{0}","baseHash":"b","untrackedFilesHash":null}}])");
  EXPECT_EQ(json::toSortedJson(list),
            R"([{"hash":"h","stash":{"baseHash":"b","selector":"stash@{0}","untrackedFilesHash":null}}])");
}

// Long arrays are written a slice per thread and joined: the text is the
// one written element by element, in both member orders, at every length
// around the slices' edges.
TEST(Params, LongArraysWrittenInSlicesReadAsOneArray) {
  // The lengths sit just below, at and just above 8192, plus one much larger.
  for (std::size_t n : {std::size_t{8191}, std::size_t{8192}, std::size_t{8193}, std::size_t{20001}}) {
    std::vector<StashParams> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back({std::to_string(i), {"stash@{" + std::to_string(i) + "}", "b", std::nullopt}});
    std::string plain = "[", sorted = "[";
    for (std::size_t i = 0; i < n; ++i) {
      const std::string one = json::toJson(std::vector<StashParams>{list[i]});
      const std::string oneSorted = json::toSortedJson(std::vector<StashParams>{list[i]});
      // Each one-element array has its brackets stripped and is joined with commas, giving the
      // text written element by element.
      plain += (i ? "," : "") + one.substr(1, one.size() - 2);
      sorted += (i ? "," : "") + oneSorted.substr(1, oneSorted.size() - 2);
    }
    EXPECT_EQ(json::toJson(list), plain + "]") << n;
    EXPECT_EQ(json::toSortedJson(list), sorted + "]") << n;
  }
}
