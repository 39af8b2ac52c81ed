#include "base/text.h"

#include <cstdint>

namespace engine {

namespace {

// Length of the well-formed sequence starting at p, or 0 when the bytes there
// are ill-formed; `bad` then holds the length of the maximal subpart to skip.
std::size_t sequenceLength(const unsigned char* p, std::size_t n, std::size_t& bad) {
  unsigned char c = p[0];
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c >= 0xE1 && c <= 0xEF) need = 2;
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else return 0;
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n) { bad = i; return 0; }
    unsigned char b = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) { bad = i; return 0; }
  }
  return need + 1;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, bad;
  while (i < n) {
    if (p[i] < 0x80) { ++i; continue; }
    std::size_t len = sequenceLength(p + i, n - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossyUtf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, bad;
  // Fast path: most text is valid already.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(n + 8);
  while (i < n) {
    std::size_t len = p[i] < 0x80 ? 1 : sequenceLength(p + i, n - i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

// The length of the UTF-8 white space character at the start of text (the
// Unicode White_Space property), or 0. The text is valid UTF-8.
std::size_t unicodeSpaceAt(std::string_view t) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && t.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (t.size() < 3) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80) {
    const unsigned char d = b(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Unicode white space removed at both ends.
std::string_view trimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = unicodeSpaceAt(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // Scan forward for the last non-space character: UTF-8 is not cheaply
  // read backwards for multi-byte spaces.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = unicodeSpaceAt(text.substr(i));
    if (n == 0) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(0, end);
}

}  // namespace engine
