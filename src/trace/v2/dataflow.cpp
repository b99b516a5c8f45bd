#include "trace/v2/dataflow.h"

#include "analyzers/call_sites.h"
#include "ast/lines.h"
#include "trace/v2/arg_text.h"
#include "trace/v2/text_scan.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ostrel::trace {
namespace {

const TraceV2Param* param_named(const std::vector<TraceV2Param>& params, std::string_view name) {
  for (const auto& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

const TraceV2Param* param_at(const std::vector<TraceV2Param>& params, uint64_t position) {
  for (const auto& p : params)
    if (p.position == position) return &p;
  return nullptr;
}

/// Binds the arguments of one call, in order, to the parameters; appends the flows and notes
/// an argument that binds to no known parameter.
class Binder {
public:
  Binder(const std::vector<TraceV2Param>& params, bool shift, std::string file, uint64_t line,
         CrossBoundaryFlows& out)
      : params_(params), next_position_(shift ? 1 : 0), file_(std::move(file)), line_(line),
        out_(out) {}

  void positional(std::string_view expr) {
    // After `*items` the position of every further argument is unknown.
    const TraceV2Param* p = positions_lost_ ? nullptr : param_at(params_, next_position_);
    ++next_position_;
    if (p == nullptr) {
      out_.ambiguous_mapping = true;
      return;
    }
    flow(p->name, expr, arg_kind(false, expr));
  }

  void keyword(std::string_view name, std::string_view expr) {
    const TraceV2Param* p = param_named(params_, name);
    if (p == nullptr) {
      out_.ambiguous_mapping = true;
      return;
    }
    flow(p->name, expr, arg_kind(true, expr));
  }

  void unpacked(std::string_view expr, std::string_view kind) {
    if (kind == "args_unpack") positions_lost_ = true;
    out_.ambiguous_mapping = true;
    flow("unknown", expr, std::string(kind));
  }

private:
  void flow(std::string param, std::string_view expr, std::string kind) {
    out_.flows.arg_flows.push_back(
        {file_, line_, std::move(param), std::string(expr), std::move(kind)});
  }

  const std::vector<TraceV2Param>& params_;
  uint64_t next_position_;
  bool positions_lost_ = false;
  std::string file_;
  uint64_t line_;
  CrossBoundaryFlows& out_;
};

/// Where the call of the method starts in a line: the method's name as a whole word followed
/// by "(" (spaces allowed between); npos when the line shows no such call.
size_t call_position(std::string_view content, std::string_view method, size_t& open) {
  for (size_t at = content.find(method); at != content.npos; at = content.find(method, at + 1)) {
    const size_t end = at + method.size();
    if (at > 0 && is_identifier_byte(content[at - 1])) continue;
    if (end < content.size() && is_identifier_byte(content[end])) continue;
    size_t k = end;
    while (k < content.size() && (content[k] == ' ' || content[k] == '\t')) ++k;
    if (k < content.size() && content[k] == '(') {
      open = k;
      return at;
    }
  }
  return content.npos;
}

bool written_through_attribute(std::string_view content, size_t at) {
  while (at > 0 && (content[at - 1] == ' ' || content[at - 1] == '\t')) --at;
  return at > 0 && content[at - 1] == '.';
}

/// `name = ...` at the start of the line (not `name == ...`): the name receiving the result.
std::optional<std::string> assigned_name(std::string_view content) {
  const size_t eq = content.find('=');
  if (eq == content.npos || (eq + 1 < content.size() && content[eq + 1] == '=')) return {};
  const auto name = ast::trim(content.substr(0, eq));
  if (!is_plain_identifier(name)) return {};
  return std::string(name);
}

/// Where the call of the target starts in a line and whether its form binds the receiver: for
/// a constructor `C(...)` (bound) or `C.__init__(obj, ...)` (not); else the method's name,
/// bound when written through an attribute.
size_t target_call_position(std::string_view content, const std::string& method_name,
                            const std::optional<std::string>& constructed, size_t& open,
                            bool& bound) {
  if (constructed) {
    size_t at = call_position(content, *constructed, open);
    if (at != content.npos) {
      bound = true;
      return at;
    }
    at = call_position(content, method_name, open);
    bound = false;
    return at;
  }
  const size_t at = call_position(content, method_name, open);
  bound = at != content.npos && written_through_attribute(content, at);
  return at;
}

void text_fallback(const TraceV2Caller& caller, const std::vector<TraceV2Param>& params,
                   bool shift, const std::string& method_name,
                   const std::optional<std::string>& constructed, CrossBoundaryFlows& out) {
  const std::string_view content = caller.content;
  const size_t before = out.flows.arg_flows.size() + out.flows.return_flows.size();
  size_t open = 0;
  bool bound = false;
  const size_t at = target_call_position(content, method_name, constructed, open, bound);
  if (at != content.npos) {
    if (const auto inner = parenthesised_text(content, open)) {
      Binder binder(params, shift && bound, caller.file, caller.line, out);
      for (const auto piece : split_top_level(*inner)) {
        if (piece.starts_with("**")) {
          binder.unpacked(ast::trim(piece.substr(2)), "kwargs_unpack");
        } else if (piece.starts_with("*")) {
          binder.unpacked(ast::trim(piece.substr(1)), "args_unpack");
        } else if (const auto kw = split_keyword(piece); kw && is_plain_identifier(kw->first)) {
          binder.keyword(kw->first, kw->second);
        } else {
          binder.positional(piece);
        }
      }
    }
  }
  if (auto name = assigned_name(content))
    out.flows.return_flows.push_back({caller.file, caller.line, std::move(*name), method_name});
  if (out.flows.arg_flows.size() + out.flows.return_flows.size() > before)
    out.text_fallback_used = true;
}

/// A caller's line is confirmed by an invocation of its file that starts on it, or up to two
/// lines before it: a call written over several lines starts where its callee expression does,
/// and that invocation was kept because of this very call-site line.
bool confirmed_by_invocation(const TraceV2Caller& caller,
                             const std::vector<TargetInvocation>& invocations) {
  constexpr uint64_t kSpan = 2;
  return std::any_of(invocations.begin(), invocations.end(), [&](const TargetInvocation& t) {
    const auto& inv = t.invocation;
    return inv.caller_file == caller.file && inv.caller_line <= caller.line &&
           caller.line - inv.caller_line <= kSpan;
  });
}

} // namespace

std::string arg_kind(bool keyword, std::string_view expr) {
  const char* literal = keyword ? "keyword_literal" : "positional_literal";
  const char* variable = keyword ? "keyword_var" : "positional_var";
  return is_literal_expr(expr) ? literal : variable;
}

bool skips_receiver_parameter(const std::vector<TraceV2Param>& params) {
  return !params.empty() && param_at(params, 0) == nullptr;
}

CrossBoundaryFlows build_cross_boundary_dataflow(const std::vector<TargetInvocation>& invocations,
                                                 const std::vector<TraceV2Caller>& callers,
                                                 const std::vector<TraceV2Param>& params,
                                                 const std::string& method_name,
                                                 const std::optional<std::string>& class_name) {
  CrossBoundaryFlows out;
  const auto constructed = analyzers::constructed_class(method_name, class_name);
  const bool shift = skips_receiver_parameter(params);
  for (const auto& found : invocations) {
    const auto& inv = found.invocation;
    Binder binder(params, shift && found.through_attribute, inv.caller_file, inv.caller_line,
                  out);
    for (const auto& b : inv.arg_bindings) {
      if (b.kind == "keyword" && b.name) binder.keyword(*b.name, b.expr);
      else if (b.kind == "kwargs_unpack" || b.kind == "args_unpack")
        binder.unpacked(b.expr, b.kind);
      else binder.positional(b.expr);
    }
    if (inv.assignment_target && is_plain_identifier(*inv.assignment_target)) {
      out.flows.return_flows.push_back(
          {inv.caller_file, inv.caller_line, *inv.assignment_target, method_name});
    }
  }
  for (const auto& caller : callers) {
    if (confirmed_by_invocation(caller, invocations)) continue;
    text_fallback(caller, params, shift, method_name, constructed, out);
  }
  return out;
}

} // namespace ostrel::trace
