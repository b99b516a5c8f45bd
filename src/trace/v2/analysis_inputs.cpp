/*
 * Reads the memoised analysis results back as typed records for the trace. gather_inputs asks
 * analyzer_result for each analysis in a fixed order through one local lambda. On failure that
 * lambda appends a labelled error and hands back a shared null value. The small readers map each
 * JSON record field by field, and a missing or wrongly typed member becomes empty text, 0, nullopt
 * or an empty list. read_list applies one of these readers over an array result, so a null or
 * non-array result yields no records.
 */
#include "trace/v2/analysis_inputs.h"

#include <functional>
#include <string_view>

namespace ostrel::trace {
namespace {

using json::Value;

// A missing member and a non-text one both read as "", so callers cannot tell either from real
// empty text.
std::string text_of(const Value& record, std::string_view key) {
  const auto text = json::text_member(record, key);
  return text ? std::string(*text) : std::string();
}

// Unlike text_of, this keeps missing or non-text apart from "" by returning nullopt, for the
// record fields that are optional.
std::optional<std::string> optional_text(const Value& record, std::string_view key) {
  const auto text = json::text_member(record, key);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Not only for lines: read_param reads "position" with it too, and a missing or unreadable member
// gives 0.
uint64_t line_of(const Value& record, std::string_view key) {
  return json::uint_member(record, key).value_or(0);
}

// Non-text elements are dropped, so ["a", 1, "b"] reads as {"a", "b"}; a missing or non-array
// member gives an empty list.
std::vector<std::string> texts_of(const Value& record, std::string_view key) {
  std::vector<std::string> out;
  if (const auto* items = json::array_member(record, key))
    for (const auto& item : *items)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

/// Each element of an array result read by `read`; anything but an array gives nothing.
template <class R, class Read> std::vector<R> read_list(const Value& result, Read read) {
  std::vector<R> out;
  if (!result.is_array()) return out;
  // Each element gives exactly one record whatever its shape, so even a non-object element yields
  // a record of defaults rather than being skipped.
  for (const auto& item : result) out.push_back(read(item));
  return out;
}

analyzers::ControlFlowEntry read_control_flow(const Value& v) {
  analyzers::ControlFlowEntry e;
  e.line = line_of(v, "line");
  e.type = text_of(v, "type");
  e.condition = text_of(v, "condition");
  e.start_line = line_of(v, "start_line");
  e.end_line = line_of(v, "end_line");
  e.depth = json::uint_member(v, "depth").value_or(0);
  // block_id and parent_id stay optional, so an absent id differs from 0, while depth falls back
  // to 0.
  e.block_id = json::uint_member(v, "block_id");
  e.parent_id = json::uint_member(v, "parent_id");
  return e;
}

analyzers::VariableFlowEdge read_edge(const Value& v) {
  return {line_of(v, "line"), text_of(v, "becomes"), text_of(v, "via")};
}

analyzers::CalledFunctionCall read_call(const Value& v) {
  analyzers::CalledFunctionCall c;
  c.line = line_of(v, "line");
  c.name = text_of(v, "name");
  c.target = optional_text(v, "target");
  c.call_text = text_of(v, "call_text");
  // A binding without a text "name" keeps nullopt there, as positional bindings do.
  if (const auto* bindings = json::array_member(v, "arg_bindings"))
    for (const auto& b : *bindings)
      c.arg_bindings.push_back({optional_text(b, "name"), text_of(b, "expr"), text_of(b, "kind")});
  c.args = texts_of(v, "args");
  c.kwargs = texts_of(v, "kwargs");
  // definition is filled only when the member is an object; otherwise it keeps its default.
  if (const auto* definition = json::member(v, "definition"); definition && definition->is_object())
    c.definition = analyzers::MethodDefinitionInfo{
        text_of(*definition, "name"), text_of(*definition, "file"), line_of(*definition, "line"),
        text_of(*definition, "signature"), optional_text(*definition, "docstring")};
  return c;
}

// Only line, type and value_text are kept; members such as inferred_type and exception_type, which
// the timeline builder reads, are not carried into this record.
analyzers::ReturnValueInfo read_return(const Value& v) {
  analyzers::ReturnValueInfo r;
  r.line = line_of(v, "line");
  r.type = text_of(v, "type");
  r.value_text = text_of(v, "value_text");
  return r;
}

analyzers::CallSite read_call_site(const Value& v) {
  analyzers::CallSite s;
  s.file = text_of(v, "file");
  s.line = line_of(v, "line");
  s.content = text_of(v, "content");
  s.context = optional_text(v, "context");
  s.context_start_line = json::uint_member(v, "context_start_line");
  return s;
}

analyzers::SideEffectInfo read_side_effect(const Value& v) {
  return {text_of(v, "type"), text_of(v, "name"), line_of(v, "line"), text_of(v, "details")};
}

analyzers::ParamSpec read_param(const Value& v) {
  analyzers::ParamSpec p;
  p.name = text_of(v, "name");
  p.position = line_of(v, "position");
  // required is set only from a JSON boolean; any other value leaves ParamSpec's own default.
  if (const auto* required = json::member(v, "required"); required && required->is_boolean())
    p.required = required->get<bool>();
  p.default_text = optional_text(v, "default");
  p.annotation = optional_text(v, "annotation");
  return p;
}

} // namespace

std::vector<analyzers::CallSite> read_call_sites(const json::Value& result) {
  return read_list<analyzers::CallSite>(result, read_call_site);
}

TraceInputs gather_inputs(CallContext& ctx, const analyzers::Target& target) {
  using analyzers::AnalysisId;
  TraceInputs in;
  // Static so the lambda can return a reference that outlives each call; as a null it is neither
  // array nor object, so every reader gives its default.
  static const Value kNull;
  // The analysis's result, or null (every reader below turns null into its default) with the
  // failure recorded as "<label>: <message>", the label being the analysis's name unless given.
  const auto result = [&](AnalysisId id, std::string_view label = {}) -> const Value& {
    const auto& r = analyzers::analyzer_result(ctx, id, target);
    if (r) return *r;
    // With no label given, the message carries the analysis's own name, e.g. "control_flow:
    // <message>".
    if (label.empty()) label = analyzers::analysis_name(id);
    in.errors.push_back(std::string(label) + ": " + r.error().message);
    return kNull;
  };

  in.control_flow = read_list<analyzers::ControlFlowEntry>(
      result(AnalysisId::control_flow), read_control_flow);

  // A name whose value is not an array still gets an entry, with no edges.
  const Value& flow = result(AnalysisId::variable_flow);
  if (flow.is_object())
    for (const auto& [name, edges] : flow.items())
      in.variable_flow[name] = read_list<analyzers::VariableFlowEdge>(edges, read_edge);

  in.called_functions = read_list<analyzers::CalledFunctionCall>(
      result(AnalysisId::called_functions), read_call);
  in.return_values = read_list<analyzers::ReturnValueInfo>(
      result(AnalysisId::return_values), read_return);

  const Value& types = result(AnalysisId::variable_types);
  if (types.is_object()) {
    for (const auto& [name, info] : types.items()) {
      analyzers::VariableTypeInfo t;
      t.type = text_of(info, "type");
      t.line = line_of(info, "line");
      t.source = text_of(info, "source");
      in.variable_types[name] = std::move(t);
    }
  }

  // One run of call_sites serves both uses; a failure is recorded for each.
  in.call_sites = read_call_sites(result(AnalysisId::call_sites));
  (void)result(AnalysisId::call_sites, "caller_invocations");
  in.side_effects = read_list<analyzers::SideEffectInfo>(result(AnalysisId::side_effects),
                                                         read_side_effect);
  const Value& shapes = result(AnalysisId::param_shapes);
  // A result without a "params" member, including the null of a failed run, leaves params empty.
  if (const auto* params = json::member(shapes, "params"))
    in.params = read_list<analyzers::ParamSpec>(*params, read_param);
  return in;
}

} // namespace ostrel::trace
