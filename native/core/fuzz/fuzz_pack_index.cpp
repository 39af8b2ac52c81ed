// The pack index check on arbitrary index files.
#include "base/packs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto file = engine::fuzz::scratch() / "pack-fuzz.idx";
  engine::fuzz::writeFile(file, engine::fuzz::asText(data, size));
  (void)engine::validatePackIndex(file);
  return 0;
}
