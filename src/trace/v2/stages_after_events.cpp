/*
 * Fills the parts of `out` that follow the events and symbols, in an order where each stage reads
 * what earlier stages wrote: callers, then their chains, then the parameter contract, then the
 * cross-boundary flows. Propagation facts come before claimability, then the project source
 * snippets, the findings and the summary. Between groups of stages a requested stop returns at
 * once, and every field not yet built keeps its default.
 */
#include "trace/v2/stages_after_events.h"

#include "trace/v2/caller_invocations.h"
#include "trace/v2/callers.h"
#include "trace/v2/contracts.h"
#include "trace/v2/dataflow.h"
#include "trace/v2/findings.h"
#include "trace/v2/method_facts.h"
#include "trace/v2/sources.h"
#include "trace/v2/summary.h"
#include "trace/v2/target_source.h"

namespace ostrel::trace {

void build_later_stages(CallContext& ctx, const analyzers::Target& target, const TraceInputs& in,
                        const std::vector<TargetInvocation>& invocations, TraceV2Output& out) {
  const std::string& method = target.method_name;
  // This is the canonical path that build_trace_v2 writes into out.method before calling here, so
  // the callers and chains compare against the same form of the path.
  const std::string& target_file = out.method.file;
  // A stopped call drops the trace: each stage that reads the project or builds on thousands
  // of callers is skipped once the stop is requested.
  if (ctx.stop_requested()) return;
  // The target's own lines and its definition and end lines feed nilability, external contracts,
  // the place given to propagation facts and the findings.
  const TargetSource source = load_target_source(ctx, target);

  out.callers = build_callers(in.call_sites, method, target.class_name, target_file);
  // Chains are derived from out.callers, so this must follow build_callers.
  out.caller_chains = build_caller_chains(out.callers, method, target_file);
  if (ctx.stop_requested()) return;

  out.parameter_contract = build_parameter_contract(in.params);
  out.guard_clauses = build_guard_clauses(in.control_flow, in.return_values);
  out.nilability =
      build_nilability(in.variable_types, in.return_values, source.method_lines(), source.def_line);

  // The flows map arguments onto out.parameter_contract.params, so the contract must exist first.
  // The flags text_fallback_used and ambiguous_mapping are read again by claimability.
  const auto flows =
      build_cross_boundary_dataflow(invocations, out.callers, out.parameter_contract.params,
                                    method, target.class_name);
  out.cross_boundary_dataflow = flows.flows;
  if (ctx.stop_requested()) return;

  // Claimability asks whether any propagation fact found a breakpoint, so the facts come first;
  // they read only the contract, the flows and the method's own calls.
  const TargetPlace place{target_file, method, source.def_line, source.end_line};
  out.propagation_facts =
      build_propagation_facts(out.parameter_contract, out.cross_boundary_dataflow.arg_flows,
                              in.called_functions, in.control_flow, place);
  out.claimability = build_claimability({out.callers, out.diagnostics.errors,
                                         flows.text_fallback_used, flows.ambiguous_mapping,
                                         out.propagation_facts});

  out.loop_analysis = build_loop_analysis(in.control_flow, in.variable_flow);
  out.concurrency_facts = build_concurrency_facts(in.called_functions, in.variable_flow);
  out.external_contracts = build_external_contracts(in.variable_flow, in.variable_types,
                                                    source.method_lines(), source.def_line);
  if (ctx.stop_requested()) return;
  out.callee_sources = build_callee_sources(ctx, in.called_functions);
  if (ctx.stop_requested()) return;
  // Reads out.caller_chains, so this must run after the chains are built.
  out.caller_depth2_sources = build_caller_depth2_sources(ctx, out.caller_chains);
  if (ctx.stop_requested()) return;

  // Events and symbols were filled by build_trace_v2 before this function ran.
  out.findings = build_findings(
      {out.events, out.symbols, out.nilability, out.guard_clauses, source.node});
  out.summary = build_summary(in.control_flow, in.return_values, in.side_effects);
}

} // namespace ostrel::trace
