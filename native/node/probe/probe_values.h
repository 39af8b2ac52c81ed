// Helpers of the probe module's hand-written rows: reading converted
// arguments and making answers. Test-only; the engine's rows are derived
// from their area functions (api/rows.h) and need none of this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.h"

namespace engine::host {

// Accessors; the row's declared arguments guarantee the alternative.
inline const std::string& textArg(const Args& args, std::size_t i) { return std::get<std::string>(args[i]); }
inline std::optional<std::string> optionalTextArg(const Args& args, std::size_t i) {
  if (std::holds_alternative<std::monostate>(args[i])) return std::nullopt;
  return std::get<std::string>(args[i]);
}
inline bool flagArg(const Args& args, std::size_t i) { return std::get<bool>(args[i]); }
inline const std::vector<std::string>& textListArg(const Args& args, std::size_t i) {
  return std::get<std::vector<std::string>>(args[i]);
}
inline std::optional<std::vector<std::string>> optionalTextListArg(const Args& args, std::size_t i) {
  if (std::holds_alternative<std::monostate>(args[i])) return std::nullopt;
  return std::get<std::vector<std::string>>(args[i]);
}
inline const std::vector<std::int64_t>& integerListArg(const Args& args, std::size_t i) {
  return std::get<std::vector<std::int64_t>>(args[i]);
}

// Adapters from plain values to Value.
inline Value toValue(std::string text) { return Value(std::in_place_type<std::string>, std::move(text)); }
inline Value toValue(std::string_view text) { return toValue(std::string(text)); }
inline Value toValue(std::optional<std::string> text) {
  return Value(std::in_place_type<std::optional<std::string>>, std::move(text));
}
inline Value toValue(std::vector<std::string> list) {
  return Value(std::in_place_type<std::vector<std::string>>, std::move(list));
}
inline Value toValue(std::uint32_t count) { return Value(std::in_place_type<std::uint32_t>, count); }

template <class T>
Result<Value> value(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return toValue(std::move(*result));
}
template <class T>
Result<Value> value(T plain) {
  return toValue(std::move(plain));
}
inline Result<Value> nothing() { return Value(); }

}  // namespace engine::host
