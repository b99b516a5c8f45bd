/*
 * Fills the later sections of a trace document, one builder per section, inside
 * build_later_stages. Each builder reads either the raw inputs or sections already written to the
 * output, so the call order follows those reads: callers before caller chains, the parameter
 * contract before the cross-boundary flows, and the propagation facts before claimability. Two
 * helpers re-read memoised analyzer results to add fields that the input records lack, pairing
 * each result with an input record by position.
 */
#include "trace/v2/later_stages.h"

#include "trace/v2/caller_invocations.h"
#include "trace/v2/callers.h"
#include "trace/v2/contracts.h"
#include "trace/v2/dataflow.h"
#include "trace/v2/facts.h"
#include "trace/v2/findings.h"
#include "trace/v2/sources.h"
#include "trace/v2/summary.h"
#include "trace/v2/target_source.h"

namespace ostrel::trace {
namespace {

/// The called functions with the definitions that called_functions found (the records of the
/// inputs leave them out): read from the same memoised result, element by element.
std::vector<analyzers::CalledFunctionCall> with_definitions(CallContext& ctx,
                                                            const analyzers::Target& target,
                                                            const TraceInputs& in) {
  std::vector<analyzers::CalledFunctionCall> calls = in.called_functions;
  const auto& result = analyzers::analyzer_result(ctx, "called_functions", target);
  // Pairing is by index, so it is tried only when the result is an array of exactly the same
  // length; otherwise the calls come back as given, e.g. three calls against two results return
  // all three without added definitions.
  if (!result || !result->is_array() || result->size() != calls.size()) return calls;
  for (size_t i = 0; i < calls.size(); ++i) {
    const json::Value* definition = json::member((*result)[i], "definition");
    // A call whose result has no definition object keeps the definition it was copied with.
    if (definition == nullptr || !definition->is_object()) continue;
    analyzers::MethodDefinitionInfo info;
    // A missing name or file becomes empty text and a missing line becomes 0, so any definition
    // object yields a definition, however sparse.
    info.name = std::string(json::text_member(*definition, "name").value_or(""));
    info.file = std::string(json::text_member(*definition, "file").value_or(""));
    info.line = json::uint_member(*definition, "line").value_or(0);
    calls[i].definition = std::move(info);
  }
  return calls;
}

/// The control-flow entries with their nesting (depth and block identifiers), which the records
/// of the inputs leave out; the breakpoints of the propagation facts name their block.
std::vector<analyzers::ControlFlowEntry> with_blocks(CallContext& ctx,
                                                     const analyzers::Target& target,
                                                     const TraceInputs& in) {
  std::vector<analyzers::ControlFlowEntry> entries = in.control_flow;
  const auto& result = analyzers::analyzer_result(ctx, "control_flow", target);
  // Same index pairing as with_definitions: a missing, non-array or differently sized result
  // leaves the entries as given.
  if (!result || !result->is_array() || result->size() != entries.size()) return entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& item = (*result)[i];
    // A missing depth reads as 0, while block_id and parent_id keep their absence; block_of later
    // prints an absent block_id as 0.
    entries[i].depth = json::uint_member(item, "depth").value_or(0);
    entries[i].block_id = json::uint_member(item, "block_id");
    entries[i].parent_id = json::uint_member(item, "parent_id");
  }
  return entries;
}

} // namespace

void build_later_stages(CallContext& ctx, const analyzers::Target& target, const TraceInputs& in,
                        TraceV2Output& out) {
  const std::string& method = target.method_name;
  // The canonical file comes from the method section that is already built, not from the target,
  // so out.method must be filled before this call.
  const std::string& target_file = out.method.file;
  const auto invocations = collect_caller_invocations(ctx, in.caller_call_sites, method);
  // Loaded once and shared by nilability, the external contracts, the target place and the
  // findings.
  const TargetSource source = load_target_source(ctx, target);

  out.callers = build_callers(in.call_sites, method, target.class_name, target_file);
  out.caller_chains = build_caller_chains(out.callers, method, target_file);

  out.parameter_contract = build_parameter_contract(in.params);
  out.guard_clauses = build_guard_clauses(in.control_flow, in.return_values);
  out.nilability =
      build_nilability(in.variable_types, in.return_values, source.method_lines(), source.def_line);

  const auto flows =
      build_cross_boundary_dataflow(invocations, out.callers, out.parameter_contract.params,
                                    method);
  // Only the flows go into the document; the fallback and ambiguity flags of the result reach
  // claimability alone.
  out.cross_boundary_dataflow = flows.flows;

  // Claimability asks whether any propagation fact found a breakpoint, so the facts come first;
  // they read only the contract, the flows and the method's own calls.
  const TargetPlace place{target_file, method, source.def_line, source.end_line};
  out.propagation_facts =
      build_propagation_facts(out.parameter_contract, out.cross_boundary_dataflow.arg_flows,
                              in.called_functions, with_blocks(ctx, target, in), place);
  // Also reads the diagnostics errors, which must already be in out.
  out.claimability = build_claimability({out.callers, out.diagnostics.errors,
                                         flows.text_fallback_used, flows.ambiguous_mapping,
                                         out.propagation_facts});

  out.loop_analysis = build_loop_analysis(in.control_flow, in.variable_flow);
  out.concurrency_facts = build_concurrency_facts(in.called_functions, in.variable_flow);
  out.external_contracts = build_external_contracts(in.variable_flow, in.variable_types,
                                                    source.method_lines(), source.def_line);
  // Callee sources need the definitions; the propagation facts above take the plain input calls.
  out.callee_sources = build_callee_sources(ctx, with_definitions(ctx, target, in));
  out.caller_depth2_sources = build_caller_depth2_sources(ctx, out.caller_chains);

  // Findings join the earlier events and symbols with this stage's nilability and guard clauses.
  out.findings = build_findings(
      {out.events, out.symbols, out.nilability, out.guard_clauses, source.node});
  out.summary = build_summary(in.control_flow, in.return_values, in.side_effects);
}

} // namespace ostrel::trace
