// WHATWG text decoding: a label (the first byte gives its length) and bytes.
#include "base/encoding.h"
#include "base/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t labelSize = std::min<std::size_t>(data[0] % 32, size - 1);
  std::string_view label = engine::fuzz::asText(data + 1, labelSize);
  std::string_view bytes = engine::fuzz::asText(data + 1 + labelSize, size - 1 - labelSize);
  std::string text = engine::decodeWithLabel(label, bytes);
  if (!engine::isValidUtf8(text)) __builtin_trap();  // decoding always gives UTF-8
  (void)engine::lossyUtf8(bytes);
  return 0;
}
