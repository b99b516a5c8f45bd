#pragma once
// Records described once. A record type lists its fields in a RecordTraits specialisation:
//
//   template <> struct ostrel::json::RecordTraits<CallSite> {
//     static constexpr std::string_view name = "CallSite";
//     static constexpr auto fields = std::make_tuple(
//         field("file", &CallSite::file), field("line", &CallSite::line),
//         field("context", &CallSite::context, Presence::omit_when_absent));
//   };
//
// From that one list come: to_value (a JSON value, keys sorted like every object), write_ordered
// (text in declaration order, as the job payload needs) and read_value / read_text (strict
// typed reading with the common readers' messages: "missing field `line`", "invalid type:
// string \"x\", expected i64", "duplicate field `line`" for a field given twice, ...).

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace ostrel::json {

enum class Presence {
  required,         // must be present when read; always written
  omit_when_absent, // std::optional: left out when empty, absent reads as empty
  null_when_absent, // std::optional: written as null when empty, absent reads as empty
  omit_when_empty,  // containers: left out when empty, absent reads as empty
};

template <class R, class M> struct Field {
  std::string_view name;
  M R::*member;
  Presence presence;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member,
                            Presence presence = Presence::required) {
  return {name, member, presence};
}

template <class R> struct RecordTraits; // specialised per record

/// A value type with its own JSON form, for types that are neither records nor the built-in
/// kinds: a specialisation provides `static Value to_value(const T&)` and
/// `static std::expected<T, std::string> read(const Value&)`.
template <class T> struct ValueCodec {};

template <class T>
concept HasCodec = requires(const T& t, const Value& v) {
  { ValueCodec<T>::to_value(t) } -> std::same_as<Value>;
  ValueCodec<T>::read(v);
};

template <class R>
concept Record = requires {
  RecordTraits<R>::fields;
  RecordTraits<R>::name;
};

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class T> struct is_map<std::map<std::string, T, std::less<>>> : std::true_type {};
template <class T> struct is_map<std::map<std::string, T>> : std::true_type {};

template <class T> bool is_empty_value(const T& v) {
  if constexpr (is_optional<T>::value) return !v.has_value();
  else if constexpr (is_vector<T>::value || is_map<T>::value) return v.empty();
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, Value>) return v.is_null() || (v.is_array() && v.empty()) ||
                                                       (v.is_object() && v.empty());
  else return false;
}

/// The common readers' description of what was found: "integer `5`", "string \"x\"", ...
std::string unexpected_text(const Value& v);

std::string type_error(const Value& found, std::string_view expected);

} // namespace detail

// ---- to_value ------------------------------------------------------------------------------

template <class T> Value to_value(const T& v);

template <Record R> Value record_to_value(const R& r) {
  Value out = Value::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = r.*(f.member);
              if ((f.presence == Presence::omit_when_absent ||
                   f.presence == Presence::omit_when_empty) &&
                  detail::is_empty_value(m))
                return;
              out[std::string(f.name)] = to_value(m);
            }(),
            ...);
      },
      RecordTraits<R>::fields);
  return out;
}

template <class T> Value to_value(const T& v) {
  if constexpr (HasCodec<T>) return ValueCodec<T>::to_value(v);
  else if constexpr (Record<T>) return record_to_value(v);
  else if constexpr (std::is_same_v<T, Value>) return v;
  else if constexpr (std::is_same_v<T, bool>) return Value(v);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return Value(static_cast<int64_t>(v));
  else if constexpr (std::is_integral_v<T>) return Value(static_cast<uint64_t>(v));
  else if constexpr (std::is_floating_point_v<T>) return Value(static_cast<double>(v));
  else if constexpr (std::is_same_v<T, std::string>) return Value(v);
  else if constexpr (detail::is_optional<T>::value) return v ? to_value(*v) : Value(nullptr);
  else if constexpr (detail::is_vector<T>::value) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(to_value(item));
    return out;
  } else if constexpr (detail::is_map<T>::value) {
    Value out = Value::object();
    for (const auto& [k, item] : v) out[k] = to_value(item);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// ---- write_ordered: declaration order ------------------------------------------------------

/// Writes `v` as compact text; records list their fields in declaration order. Fails only on
/// text that is not UTF-8.
template <class T> std::expected<void, std::string> write_ordered(const T& v, std::string& out);

template <Record R>
std::expected<void, std::string> write_record_ordered(const R& r, std::string& out) {
  out.push_back('{');
  bool first = true;
  std::expected<void, std::string> status;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!status) return;
              const auto& m = r.*(f.member);
              if ((f.presence == Presence::omit_when_absent ||
                   f.presence == Presence::omit_when_empty) &&
                  detail::is_empty_value(m))
                return;
              if (!first) out.push_back(',');
              first = false;
              write_string(f.name, out);
              out.push_back(':');
              status = write_ordered(m, out);
            }(),
            ...);
      },
      RecordTraits<R>::fields);
  if (!status) return status;
  out.push_back('}');
  return {};
}

template <class T> std::expected<void, std::string> write_ordered(const T& v, std::string& out) {
  if constexpr (Record<T>) return write_record_ordered(v, out);
  else if constexpr (detail::is_optional<T>::value) {
    if (!v) {
      out.append("null");
      return {};
    }
    return write_ordered(*v, out);
  } else if constexpr (detail::is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      if (auto r = write_ordered(item, out); !r) return r;
    }
    out.push_back(']');
    return {};
  } else {
    return write(to_value(v), out);
  }
}

// ---- reading -------------------------------------------------------------------------------

template <class T> std::expected<T, std::string> read_value(const Value& v);

template <Record R> std::expected<R, std::string> read_record(const Value& v) {
  constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
  const std::string expected_name = "struct " + std::string(RecordTraits<R>::name);
  R out{};
  std::string error;
  if (v.is_array()) {
    // The sequence form: fields by position.
    if (v.size() != kCount)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " +
                             expected_name + " with " + std::to_string(kCount) + " elements");
    size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!error.empty()) return;
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                auto item = read_value<M>(v[index++]);
                if (!item) error = std::move(item.error());
                else out.*(f.member) = std::move(*item);
              }(),
              ...);
        },
        RecordTraits<R>::fields);
    if (!error.empty()) return std::unexpected(std::move(error));
    return out;
  }
  if (!v.is_object()) return std::unexpected(detail::type_error(v, expected_name));
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!error.empty()) return;
              using M = std::remove_cvref_t<decltype(out.*(f.member))>;
              const Value* m = member(v, f.name);
              if (m == nullptr) {
                if (f.presence == Presence::required && !detail::is_optional<M>::value)
                  error = "missing field `" + std::string(f.name) + "`";
                return;
              }
              auto item = read_value<M>(*m);
              if (!item) error = std::move(item.error());
              else out.*(f.member) = std::move(*item);
            }(),
            ...);
      },
      RecordTraits<R>::fields);
  if (!error.empty()) return std::unexpected(std::move(error));
  return out;
}

template <class T> std::expected<T, std::string> read_value(const Value& v) {
  using std::unexpected;
  if constexpr (HasCodec<T>) return ValueCodec<T>::read(v);
  else if constexpr (Record<T>) return read_record<T>(v);
  else if constexpr (std::is_same_v<T, Value>) return v;
  else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return unexpected(detail::type_error(v, "a boolean"));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      return static_cast<T>(v.get<uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<T>(v.get<int64_t>());
    if (v.is_number_unsigned())
      return unexpected("invalid value: integer `" + std::to_string(v.get<uint64_t>()) +
                        "`, expected i64");
    return unexpected(detail::type_error(v, "i64"));
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) return static_cast<T>(v.get<uint64_t>());
    if (v.is_number_integer())
      return unexpected("invalid value: integer `" + std::to_string(v.get<int64_t>()) +
                        "`, expected u64");
    return unexpected(detail::type_error(v, "u64"));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_number_float()) return static_cast<T>(v.get<double>());
    if (v.is_number_unsigned()) return static_cast<T>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<T>(v.get<int64_t>());
    return unexpected(detail::type_error(v, "f64"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return unexpected(detail::type_error(v, "a string"));
    return v.get<std::string>();
  } else if constexpr (detail::is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto inner = read_value<typename T::value_type>(v);
    if (!inner) return unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) return unexpected(detail::type_error(v, "a sequence"));
    T out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = read_value<typename T::value_type>(item);
      if (!r) return unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (detail::is_map<T>::value) {
    if (!v.is_object()) return unexpected(detail::type_error(v, "a map"));
    T out;
    for (const auto& [k, item] : v.items()) {
      auto r = read_value<typename T::mapped_type>(item);
      if (!r) return unexpected(std::move(r.error()));
      out.emplace(k, std::move(*r));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

namespace detail {

/// Whether `key` may not repeat in the object reached by `path` inside a value read as T: only a
/// record's own fields are checked. Members that are not fields are ignored, repeated or not,
/// and inside free JSON values and maps the last of a repeated key wins.
template <class T> bool repeat_is_error(std::span<const PathStep> path, std::string_view key) {
  if constexpr (Record<T>) {
    bool error = false;
    size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
                if (path.empty()) error = error || f.name == key;
                else if (path[0].is_index ? path[0].index == index : path[0].key == f.name)
                  error = repeat_is_error<M>(path.subspan(1), key);
                ++index;
              }(),
              ...);
        },
        RecordTraits<T>::fields);
    return error;
  } else if constexpr (is_optional<T>::value) {
    return repeat_is_error<typename T::value_type>(path, key);
  } else if constexpr (is_vector<T>::value) {
    return !path.empty() && repeat_is_error<typename T::value_type>(path.subspan(1), key);
  } else if constexpr (is_map<T>::value) {
    return !path.empty() && repeat_is_error<typename T::mapped_type>(path.subspan(1), key);
  } else {
    return false;
  }
}

} // namespace detail

/// Reads a record (or any readable type) from JSON text. Text errors keep the reader's
/// position; typed errors get the position of the end of the document.
template <class T> std::expected<T, std::string> read_text(std::string_view text) {
  auto v = parse_checked(text, &detail::repeat_is_error<T>);
  if (!v) return std::unexpected(std::move(v.error()));
  auto r = read_value<T>(*v);
  if (!r) return std::unexpected(r.error() + end_position_suffix(text));
  return r;
}

} // namespace ostrel::json
