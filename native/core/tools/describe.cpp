// Prints the engine's operation table as JSON: the build writes it to
// operations.json beside the module, for the command line's help and for the
// tests that check the module, the request methods and the type declarations
// against each other.
#include <cstdio>

#include "api/operations.h"

int main() {
  std::string text = engine::api::describeOperations();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::ferror(stdout) ? 1 : 0;
}
