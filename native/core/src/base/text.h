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


}  // namespace engine
