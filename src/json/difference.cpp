/*
 * Finds the first place where two JSON values differ and describes it. The recursive walk shares
 * one path string, appending "/index" or "/key" before each child and cutting it back afterwards.
 * The first mismatch returns at once and carries the path as it stands then. Values of different
 * kinds never match, so an unsigned 1, a signed 1 and 1.0 all differ.
 */
#include "json/difference.h"

#include <bit>
#include <cmath>

namespace ostrel::json {
namespace {

// The kind, an "(unsigned)" marker for unsigned numbers, then the compact text; text over 80 bytes
// is cut to 77 plus "...", so a 100-byte dump shows as 80.
std::string shown(const Value& v) {
  std::string text = v.dump(-1, ' ', true, Value::error_handler_t::replace);
  if (text.size() > 80) {
    text.resize(77);
    text.append("...");
  }
  std::string out(v.type_name());
  out.append(v.is_number_unsigned() ? " (unsigned) " : " ").append(text);
  return out;
}

std::optional<std::string> differ(const Value& a, const Value& b, std::string& path) {
  // An empty path means the root, shown as "/".
  const auto mismatch = [&](const std::string& what) {
    return std::optional<std::string>((path.empty() ? "/" : path) + ": " + what);
  };
  if (a.type() != b.type()) return mismatch(shown(a) + " vs " + shown(b));
  switch (a.type()) {
  case Value::value_t::number_float: {
    const double x = a.get<double>(), y = b.get<double>();
    // Bitwise equality tells 0.0 from -0.0; any two NaNs count as the same, whatever their bits.
    if ((std::isnan(x) && std::isnan(y)) ||
        std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y))
      return std::nullopt;
    return mismatch(shown(a) + " vs " + shown(b));
  }
  case Value::value_t::array: {
    const auto& x = *a.get_ptr<const Array*>();
    const auto& y = *b.get_ptr<const Array*>();
    if (x.size() != y.size())
      return mismatch(std::to_string(x.size()) + " vs " + std::to_string(y.size()) + " elements");
    for (size_t i = 0; i < x.size(); ++i) {
      // Restoring the length after each equal element keeps siblings from stacking onto each
      // other's path.
      const size_t mark = path.size();
      path.append(1, '/').append(std::to_string(i));
      if (auto found = differ(x[i], y[i], path)) return found;
      path.resize(mark);
    }
    return std::nullopt;
  }
  case Value::value_t::object: {
    const auto& x = *a.get_ptr<const Object*>();
    const auto& y = *b.get_ptr<const Object*>();
    // Both iterators advance together, so the first unequal key pair decides; with {a,c} against
    // {b,c}, "a" < "b", so "a" is reported as only in the first.
    for (auto i = x.begin(), j = y.begin(); i != x.end() || j != y.end(); ++i, ++j) {
      if (i == x.end()) return mismatch("member \"" + j->first + "\" only in the second");
      if (j == y.end() || i->first != j->first) {
        const bool first_only = j == y.end() || i->first < j->first;
        return mismatch("member \"" + (first_only ? i->first : j->first) + "\" only in the " +
                        (first_only ? "first" : "second"));
      }
      const size_t mark = path.size();
      path.append(1, '/').append(i->first);
      if (auto found = differ(i->second, j->second, path)) return found;
      path.resize(mark);
    }
    return std::nullopt;
  }
  default:
    // Null, booleans, integers and strings compare by value here.
    if (a == b) return std::nullopt;
    return mismatch(shown(a) + " vs " + shown(b));
  }
}

} // namespace

std::optional<std::string> first_difference(const Value& a, const Value& b) {
  std::string path;
  return differ(a, b, path);
}

} // namespace ostrel::json
