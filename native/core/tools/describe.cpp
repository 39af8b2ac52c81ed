// Prints the engine's operation table as JSON: the build writes it to
// operations.json beside the module, for the command line's help and for the
// tests that check the module, the request methods and the type declarations
// against each other. With --error-kinds it prints the names of the error
// kinds instead (error-kinds.json, which the package's JavaScript reads).
#include <cstdio>
#include <cstring>

#include "api/operations.h"
#include "base/json.h"

namespace {

std::string errorKinds() {
  std::string out = "[";
  for (std::string_view name : engine::kindNames()) {
    if (out.size() > 1) out += ',';
    out += engine::json::toJson(std::string(name));
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  bool kinds = argc > 1 && std::strcmp(argv[1], "--error-kinds") == 0;
  std::string text = kinds ? errorKinds() : engine::api::describeOperations();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::ferror(stdout) ? 1 : 0;
}
