// JSON for the engine: parsing caller text, the decoding rules that every
// parameter record shares, and writing records as compact JSON.
//
// A record declares its members once, by specialising Record<T>:
//
//   template <> struct Record<CommitParams> {
//     static constexpr std::string_view name = "CommitParams";
//     static constexpr bool defaulted = false;   // true: every field has a default
//     static constexpr auto fields = std::make_tuple(field("hash", &CommitParams::hash));
//   };
//
// That one declaration drives decoding (object form by member name, array form
// in declaration order) and writing (members in declaration order; `request`
// answers order them by name, from the same declaration).
#pragma once

#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace engine::json {

// The text of an answer, written straight into the string that is handed
// over: a whole history's answer is not copied once more at the end.
class TextOutput {
 public:
  using Ch = char;
  TextOutput() = default;
  TextOutput(TextOutput&& other) noexcept : text_(std::move(other.text_)), size_(std::exchange(other.size_, 0)) {}
  TextOutput& operator=(TextOutput&& other) noexcept {
    text_ = std::move(other.text_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  void Put(char c) {
    if (size_ == text_.size()) grow(1);
    text_[size_++] = c;
  }
  void PutUnsafe(char c) { text_[size_++] = c; }
  void Reserve(std::size_t n) {
    if (text_.size() - size_ < n) grow(n);
  }
  void Append(const char* bytes, std::size_t n) {
    Reserve(n);
    std::memcpy(text_.data() + size_, bytes, n);
    size_ += n;
  }
  void Flush() {}
  const char* data() const { return text_.data(); }
  std::size_t size() const { return size_; }
  std::string take() && {
    text_.resize(size_);
    size_ = 0;
    return std::move(text_);
  }

 private:
  // The bytes past size_ are written before they are read: growing leaves
  // them unset.
  void grow(std::size_t n) {
    text_.resize_and_overwrite(std::max({text_.size() * 2, size_ + n, std::size_t{256}}),
                               [](char*, std::size_t length) { return length; });
  }
  std::string text_;
  std::size_t size_ = 0;
};

}  // namespace engine::json

// rapidjson reserves room before writing a string and then puts its
// characters unchecked; these let it do so on the text output too.
namespace rapidjson {
template <>
inline void PutReserve(engine::json::TextOutput& out, size_t count) {
  out.Reserve(count);
}
template <>
inline void PutUnsafe(engine::json::TextOutput& out, char c) {
  out.PutUnsafe(c);
}
}  // namespace rapidjson

namespace engine::json {

using Value = rapidjson::Value;
using Document = rapidjson::Document;

class Writer : public rapidjson::Writer<TextOutput> {
 public:
  explicit Writer(TextOutput& out) : rapidjson::Writer<TextOutput>(out), out_(out) {}
  TextOutput& output() { return out_; }

 private:
  TextOutput& out_;
};

// A decoder's description of the first problem it met.
template <class T>
using Decoded = std::expected<T, std::string>;

// Parses text that must hold exactly one JSON value (whitespace around it
// allowed). Nesting deeper than 128 levels is refused before parsing, so no
// input can exhaust a thread's stack. Errors name the line and column.
Decoded<Document> parse(std::string_view text);

// serde-style description of a value for "invalid type" messages.
std::string describe(const Value& v);

// ---------------------------------------------------------------------------
// Record declarations

template <class T>
struct Record;  // specialised once per record

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  bool omitWhenNull = false;  // writing: leave an absent optional out instead of null
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return Field<R, M>{name, member, false};
}
template <class R, class M>
constexpr Field<R, M> fieldOmittedWhenNull(std::string_view name, M R::*member) {
  return Field<R, M>{name, member, true};
}

// Enumerations carried as JSON strings specialise EnumNames:
//   template <> struct EnumNames<CommitOrdering> {
//     static constexpr std::array<std::pair<CommitOrdering, std::string_view>, 3> values = {...};
//   };
template <class E>
struct EnumNames;

template <class E, class = void>
struct IsNamedEnum : std::false_type {};
template <class E>
struct IsNamedEnum<E, std::void_t<decltype(EnumNames<E>::values)>> : std::true_type {};

// A value type with a text form of its own (an object id as its hex digits)
// specialises WrittenAs:
//
//   template <> struct WrittenAs<git_oid> {
//     static void write(Writer& w, const git_oid& id);
//   };
template <class T>
struct WrittenAs;

template <class T, class = void>
struct HasWrittenForm : std::false_type {};
template <class T>
struct HasWrittenForm<T, std::void_t<decltype(&WrittenAs<T>::write)>> : std::true_type {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
// A pair is written as a two-element array (first, second).
template <class T> struct IsPair : std::false_type {};
template <class A, class B> struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T> struct IsStringMap : std::false_type {};
template <class V> struct IsStringMap<std::map<std::string, V>> : std::true_type {};

// Declares Record<Type> with its fields: a record whose object form needs
// every non-optional field, and one whose every field has a default (the
// struct's own initialisers). Output-only records use either.
#define ENGINE_RECORD(Type, ...)                                  \
  template <>                                                     \
  struct Record<Type> {                                           \
    static constexpr std::string_view name = #Type;               \
    static constexpr bool defaulted = false;                      \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);  \
  }
#define ENGINE_DEFAULTED_RECORD(Type, ...)                        \
  template <>                                                     \
  struct Record<Type> {                                           \
    static constexpr std::string_view name = #Type;               \
    static constexpr bool defaulted = true;                       \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);  \
  }

// ---------------------------------------------------------------------------
// Decoding

template <class T>
std::optional<std::string> decodeValue(const Value& v, T& out);

template <class T>
Decoded<T> decodeRecord(const Value& v);

namespace detail {

std::string invalidType(const Value& v, std::string_view expected);
std::string invalidValue(const Value& v, std::string_view expected);
std::string unknownVariant(std::string_view got, const std::vector<std::string_view>& expected);

template <class R>
constexpr std::size_t fieldCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;
}

template <class R>
std::string arrayExpectation() {
  std::size_t n = fieldCount<R>();
  return "struct " + std::string(Record<R>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

}  // namespace detail

template <class T>
std::optional<std::string> decodeValue(const Value& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.IsString()) return detail::invalidType(v, "a string");
    out.assign(v.GetString(), v.GetStringLength());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.IsBool()) return detail::invalidType(v, "a boolean");
    out = v.GetBool();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v.IsInt64()) out = v.GetInt64();
    else if (v.IsUint64()) return detail::invalidValue(v, "i64");
    else return detail::invalidType(v, "i64");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (v.IsUint()) out = v.GetUint();
    else if (v.IsInt64() || v.IsUint64()) return detail::invalidValue(v, "u32");
    else return detail::invalidType(v, "u32");
  } else if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
    } else {
      typename T::value_type inner{};
      if (auto err = decodeValue(v, inner)) return err;
      out = std::move(inner);
    }
  } else if constexpr (IsVector<T>::value) {
    if (!v.IsArray()) return detail::invalidType(v, "a sequence");
    out.clear();
    out.reserve(v.Size());
    for (const auto& e : v.GetArray()) {
      typename T::value_type item{};
      if (auto err = decodeValue(e, item)) return err;
      out.push_back(std::move(item));
    }
  } else if constexpr (IsNamedEnum<T>::value) {
    std::vector<std::string_view> names;
    for (const auto& [value, name] : EnumNames<T>::values) names.push_back(name);
    if (!v.IsString()) return detail::invalidType(v, "a string");
    std::string_view got(v.GetString(), v.GetStringLength());
    for (const auto& [value, name] : EnumNames<T>::values) {
      if (name == got) { out = value; return std::nullopt; }
    }
    return detail::unknownVariant(got, names);
  } else if constexpr (IsRecord<T>::value) {
    auto decoded = decodeRecord<T>(v);
    if (!decoded) return decoded.error();
    out = std::move(*decoded);
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoding for this type");
  }
  return std::nullopt;
}

template <class T>
Decoded<T> decodeRecord(const Value& v) {
  using Decl = Record<T>;
  constexpr std::size_t n = detail::fieldCount<T>();
  T out{};
  std::optional<std::string> error;

  if (v.IsObject()) {
    std::array<bool, n> seen{};
    for (auto m = v.MemberBegin(); m != v.MemberEnd() && !error; ++m) {
      std::string_view key(m->name.GetString(), m->name.GetStringLength());
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            ([&] {
               if (!error && f.name == key) {
                 if (seen[index]) error = "duplicate field `" + std::string(f.name) + "`";
                 else {
                   seen[index] = true;
                   error = decodeValue(m->value, out.*(f.member));
                 }
               }
               ++index;
             }(), ...);
          },
          Decl::fields);
    }
    if (error) return std::unexpected(*error);
    if constexpr (!Decl::defaulted) {
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            ([&] {
               using M = std::remove_cvref_t<decltype(out.*(f.member))>;
               if (!error && !seen[index] && !IsOptional<M>::value)
                 error = "missing field `" + std::string(f.name) + "`";
               ++index;
             }(), ...);
          },
          Decl::fields);
    }
    if (error) return std::unexpected(*error);
    return out;
  }

  if (v.IsArray()) {
    std::size_t size = v.Size();
    if (size > n) return std::unexpected("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    if constexpr (!Decl::defaulted) {
      if (size < n) return std::unexpected("invalid length " + std::to_string(size) + ", expected " + detail::arrayExpectation<T>());
    }
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          ([&] {
             if (!error && index < size) error = decodeValue(v[static_cast<rapidjson::SizeType>(index)], out.*(f.member));
             ++index;
           }(), ...);
        },
        Decl::fields);
    if (error) return std::unexpected(*error);
    return out;
  }

  return std::unexpected(detail::invalidType(v, "struct " + std::string(Decl::name)));
}

// Decodes JSON text into a record (or any decodable type).
template <class T>
Decoded<T> decodeText(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  if (auto err = decodeValue(*doc, out)) return std::unexpected(*err);
  return out;
}

// ---------------------------------------------------------------------------
// Writing
//
// Records are written with their members in declaration order for exported
// functions, or ordered by name (byte order) for `request` answers; both come
// from the one declaration, the order by name computed at compile time.

namespace detail {

template <class R>
constexpr auto fieldNames() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                    Record<R>::fields);
}

// Positions of the fields when ordered by name.
template <class R>
constexpr auto fieldsByName() {
  constexpr auto names = fieldNames<R>();
  std::array<std::size_t, names.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

}  // namespace detail

template <bool Sorted = false, class T>
void write(Writer& w, const T& v);

namespace detail {

template <bool Sorted, class R, class F>
void writeField(Writer& w, const R& record, const F& f) {
  const auto& member = record.*(f.member);
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (IsOptional<M>::value) {
    if (f.omitWhenNull && !member) return;
  }
  w.Key(f.name.data(), static_cast<rapidjson::SizeType>(f.name.size()));
  write<Sorted>(w, member);
}

template <bool Sorted, class R>
void writeRecord(Writer& w, const R& record) {
  w.StartObject();
  if constexpr (!Sorted) {
    std::apply([&](const auto&... f) { (writeField<Sorted>(w, record, f), ...); }, Record<R>::fields);
  } else {
    static constexpr auto order = fieldsByName<R>();
    for (std::size_t position : order) {
      std::size_t index = 0;
      std::apply([&](const auto&... f) { ((index++ == position ? writeField<Sorted>(w, record, f) : void()), ...); },
                 Record<R>::fields);
    }
  }
  w.EndObject();
}

// Long arrays of records (a whole history's rows) are written a slice per
// thread, each slice as an array of its own, and the slices joined without
// their brackets: on one thread the writing is a tenth of such a call.
constexpr std::size_t kParallelArrayItems = 8192;

template <bool Sorted, class T>
void writeLongArray(Writer& w, const std::vector<T>& v) {
  const unsigned slices = parallelWorkers();
  std::vector<TextOutput> parts(slices);
  runShares(slices, [&](unsigned s) {
    Writer part(parts[s]);
    part.StartArray();
    const std::size_t begin = v.size() * s / slices, end = v.size() * (s + 1) / slices;
    constexpr std::size_t kSample = 32;
    for (std::size_t i = begin; i < end; ++i) {
      write<Sorted>(part, v[i]);
      // Room for the rest, guessed from the first records (and a quarter
      // more): a buffer that grows by doubling copies itself many times.
      if (i + 1 == begin + kSample) parts[s].Reserve(parts[s].size() / kSample * (end - i) * 5 / 4);
    }
    part.EndArray();
  });
  // The writer counts the array as a value (and puts the comma before it);
  // the text itself goes straight to the output.
  w.RawValue("", 0, rapidjson::kArrayType);
  TextOutput& out = w.output();
  std::size_t total = 2;
  for (const TextOutput& part : parts) total += part.size();
  out.Reserve(total);
  out.Put('[');
  bool first = true;
  for (TextOutput& part : parts) {
    // Each slice is let go once it is in: a whole history's answer is not
    // held twice over.
    const TextOutput slice = std::move(part);
    if (slice.size() <= 2) continue;
    if (!first) out.Put(',');
    out.Append(slice.data() + 1, slice.size() - 2);
    first = false;
  }
  out.Put(']');
}

}  // namespace detail

template <bool Sorted, class T>
void write(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    w.Int64(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    w.Int(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    w.Uint(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    w.Uint64(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    w.Null();
  } else if constexpr (IsOptional<T>::value) {
    if (v) write<Sorted>(w, *v);
    else w.Null();
  } else if constexpr (IsVector<T>::value) {
    if constexpr (IsRecord<typename T::value_type>::value) {
      if (v.size() >= detail::kParallelArrayItems) return detail::writeLongArray<Sorted>(w, v);
    }
    w.StartArray();
    for (const auto& e : v) write<Sorted>(w, e);
    w.EndArray();
  } else if constexpr (IsPair<T>::value) {
    w.StartArray();
    write<Sorted>(w, v.first);
    write<Sorted>(w, v.second);
    w.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    // std::map keeps its keys in byte order: the same in both orders.
    w.StartObject();
    for (const auto& [k, val] : v) {
      w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
      write<Sorted>(w, val);
    }
    w.EndObject();
  } else if constexpr (IsNamedEnum<T>::value) {
    for (const auto& [value, name] : EnumNames<T>::values) {
      if (value == v) { w.String(name.data(), static_cast<rapidjson::SizeType>(name.size())); return; }
    }
    w.Null();
  } else if constexpr (HasWrittenForm<T>::value) {
    WrittenAs<T>::write(w, v);
  } else if constexpr (IsRecord<T>::value) {
    detail::writeRecord<Sorted>(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing for this type");
  }
}

// Compact JSON text of a value, record members in declaration order.
template <class T>
std::string toJson(const T& v) {
  TextOutput out;
  Writer w(out);
  write<false>(w, v);
  return std::move(out).take();
}

// Compact JSON text of a value, the members of every object ordered by name.
template <class T>
std::string toSortedJson(const T& v) {
  TextOutput out;
  Writer w(out);
  write<true>(w, v);
  return std::move(out).take();
}

}  // namespace engine::json
