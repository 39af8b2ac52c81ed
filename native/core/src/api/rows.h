// How a row of the operation table is made from an area function: the
// exported function's argument list and conversion, and the request method,
// both derived from the function's parameter record. Only operations.cpp
// includes this.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/dispatch.h"
#include "api/operations.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine::api {

// How the exported function takes the parameter record: each field as an
// argument of its own, or the whole record as one JSON text ("options").
enum class Shape { Fields, Record };

// A field name given as a template argument: `operation<&fn, "paths">` says
// that the exported function takes the field `paths` as JSON text.
template <std::size_t N>
struct FieldName {
  char text[N];
  constexpr FieldName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// What a row says beyond its area function, by name:
//   operation<&authors>("authors", {.cost = Cost::Background, .answer = "AuthorEntry[]", .doc = "..."})
struct RowOptions {
  Cost cost = Cost::Interactive;
  CostRule decide = nullptr;      // the cost by the call's parameters (see api/cost.h)
  std::string_view answer = {};   // the declared type of a JSON answer; plain answers name their own
  std::string_view doc = {};      // the declarations' comment
};

namespace rows {

// What an area function reads through and what it takes and returns:
//   R fn(RepositoryView&, const P&)      R fn(RepositoryView&)
//   R fn(const RepositoryEntry&, const P&)  R fn(const RepositoryEntry&)
// with R either Result<T> or a plain T.
template <class F>
struct Traits;
template <class R, class P>
struct Traits<R (*)(RepositoryView&, const P&)> {
  using Params = P;
  using Return = R;
  static constexpr bool view = true;
};
template <class R>
struct Traits<R (*)(RepositoryView&)> {
  using Params = NoParams;
  using Return = R;
  static constexpr bool view = true;
};
template <class R, class P>
struct Traits<R (*)(const RepositoryEntry&, const P&)> {
  using Params = P;
  using Return = R;
  static constexpr bool view = false;
};
template <class R>
struct Traits<R (*)(const RepositoryEntry&)> {
  using Params = NoParams;
  using Return = R;
  static constexpr bool view = false;
};

template <class R>
struct Unwrapped {
  using type = R;
};
template <class T>
struct Unwrapped<Result<T>> {
  using type = T;
};

template <auto Fn>
using ParamsOf = typename Traits<decltype(Fn)>::Params;
template <auto Fn>
using ValueOf = typename Unwrapped<typename Traits<decltype(Fn)>::Return>::type;

// Runs the area function on the entry, through a view of its own when the
// function reads through one.
template <auto Fn>
Result<ValueOf<Fn>> runOn(const EntryRef& entry, const ParamsOf<Fn>& params) {
  using T = Traits<decltype(Fn)>;
  auto call = [&](auto& target) -> Result<ValueOf<Fn>> {
    if constexpr (std::is_same_v<typename T::Params, NoParams>) return Fn(target);
    else return Fn(target, params);
  };
  if constexpr (T::view) return withView(entry, [&](RepositoryView& view) { return call(view); });
  else return call(*entry);
}

// ---------------------------------------------------------------------------
// The exported function's arguments.

template <class M>
constexpr ArgKind argKindOf() {
  if constexpr (std::is_same_v<M, std::string>) return ArgKind::String;
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return ArgKind::OptionalString;
  else if constexpr (std::is_same_v<M, bool>) return ArgKind::Boolean;
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return ArgKind::StringArray;
  else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>) return ArgKind::OptionalStringArray;
  else if constexpr (std::is_same_v<M, std::vector<std::int64_t>>) return ArgKind::IntegerArray;
  else return ArgKind::JsonText;  // records and everything else travel as JSON text
}

// The declared (TypeScript) type of a field, as the parsed layer takes it.
template <class M>
constexpr std::string_view declaredTypeOf() {
  if constexpr (std::is_same_v<M, std::string>) return "string";
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return "string | null";
  else if constexpr (std::is_same_v<M, bool>) return "boolean";
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return "string[]";
  else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>) return "string[] | null";
  else if constexpr (std::is_same_v<M, std::vector<std::int64_t>>) return "number[]";
  else if constexpr (std::is_arithmetic_v<M>) return "number";
  else if constexpr (json::IsNamedEnum<M>::value) return "string";  // one of its names
  else if constexpr (json::IsOptional<M>::value) return declaredTypeOf<typename M::value_type>();
  else if constexpr (requires { json::Record<M>::name; }) return json::Record<M>::name;
  else return "unknown";  // members of option records, declared by hand with their record
}

template <class P>
constexpr std::string_view recordName() {
  if constexpr (std::is_same_v<P, NoParams>) return {};
  else return json::Record<P>::name;
}

inline constexpr ArgInfo kRepoPathArg{"repoPath", ArgKind::String, "string"};

// Bit i set when field i of P is one of the names.
template <class P, FieldName... Names>
constexpr std::uint32_t jsonFieldMask() {
  if constexpr (std::is_same_v<P, NoParams>) {
    static_assert(sizeof...(Names) == 0, "an operation without parameters has no JSON-text field");
    return 0;
  } else {
    return std::apply(
        [](const auto&... f) {
          std::uint32_t mask = 0, i = 0, found = 0;
          auto mark = [&]([[maybe_unused]] std::string_view field) {
            if ((false || ... || (field == Names.view()))) mask |= 1u << i, ++found;
            ++i;
          };
          (mark(f.name), ...);
          if (found != sizeof...(Names)) throw "a JSON-text field names no field of the parameter record";
          return mask;
        },
        json::Record<P>::fields);
  }
}

// How the exported function answers, from the area function's value type:
// plain strings, optional strings, string lists and counts as they are,
// everything else as JSON text.
template <class T>
constexpr ResultKind resultKindOf() {
  if constexpr (std::is_same_v<T, std::string>) return ResultKind::String;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return ResultKind::OptionalString;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ResultKind::StringArray;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return ResultKind::Count;
  else return ResultKind::Json;
}

// repoPath, then the record's fields; a field whose bit is set in jsonFields
// is passed as JSON text.
template <class P, Shape S, std::uint32_t JsonFields>
constexpr auto makeArgs() {
  if constexpr (std::is_same_v<P, NoParams>) {
    return std::array<ArgInfo, 1>{kRepoPathArg};
  } else if constexpr (S == Shape::Record) {
    return std::array<ArgInfo, 2>{kRepoPathArg, ArgInfo{"options", ArgKind::JsonText, json::Record<P>::name, true}};
  } else {
    return std::apply(
        [](const auto&... f) {
          std::size_t i = 0;
          auto kind = [&](ArgKind derived) { return (JsonFields >> i++) & 1u ? ArgKind::JsonText : derived; };
          return std::array<ArgInfo, 1 + sizeof...(f)>{
              kRepoPathArg, [&] {
                using M = std::remove_cvref_t<decltype(std::declval<P>().*(f.member))>;
                return ArgInfo{f.name, kind(argKindOf<M>()), declaredTypeOf<M>(), json::IsOptional<M>::value};
              }()...};
        },
        json::Record<P>::fields);
  }
}

template <class P, Shape S, std::uint32_t JsonFields>
inline constexpr auto kArgs = makeArgs<P, S, JsonFields>();

// The record's fields as the request method takes them (no repoPath).
template <class P>
inline constexpr auto kFields = [] {
  constexpr auto all = makeArgs<P, Shape::Fields, 0>();
  std::array<ArgInfo, all.size() - 1> fields{};
  for (std::size_t i = 1; i < all.size(); ++i) {
    fields[i - 1] = all[i];
    // Every member of a record with defaults may be left out of a request.
    if constexpr (!std::is_same_v<P, NoParams>) fields[i - 1].optional |= json::Record<P>::defaulted;
  }
  return fields;
}();

template <class T>
Result<T> decodeArgument(const std::string& text) {
  auto decoded = json::decodeText<T>(text);
  if (!decoded) return fail(ErrorKind::InvalidArgument, "Could not decode the request: " + decoded.error());
  return std::move(*decoded);
}

template <class M>
Result<M> fromArg(const Arg& arg, bool jsonText) {
  if (jsonText) return decodeArgument<M>(std::get<std::string>(arg));
  if constexpr (json::IsOptional<M>::value) {
    if (std::holds_alternative<std::monostate>(arg)) return M{};
    return M{std::get<typename M::value_type>(arg)};
  } else if constexpr (argKindOf<M>() != ArgKind::JsonText) {
    return std::get<M>(arg);
  } else {
    return fail(ErrorKind::InvalidArgument, "Could not decode the request: no conversion for this argument");
  }
}

// The parameter record from the converted arguments (args[0] is repoPath).
template <class P, Shape S, std::uint32_t JsonFields>
Result<P> paramsFromArgs(const Args& args) {
  if constexpr (std::is_same_v<P, NoParams>) {
    return P{};
  } else if constexpr (S == Shape::Record) {
    return decodeArgument<P>(std::get<std::string>(args[1]));
  } else {
    P params{};
    std::optional<EngineError> error;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ([&] {
             std::size_t index = i++;
             if (error) return;
             using M = std::remove_cvref_t<decltype(params.*(f.member))>;
             auto value = fromArg<M>(args[index + 1], (JsonFields >> index) & 1u);
             if (value) params.*(f.member) = std::move(*value);
             else error = std::move(value.error());
           }(), ...);
        },
        json::Record<P>::fields);
    if (error) return std::unexpected(std::move(*error));
    return params;
  }
}

template <ResultKind K, class T>
Answer toAnswer(T&& value) {
  if constexpr (K == ResultKind::Json) return Answer(std::in_place_type<std::string>, json::toJson(value));
  else if constexpr (K == ResultKind::Nothing) return Answer();
  else if constexpr (K == ResultKind::Count) return Answer(std::in_place_type<std::uint32_t>, value);
  else if constexpr (K == ResultKind::String) return Answer(std::in_place_type<std::string>, std::string(value));
  else if constexpr (K == ResultKind::OptionalString)
    return Answer(std::in_place_type<std::optional<std::string>>, std::forward<T>(value));
  else return Answer(std::in_place_type<std::vector<std::string>>, std::forward<T>(value));
}

// The exported function: decode JSON text arguments, get or open the
// repository, run, convert. A failing step ends the call.
template <auto Fn, Shape S, std::uint32_t JsonFields, ResultKind K>
Result<Answer> exportCall(const Args& args) {
  auto params = paramsFromArgs<ParamsOf<Fn>, S, JsonFields>(args);
  if (!params) return std::unexpected(std::move(params.error()));
  auto entry = RepositoryRegistry::instance().getOrOpen(std::get<std::string>(args[0]));
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto value = runOn<Fn>(*entry, *params);
  if (!value) return std::unexpected(std::move(value.error()));
  return toAnswer<K>(std::move(*value));
}

// The request method: the dispatcher has opened the repository; decode the
// params, run, and write the answer with members ordered by name.
template <auto Fn>
Result<std::string> methodRun(const MethodCall& call) {
  auto params = decodeParams<ParamsOf<Fn>>(call);
  if (!params) return std::unexpected(std::move(params.error()));
  auto value = runOn<Fn>(call.entry, *params);
  if (!value) return std::unexpected(std::move(value.error()));
  return json::toSortedJson(*value);
}

}  // namespace rows

// A row for an area function whose exported function takes the parameter
// record's fields as arguments; the names after the function are fields
// passed as JSON text.
template <auto Fn, FieldName... JsonText>
constexpr Operation operation(std::string_view name, RowOptions options = {}) {
  using P = rows::ParamsOf<Fn>;
  constexpr std::uint32_t mask = rows::jsonFieldMask<P, JsonText...>();
  constexpr ResultKind kind = rows::resultKindOf<rows::ValueOf<Fn>>();
  constexpr const auto& args = rows::kArgs<P, Shape::Fields, mask>;
  Operation row{.name = name,
                .args = std::span<const ArgInfo>(args),
                .params = std::span<const ArgInfo>(rows::kFields<P>),
                .result = kind,
                .cost = options.cost,
                .call = &rows::exportCall<Fn, Shape::Fields, mask, kind>,
                .run = &rows::methodRun<Fn>,
                .decide = options.decide};
  row.paramsType = rows::recordName<P>();
  row.answer = options.answer;
  row.doc = options.doc;
  return row;
}

// A row whose exported function takes the whole parameter record as one
// JSON text, "options" (absent members take their defaults).
template <auto Fn>
constexpr Operation optionsOperation(std::string_view name, RowOptions options = {}) {
  using P = rows::ParamsOf<Fn>;
  constexpr ResultKind kind = rows::resultKindOf<rows::ValueOf<Fn>>();
  Operation row = operation<Fn>(name, options);
  row.args = std::span<const ArgInfo>(rows::kArgs<P, Shape::Record, 0>);
  row.call = &rows::exportCall<Fn, Shape::Record, 0, kind>;
  row.wholeRecord = true;
  return row;
}

// A request method that has no exported function.
template <auto Fn>
constexpr Operation methodOnly(std::string_view name, RowOptions options = {}) {
  Operation row = operation<Fn>(name, options);
  row.exported = false;
  row.args = {};
  row.result = ResultKind::Json;
  row.call = nullptr;
  return row;
}

}  // namespace engine::api
