#pragma once
// Existing test files that a generated test should imitate: those that mention the method, then
// its class, then those placed where the target's path suggests, then one or two per test
// subdirectory, then the newest, and last the examples named in the configuration.

#include "common/error.h"
#include "json/record.h"
#include "json/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pipeline {

struct TestExample {
  std::string name;    // the file's name, or "unknown"
  std::string path;    // relative to the project root when under it, else as found
  std::string content; // the whole file
};

/// Test files bigger than this are never considered; contents this long are never used.
inline constexpr uint64_t kMaxTestFileBytes = 512000;

/// The options of the search: a JSON object that may hold "test_directory" (text) and
/// "test_examples" (objects with text "name" and "path"). Text that does not parse reads as an
/// empty object.
json::Value read_example_options(std::string_view config_json);

/// The examples in order of relevance. Fails only with "No test directory found" (a ValueError
/// at the boundary).
Result<std::vector<TestExample>> find_test_examples(const json::Value& options,
                                                    std::string_view project_root,
                                                    std::string_view file_path,
                                                    std::string_view method_name,
                                                    const std::optional<std::string>& class_name);

} // namespace ostrel::pipeline

template <> struct ostrel::json::RecordTraits<ostrel::pipeline::TestExample> {
  using R = ostrel::pipeline::TestExample;
  static constexpr std::string_view name = "TestExample";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("path", &R::path),
                                                 field("content", &R::content));
};
