/*
 * Reads the caller's configuration text and answers the pipeline's questions about it, applying
 * each default here rather than in the record.
 */
#include "pipeline/config.h"

namespace ostrel::pipeline {

Result<Config> read_config(std::string_view config_json) {
  auto config = json::read_text<Config>(config_json);
  if (!config) return fail(Error::value("Invalid config JSON: " + config.error()));
  return std::move(*config);
}

std::string test_directory(const Config& config) {
  return config.test_directory.value_or("tests");
}

bool wants_routes(const Config& config) {
  // The comparison is exact and case-sensitive; an absent framework compares unequal.
  return config.framework == "fastapi" && config.fastapi_app_path.has_value();
}

ConfigSummary config_summary(const Config& config) {
  return {config.framework.value_or("generic"), config.test_framework.value_or("pytest"),
          config.mock_library.value_or("pytest-mock"), config.worker.value_or("none"),
          config.mailer.value_or("none"), config.orm.value_or("none")};
}

} // namespace ostrel::pipeline
