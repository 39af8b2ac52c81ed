// Decoding bytes by the labels of the WHATWG Encoding Standard.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Decodes bytes by a WHATWG encoding label (matched case-insensitively after
// trimming); an unknown label or UTF-8 gives lossyUtf8.
std::string decodeWithLabel(std::string_view label, std::string_view bytes);

}  // namespace engine
