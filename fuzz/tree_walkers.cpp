// Every analyzer and audit that walks a syntax tree, fed trees of any shape. The input is a
// source text, a NUL byte, then the JSON tree the parser hands out for it (seeds are real trees
// dumped by the bridge, so mutations stay close to what readers meet, while wrong kinds,
// missing members and impossible positions come up too). The target method is the first
// function the tree defines, inside its class when it has one.
//
// Nothing is checked but that every walker finishes without a fault: any shape is legal input.

#include "analysis/analysis_result.h"
#include "analyzers/analyzer.h"
#include "analyzers/file_outline.h"
#include "audits/clones/clones.h"
#include "audits/dead_code/dead_code.h"
#include "context/call_context.h"
#include "json/reader.h"
#include "trace/symbolic_trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace ostrel;

/// A project directory holding the one file of each run.
const std::string& project_root() {
  static const std::string root = [] {
    char pattern[] = "/tmp/ostrel-fuzz-tree-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return root;
}

/// The first function definition of the tree (depth first) and the class around it.
bool find_target(const json::Value& node, const json::Value* around, analyzers::Target& target) {
  if (node.is_array()) {
    for (const auto& child : node)
      if (find_target(child, around, target)) return true;
    return false;
  }
  if (!node.is_object()) return false;
  const auto kind = json::text_member(node, "_type");
  const auto name = json::text_member(node, "name");
  if (kind && name && (*kind == "FunctionDef" || *kind == "AsyncFunctionDef")) {
    target.method_name = std::string(*name);
    if (around != nullptr)
      if (const auto class_name = json::text_member(*around, "name"))
        target.class_name = std::string(*class_name);
    return true;
  }
  const json::Value* next = kind && *kind == "ClassDef" ? &node : around;
  for (const auto& [key, child] : node.items())
    if (find_target(child, next, target)) return true;
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view source = input.substr(0, nul);
  auto tree = json::parse(input.substr(nul + 1));
  if (!tree) return 0;

  const std::string path = project_root() + "/target.py";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(source.data(), static_cast<std::streamsize>(source.size()));
  }

  (void)analyzers::outline_of_tree(*tree, source);
  (void)audits::dead_code_issues(*tree);

  const json::Value shared = std::move(*tree);
  CallContext ctx(project_root(), [&](std::string_view) -> Result<json::Value> { return shared; });
  (void)audits::analyze_dead_code(ctx, path);
  (void)audits::find_clones(ctx, path, "all");

  analyzers::Target target{project_root(), path, "run", std::nullopt};
  find_target(shared, nullptr, target);
  for (size_t i = 0; i < analyzers::kAnalysisCount; ++i)
    (void)analysis::analysis_result(ctx, analyzers::analysis_at(i), target);
  (void)trace::symbolic_trace(ctx, target);
  return 0;
}
