/*
 * Writes the job payload's JSON text member by member, in a fixed order, straight into one string.
 * OrderedObject appends each key and value as it is added and keeps the first writer error, so
 * callers check once at the end. write_payload_head writes the members that come from the file
 * alone. write_payload then either appends that text and continues the same object, or writes
 * those members itself. It goes on with the rest and records where the head and a tree text
 * written ahead lie, so their already deflated runs can be joined in at submission. file_skeleton
 * trims the context document's outline to capped lists.
 */
#include "pipeline/payload.h"

#include "analyzers/analysis_id.h"
#include "ast/lines.h"
#include "common/file_text.h"
#include "json/writer.h"

#include <array>
#include <optional>
#include <type_traits>

namespace ostrel::pipeline {
namespace {

using analyzers::analysis_name;
using analyzers::AnalysisId;

// Elements past these caps are dropped without any marker, e.g. the 21st class of an outline never
// appears in the skeleton.
constexpr size_t kSkeletonClasses = 20;
constexpr size_t kSkeletonMethods = 20;
constexpr size_t kSkeletonFunctions = 40;

constexpr std::array<std::string_view, 5> kClassKeys = {"name", "line", "end_line", "bases",
                                                        "decorators"};
constexpr std::array<std::string_view, 5> kFunctionKeys = {"name", "line", "end_line", "is_async",
                                                           "decorators"};

/// The listed members of an outline element; a missing one is copied as null.
template <size_t N>
json::Value pick(const json::Value& element, const std::array<std::string_view, N>& keys) {
  json::Value out = json::Value::object();
  for (const auto key : keys) {
    const json::Value* m = json::member(element, key);
    out[std::string(key)] = m != nullptr ? *m : json::Value(nullptr);
  }
  return out;
}

/// The first `limit` elements of an array member (none when it is missing or not an array).
template <class Convert>
json::Value first_elements(const json::Value& v, std::string_view key, size_t limit,
                           Convert&& convert) {
  json::Value out = json::Value::array();
  const json::Array* items = json::array_member(v, key);
  // A missing or non-array member still yields an empty array, so a skeleton always has both
  // "classes" and "functions".
  if (items == nullptr) return out;
  for (size_t i = 0; i < items->size() && i < limit; ++i) out.push_back(convert((*items)[i]));
  return out;
}

json::Value skeleton_function(const json::Value& fn) { return pick(fn, kFunctionKeys); }

json::Value skeleton_class(const json::Value& cls) {
  json::Value out = pick(cls, kClassKeys);
  out["methods"] = first_elements(cls, "methods", kSkeletonMethods, skeleton_function);
  return out;
}

/// Writes members in the order they are added; the first failure sticks.
class OrderedObject {
public:
  explicit OrderedObject(std::string& out) : out_(out) { out_.push_back('{'); }
  /// Goes on after members already in `out` (an opened object holding at least one member).
  struct Continue {};
  // The next member is preceded by a comma; the text in `out` must still be open, without its
  // closing brace, which write_payload_head leaves that way.
  OrderedObject(std::string& out, Continue) : out_(out), first_(false) {}

  void text(std::string_view key, std::string_view value) {
    // Bytes that are not UTF-8 (a file name's) are written as \udcXX escapes.
    if (begin(key)) json::write_string(value, out_);
  }

  void raw(std::string_view key, std::string_view compact_text) {
    if (begin(key)) out_.append(compact_text);
  }

  size_t size() const { return out_.size(); }

  /// A JSON value as it is (its objects sorted), or a record in declaration order.
  template <class T> void value(std::string_view key, const T& v) {
    if (!begin(key)) return;
    std::expected<void, std::string> written;
    // Anything other than a json::Value, such as a record, bool or number, goes through the
    // declaration-order writer.
    if constexpr (std::is_same_v<T, json::Value>) written = json::write(v, out_); // no copy
    else written = json::write_ordered(v, out_);
    if (!written) error_ = written.error();
  }

  /// A borrowed value; null when there is none.
  void value_at(std::string_view key, const json::Value* v) {
    // A null pointer writes the literal null, so the key is still present.
    if (v != nullptr) value(key, *v);
    else raw(key, "null");
  }

  Result<void> check() const {
    if (!error_.empty()) return fail(Error::value("Failed to serialize payload: " + error_));
    return {};
  }

  Result<void> close() {
    // A failed object is never closed; the caller gets the first error instead of partial text.
    if (auto checked = check(); !checked) return checked;
    out_.push_back('}');
    return {};
  }

private:
  bool begin(std::string_view key) {
    // Once an error is recorded, every later member is skipped entirely, key included.
    if (!error_.empty()) return false;
    if (!first_) out_.push_back(',');
    first_ = false;
    json::write_string(key, out_);
    out_.push_back(':');
    return true;
  }

  std::string& out_;
  std::string error_;
  bool first_ = true;
};

void head_members(OrderedObject& o, const JobPayload& p) {
  o.text("method_name", p.method_name);
  o.value("class_name", p.class_name);
  o.text("file_path", p.file_path);
  o.text("source_code", p.source_code);
  // The whole file text goes out under two keys, so it is escaped and written twice here.
  o.text("full_source_code", p.source_code);
  o.text("full_source_with_lines", p.full_source_with_lines);
}

} // namespace

std::string number_lines(std::string_view text, uint64_t first) {
  std::string out;
  // The extra eighth leaves room for the "N: " prefixes.
  out.reserve(text.size() + text.size() / 8);
  uint64_t number = first;
  for (const auto line : ast::split_lines(text)) {
    // A separator goes before every line but the first, e.g. "a\nb" with first 5 gives "5: a\n6:
    // b".
    if (number != first) out.push_back('\n');
    out.append(std::to_string(number++)).append(": ").append(line);
  }
  return out;
}

std::optional<json::Value> file_skeleton(const json::Value* context_document) {
  if (context_document == nullptr) return std::nullopt;
  const auto* outline = json::member(*context_document, analysis_name(AnalysisId::file_outline));
  // A context document without an outline object gives no skeleton rather than an empty one.
  if (outline == nullptr || !outline->is_object()) return std::nullopt;
  json::Value skeleton = json::Value::object();
  skeleton["classes"] = first_elements(*outline, "classes", kSkeletonClasses, skeleton_class);
  skeleton["functions"] =
      first_elements(*outline, "functions", kSkeletonFunctions, skeleton_function);
  return skeleton;
}

Result<std::string> write_payload_head(const JobPayload& p) {
  std::string out;
  out.reserve(p.source_code.size() * 3 + p.full_source_with_lines.size() + 256);
  OrderedObject o(out);
  head_members(o, p);
  // It checks but does not close, so the head stays open for write_payload to continue.
  if (auto checked = o.check(); !checked) return fail(checked.error());
  return out;
}

Result<std::string> write_payload(const JobPayload& p, PayloadLayout* layout) {
  std::string out;
  // The file text appears three times and the tree is usually several times the file.
  out.reserve(p.source_code.size() * 8 + 4096);
  std::optional<OrderedObject> opened;
  if (!p.head_text.empty()) {
    out.append(p.head_text);
    opened.emplace(out, OrderedObject::Continue{});
  } else {
    opened.emplace(out);
    head_members(*opened, p);
  }
  OrderedObject& o = *opened;
  // The head starts the output at offset 0, so its size is simply its length.
  PayloadLayout placed{p.head_text.size(), 0, 0};
  if (p.file_skeleton) o.value("file_skeleton", *p.file_skeleton);
  o.text("method_source_code", p.method_source_code);
  o.value("method_start_line", p.method_start_line);
  o.text("method_source_with_lines", p.method_source_with_lines);
  if (!p.ast_text.empty()) {
    o.raw("ast", p.ast_text);
    // Its offset is the length after appending minus its own, e.g. 1000 bytes with a 600-byte tree
    // gives 400.
    placed.ast_begin = o.size() - p.ast_text.size();
    placed.ast_size = p.ast_text.size();
  } else {
    o.value_at("ast", p.ast);
  }
  o.value("test_examples", p.test_examples);
  if (p.fastapi_routes) o.value("fastapi_routes", *p.fastapi_routes);
  o.text("test_type", p.test_type);
  o.value("audit_mode", p.audit_mode);
  o.raw("trace_v2", p.trace_v2);
  // Left out altogether when null, unlike machine_info, which is written as null.
  if (p.additional_context != nullptr) o.value("additional_context", *p.additional_context);
  o.value_at("machine_info", p.machine_info);
  o.value("metadata", p.metadata);
  o.value("config", p.config);
  if (auto closed = o.close(); !closed) return fail(closed.error());
  // The layout is filled only on success; on failure the caller's value is left untouched.
  if (layout != nullptr) *layout = placed;
  return out;
}

} // namespace ostrel::pipeline
