// Text from bytes: lossy UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// The bytes as UTF-8, every invalid sequence (each maximal ill-formed
// subpart) replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The length of the UTF-8 character with the Unicode White_Space property at
// the start of valid UTF-8 text, or 0.
std::size_t unicodeSpaceAt(std::string_view text);

// Valid UTF-8 text without Unicode white space at either end.
std::string_view trimUnicodeSpace(std::string_view text);


}  // namespace engine
