// The request envelope and the decoding of every method's parameters, on a
// small repository: any text gives an answer or an error answer.
#include "api/dispatch.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string repo = engine::fuzz::scratchRepository();
  std::string answer = engine::api::dispatchRequest(repo, engine::fuzz::asText(data, size));
  if (answer.empty()) __builtin_trap();  // every request has an answer
  return 0;
}
