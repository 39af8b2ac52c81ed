// The request envelope: method lookup, repository handling and error folding.
#include <gtest/gtest.h>

#include "api/dispatch.h"
#include "fixture.h"

using namespace engine;
using engine::testing::TempRepo;

// The registry is one process-wide instance, so each test starts and ends with no open
// repositories.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { RepositoryRegistry::instance().closeAll(); }
  void TearDown() override { RepositoryRegistry::instance().closeAll(); }
};

TEST_F(Dispatch, AnswersAndErrors) {
  TempRepo repo;
  repo.commit("one");
  TempRepo notRepo(false);
  const std::string r = repo.path(), n = notRepo.path();
  struct Case { std::string path; std::string request; std::string expected; };
  // n is no repository, yet engineVersion, openCount and closeAll answer there; method names are
  // case-sensitive, a missing or non-string method gives an empty name, and a trailing "/" is
  // dropped from the root.
  const Case cases[] = {
      {n, R"({"method":"engineVersion"})", "\"" ENGINE_VERSION "\""},
      {n, R"({"method":"openCount"})", "0"},
      {n, R"({"method":"closeAll","params":null})", "null"},
      {r, R"({"method":"nope"})", R"({"error":"Unsupported: unsupported method: nope"})"},
      {r, R"([1,2])", R"({"error":"Unsupported: unsupported method: "})"},
      {r, R"({"method":7})", R"({"error":"Unsupported: unsupported method: "})"},
      {r, R"({"method":"Open"})", R"({"error":"Unsupported: unsupported method: Open"})"},
      {r + "/", R"({"method":"open","params":{"ignored":true}})", R"({"root":")" + r + R"("})"},
      {r, R"({"method":"repoRoot"})", R"(")" + r + R"(")"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::dispatchRequest(c.path, c.request), c.expected) << c.request;

  // On a non-repository an unknown method reports NotARepository, so the path is resolved before
  // the method is looked up.
  std::string unknownOnNonRepo = api::dispatchRequest(n, R"({"method":"nope"})");
  EXPECT_EQ(unknownOnNonRepo.rfind(R"({"error":"NotARepository: )", 0), 0u) << unknownOnNonRepo;
  std::string malformed = api::dispatchRequest(r, R"({"method":)");
  EXPECT_EQ(malformed.rfind(R"({"error":"InvalidArgument: invalid request JSON: )", 0), 0u) << malformed;
}

TEST_F(Dispatch, RegistryEffects) {
  TempRepo repo;
  repo.commit("one");
  // repoRoot does not add the repository to the registry; open does.
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"repoRoot"})"), "\"" + repo.path() + "\"");
  EXPECT_EQ(RepositoryRegistry::instance().count(), 0u);
  api::dispatchRequest(repo.path(), R"({"method":"open"})");
  EXPECT_EQ(api::dispatchRequest(repo.path(), R"({"method":"openCount"})"), "1");
  // "close" of a path not yet open opens it, then removes it.
  EXPECT_EQ(api::dispatchRequest(repo.path() + "/.", R"({"method":"close"})"), "null");
  EXPECT_EQ(RepositoryRegistry::instance().count(), 0u);
}

// Errors render as "Kind: message"; withContext prefixes its text and reports the Git kind
// whatever the inner kind was, and errorResponse escapes quotes and newlines.
TEST(ErrorRendering, KindNameColonSpaceMessage) {
  EXPECT_EQ(EngineError(ErrorKind::Git, "").render(), "Git: ");
  EXPECT_EQ(EngineError(ErrorKind::Cancelled, "x").render(), "Cancelled: x");
  auto wrapped = withContext<int>("Could not read the commit",
                                  fail(ErrorKind::NotFound, "odb: object not found: abc"));
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().render(), "Git: Could not read the commit: odb: object not found: abc");
  EXPECT_EQ(api::errorResponse(EngineError(ErrorKind::Io, "a \"quoted\"\n")), R"({"error":"Io: a \"quoted\"\n"})");
}
