/*
 * Parses caller text into a rapidjson document and builds the error messages the decoders in
 * json.h return. parse first scans the text for nesting beyond kMaxDepth and then parses, turning
 * any error offset into a line and column. describe names a value's kind for the invalidType and
 * invalidValue messages.
 */
#include "base/json.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstdio>

namespace engine::json {

namespace {

constexpr int kMaxDepth = 128;

struct Position {
  std::size_t line = 1, column = 1;
};

Position positionOf(std::string_view text, std::size_t offset) {
  Position p;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') { ++p.line; p.column = 1; }
    else ++p.column;
  }
  return p;
}

std::string at(std::string_view text, std::size_t offset) {
  Position p = positionOf(text, offset);
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Offset at which nesting first exceeds the limit, or npos.
std::size_t tooDeepAt(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::string_view::npos;
}

// Integers are printed exactly; any other number goes through %g, so it keeps six significant
// digits.
std::string numberText(const Value& v) {
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v.GetDouble());
  return buf;
}

}  // namespace

Decoded<Document> parse(std::string_view text) {
  if (std::size_t deep = tooDeepAt(text); deep != std::string_view::npos)
    return std::unexpected("recursion limit exceeded" + at(text, deep + 1));
  Document doc;
  // Invalid UTF-8 is rejected, and the iterative mode parses without recursion.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    std::string message = rapidjson::GetParseError_En(doc.GetParseError());
    // The trailing period is dropped so that the position suffix reads as part of the message.
    if (!message.empty() && message.back() == '.') message.pop_back();
    return std::unexpected(message + at(text, doc.GetErrorOffset()));
  }
  return doc;
}

std::string describe(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return std::string("boolean `") + (v.GetBool() ? "true" : "false") + "`";
  if (v.IsInt64() || v.IsUint64()) return "integer `" + numberText(v) + "`";
  if (v.IsNumber()) return "floating point `" + numberText(v) + "`";
  if (v.IsString()) return "string \"" + std::string(v.GetString(), v.GetStringLength()) + "\"";
  if (v.IsArray()) return "sequence";
  return "map";
}

namespace detail {

std::string invalidType(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalidValue(const Value& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string unknownVariant(std::string_view got, const std::vector<std::string_view>& expected) {
  std::string out = "unknown variant `" + std::string(got) + "`, expected one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(expected[i]) + "`";
  }
  return out;
}

}  // namespace detail

}  // namespace engine::json
