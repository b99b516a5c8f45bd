#pragma once
// The job payload: one JSON document with twenty members in a fixed order, written straight to
// text. Values that are JSON documents of their own (the tree, the context, the skeleton...)
// keep the sorted key order of every JSON object inside them.

#include "common/error.h"
#include "json/record.h"
#include "json/value.h"
#include "pipeline/config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

inline constexpr std::string_view kOstrelVersion = "0.4.8";

struct PayloadMetadata {
  std::string ostrel_version{kOstrelVersion};
  std::string python_version; // "3.12"
};

/// What the payload carries. Large members are borrowed: the payload is written while the call
/// that gathered them still holds them.
struct JobPayload {
  std::string_view method_name;
  std::optional<std::string> class_name;
  std::string_view file_path;
  std::string_view source_code;            // members 4 and 5: the whole file
  std::string full_source_with_lines;
  std::string_view head_text;              // write_payload_head's text when written ahead, else empty
  std::optional<json::Value> file_skeleton;
  std::string_view method_source_code;
  uint64_t method_start_line = 1;
  std::string method_source_with_lines;
  const json::Value* ast = nullptr;        // the file's tree (required)
  std::string_view ast_text;               // its compact text when written ahead, else empty
  json::Value test_examples = json::Value::array();
  std::optional<json::Value> fastapi_routes;
  std::string_view test_type;
  bool audit_mode = false;
  std::string trace_v2;                    // compact text, members in declaration order
  const json::Value* additional_context = nullptr; // null: left out
  const json::Value* machine_info = nullptr;        // required
  PayloadMetadata metadata;
  ConfigSummary config;
};

/// Numbers each line of `text` (line-splitting convention: line feeds, a carriage return before
/// one dropped, no empty last line): "N: line", N counting up from `first`, joined by line feeds.
std::string number_lines(std::string_view text, uint64_t first);

/// The file skeleton from a context document's "file_outline": at most 20 classes of at most 20
/// methods each, and at most 40 functions, with their positions and decorators only. None when
/// there is no outline object.
std::optional<json::Value> file_skeleton(const json::Value* context_document);

/// Where the texts written ahead lie in the payload's text: the head at its start, the tree.
struct PayloadLayout {
  size_t head_size = 0;
  size_t ast_begin = 0;
  size_t ast_size = 0;
};

/// The opening of the payload's text: "{" and the members that come from the file alone
/// (method_name to full_source_with_lines), so that it can be written ahead of the rest. Fails
/// as write_payload does.
Result<std::string> write_payload_head(const JobPayload& payload);

/// The payload's compact text, members in order. Failure: ValueError "Failed to serialize
/// payload: " + the writer's message. `layout`, when given, gets where the texts written ahead
/// (`head_text`, `ast_text`) were placed.
Result<std::string> write_payload(const JobPayload& payload, PayloadLayout* layout = nullptr);

} // namespace ostrel::pipeline

template <> struct ostrel::json::RecordTraits<ostrel::pipeline::PayloadMetadata> {
  using R = ostrel::pipeline::PayloadMetadata;
  static constexpr std::string_view name = "PayloadMetadata";
  static constexpr auto fields = std::make_tuple(field("ostrel_version", &R::ostrel_version),
                                                 field("python_version", &R::python_version));
};
