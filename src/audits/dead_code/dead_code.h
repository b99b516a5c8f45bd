#pragma once
// The dead-code audit of one file: unreachable statements, unused variables and imports,
// unused private methods and unused parameters, found syntactically in the file's tree.

#include "audits/dead_code/issue.h"
#include "common/error.h"
#include "context/call_context.h"
#include "json/value.h"

#include <string>

namespace ostrel::audits {

/// All findings of a parsed module: unreachable code, then unused variables and imports scope
/// by scope as each scope closes (the module last), then unused methods, then unused parameters.
DeadCodeIssues dead_code_issues(const json::Value& module);

/// The document {"issues": [...], "status": "success"} for the file. Fails with
/// "Failed to read file: " + the read error, or "Failed to parse AST: " + the bridge's error.
Result<json::Value> analyze_dead_code(CallContext& ctx, const std::string& file_path);

} // namespace ostrel::audits
