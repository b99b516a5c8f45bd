#pragma once
// The JSON value of the whole system. Objects are std::map: iterating an object, and writing it,
// always lists its keys in ascending byte order. Signed, unsigned and floating numbers stay apart.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::json {

using Value = nlohmann::json;
using Object = Value::object_t;
using Array = Value::array_t;

/// Member of an object; nullptr when `v` is not an object or has no such key.
inline const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto& obj = *v.get_ptr<const Object*>();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

/// Text of a string member, or nullopt.
inline std::optional<std::string_view> text_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::string_view(*m->get_ptr<const Value::string_t*>());
}

/// Signed reading of an integer member: a JSON integer that fits int64.
inline std::optional<int64_t> int_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  return std::nullopt;
}

/// Unsigned reading of an integer member: a non-negative JSON integer.
inline std::optional<uint64_t> uint_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer()) {
    const auto i = m->get<int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

/// Array member, or nullptr.
inline const Array* array_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr || !m->is_array()) return nullptr;
  return m->get_ptr<const Array*>();
}

} // namespace ostrel::json
