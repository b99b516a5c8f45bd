#pragma once
// The caller's settings of generate_test and run_audit, read from their config_json text. Only
// the twelve members below are read; others are ignored. A JSON null counts as absent.

#include "common/error.h"
#include "json/record.h"
#include "json/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

struct Config {
  std::string api_key; // bearer key of submission, polling and streaming
  std::string api_url; // base URL of the backend
  std::optional<std::string> framework;
  std::optional<std::string> test_framework;
  std::optional<std::string> mock_library;
  std::optional<std::string> worker;
  std::optional<std::string> mailer;
  std::optional<std::string> orm;
  std::optional<std::string> fastapi_app_path;
  std::optional<std::string> test_directory;
  std::optional<json::Value> additional_context; // a ready context document
  std::optional<json::Value> machine_info;       // replaces the computed machine information
};

/// Reads the configuration (an object, or the twelve values as an array in declaration order).
/// Failure: ValueError "Invalid config JSON: " + the reader's message.
Result<Config> read_config(std::string_view config_json);

/// Where test examples are looked for: "test_directory", else "tests".
std::string test_directory(const Config& config);

/// Route loading is asked for: "framework" is "fastapi" (compared before any default applies, so
/// an absent framework never asks) and "fastapi_app_path" is given.
bool wants_routes(const Config& config);

/// The payload's "config" member: the six settings copied into the job, defaults applied.
struct ConfigSummary {
  std::string framework;
  std::string test_framework;
  std::string mock_library;
  std::string worker;
  std::string mailer;
  std::string orm;
};

ConfigSummary config_summary(const Config& config);

} // namespace ostrel::pipeline

template <> struct ostrel::json::RecordTraits<ostrel::pipeline::Config> {
  using R = ostrel::pipeline::Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::make_tuple(
      field("api_key", &R::api_key), field("api_url", &R::api_url),
      field("framework", &R::framework, Presence::omit_when_absent),
      field("test_framework", &R::test_framework, Presence::omit_when_absent),
      field("mock_library", &R::mock_library, Presence::omit_when_absent),
      field("worker", &R::worker, Presence::omit_when_absent),
      field("mailer", &R::mailer, Presence::omit_when_absent),
      field("orm", &R::orm, Presence::omit_when_absent),
      field("fastapi_app_path", &R::fastapi_app_path, Presence::omit_when_absent),
      field("test_directory", &R::test_directory, Presence::omit_when_absent),
      field("additional_context", &R::additional_context, Presence::omit_when_absent),
      field("machine_info", &R::machine_info, Presence::omit_when_absent));
};

template <> struct ostrel::json::RecordTraits<ostrel::pipeline::ConfigSummary> {
  using R = ostrel::pipeline::ConfigSummary;
  static constexpr std::string_view name = "ConfigSummary";
  // The payload lists them in this order.
  static constexpr auto fields = std::make_tuple(
      field("framework", &R::framework), field("test_framework", &R::test_framework),
      field("mock_library", &R::mock_library), field("worker", &R::worker),
      field("mailer", &R::mailer), field("orm", &R::orm));
};
