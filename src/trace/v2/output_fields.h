/*
 * Describes every trace_v2 record to the JSON record machinery: for each type, a RecordTraits
 * specialisation gives a name and a tuple of fields, each pairing a JSON key with a member pointer
 * and, where needed, a presence kind. Number gets its own value codec so that non-finite doubles
 * can be written. The header includes only json/record.h and relies on being included at the end
 * of output.h, once every struct it names is complete, because the member pointers need complete
 * types. Every std::optional member here is given a presence kind, while omit_when_empty is used
 * only on the event's lists.
 */
#pragma once
// The field lists of the trace_v2 records (declared in trace/v2/output.h, which includes this):
// names in declaration order, with the kind of each optional field.

#include "json/record.h"

#include <cmath>
#include <expected>
#include <string>

// Specialised in the json namespace from outside it; it must be visible before any record holding
// a Number is converted, that is the confidence of events, effects and findings.
template <> struct ostrel::json::ValueCodec<ostrel::trace::Number> {
  static Value to_value(const ostrel::trace::Number& n) {
    // NaN and both infinities are all written as null.
    if (!std::isfinite(n.value)) return Value(nullptr);
    return Value(n.value);
  }
  static std::expected<ostrel::trace::Number, std::string> read(const Value& v) {
    // Null reads back as NaN whatever was written, so an infinity written out comes back as NaN:
    // non-finiteness survives the trip, the particular value does not.
    if (v.is_null()) return ostrel::trace::Number(std::nan(""));
    auto d = read_value<double>(v);
    // Any other value must read as a double; the reader's error message is passed on unchanged.
    if (!d) return std::unexpected(std::move(d.error()));
    return ostrel::trace::Number(*d);
  }
};

namespace ostrel::json {

template <> struct RecordTraits<trace::TraceV2Method> {
  using R = trace::TraceV2Method;
  // Each record's name is the plain name of its struct.
  static constexpr std::string_view name = "TraceV2Method";
  // The key of class_name is "class"; it is the only field in this file whose key differs from its
  // member name.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("class", &R::class_name), field("file", &R::file));
};

template <> struct RecordTraits<trace::TraceV2EventCallee> {
  using R = trace::TraceV2EventCallee;
  static constexpr std::string_view name = "TraceV2EventCallee";
  // block_arg is the callee's only field with a presence kind, null_when_absent; the keyword
  // argument map and the two text lists carry none.
  static constexpr auto fields = std::make_tuple(
      field("receiver_expr", &R::receiver_expr), field("method", &R::method),
      field("args", &R::args), field("positional_args", &R::positional_args),
      field("keyword_args", &R::keyword_args),
      field("block_arg", &R::block_arg, Presence::null_when_absent), field("block", &R::block),
      field("full_call_expr", &R::full_call_expr), field("chain_index", &R::chain_index));
};

template <> struct RecordTraits<trace::TraceV2EventEffects> {
  using R = trace::TraceV2EventEffects;
  static constexpr std::string_view name = "TraceV2EventEffects";
  // The effect flags, tier and evidence carry no presence kind; confidence is a Number and goes
  // through the codec above.
  static constexpr auto fields = std::make_tuple(
      field("db", &R::db), field("network", &R::network), field("filesystem", &R::filesystem),
      field("state_mutation", &R::state_mutation), field("external_call", &R::external_call),
      field("tier", &R::tier), field("evidence", &R::evidence),
      field("confidence", &R::confidence));
};

template <> struct RecordTraits<trace::TraceV2EventControl> {
  using R = trace::TraceV2EventControl;
  static constexpr std::string_view name = "TraceV2EventControl";
  // The dominators are a list of line numbers.
  static constexpr auto fields =
      std::make_tuple(field("guard_expr", &R::guard_expr), field("branch", &R::branch),
                      field("dominators", &R::dominators));
};

template <> struct RecordTraits<trace::TraceV2Event> {
  using R = trace::TraceV2Event;
  static constexpr std::string_view name = "TraceV2Event";
  // The event mixes presence kinds: line_end is null_when_absent; lhs, rhs, callee, effects,
  // control and path_condition are omit_when_absent; the lists reads, writes, sources and
  // confidence_meta are omit_when_empty. The nested callee, effects and control records use the
  // traits above, and id, kind, line_start, code and confidence carry no presence kind.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("kind", &R::kind), field("line_start", &R::line_start),
      field("line_end", &R::line_end, Presence::null_when_absent), field("code", &R::code),
      field("confidence", &R::confidence),
      field("lhs", &R::lhs, Presence::omit_when_absent),
      field("rhs", &R::rhs, Presence::omit_when_absent),
      field("reads", &R::reads, Presence::omit_when_empty),
      field("writes", &R::writes, Presence::omit_when_empty),
      field("callee", &R::callee, Presence::omit_when_absent),
      field("effects", &R::effects, Presence::omit_when_absent),
      field("control", &R::control, Presence::omit_when_absent),
      field("sources", &R::sources, Presence::omit_when_empty),
      field("path_condition", &R::path_condition, Presence::omit_when_absent),
      field("confidence_meta", &R::confidence_meta, Presence::omit_when_empty));
};

template <> struct RecordTraits<trace::TraceV2Caller> {
  using R = trace::TraceV2Caller;
  static constexpr std::string_view name = "TraceV2Caller";
  // context, context_start_line and evidence_strength are omit_when_absent; file, line, content,
  // proof_kind and proof carry no presence kind.
  static constexpr auto fields = std::make_tuple(
      field("file", &R::file), field("line", &R::line), field("content", &R::content),
      field("context", &R::context, Presence::omit_when_absent),
      field("context_start_line", &R::context_start_line, Presence::omit_when_absent),
      field("proof_kind", &R::proof_kind), field("proof", &R::proof),
      field("evidence_strength", &R::evidence_strength, Presence::omit_when_absent));
};

template <> struct RecordTraits<trace::TraceV2LiveRange> {
  using R = trace::TraceV2LiveRange;
  static constexpr std::string_view name = "TraceV2LiveRange";
  // The value type of the live_ranges map in the symbols record.
  static constexpr auto fields = std::make_tuple(field("start", &R::start), field("end", &R::end));
};

template <> struct RecordTraits<trace::TraceV2TypeState> {
  using R = trace::TraceV2TypeState;
  static constexpr std::string_view name = "TraceV2TypeState";
  // The element of the per-name lists in type_states.
  static constexpr auto fields = std::make_tuple(field("line", &R::line), field("type", &R::type),
                                                 field("source", &R::source));
};

template <> struct RecordTraits<trace::TraceV2Symbols> {
  using R = trace::TraceV2Symbols;
  static constexpr std::string_view name = "TraceV2Symbols";
  // All four fields are maps keyed by name; the live range and type state values use the two
  // traits above.
  static constexpr auto fields =
      std::make_tuple(field("definitions", &R::definitions), field("uses", &R::uses),
                      field("live_ranges", &R::live_ranges), field("type_states", &R::type_states));
};

template <> struct RecordTraits<trace::TraceV2Summary> {
  using R = trace::TraceV2Summary;
  static constexpr std::string_view name = "TraceV2Summary";
  // Three text lists, none with a presence kind.
  static constexpr auto fields =
      std::make_tuple(field("entry_conditions", &R::entry_conditions),
                      field("exit_paths", &R::exit_paths), field("risk_flags", &R::risk_flags));
};

template <> struct RecordTraits<trace::TraceV2Diagnostics> {
  using R = trace::TraceV2Diagnostics;
  static constexpr std::string_view name = "TraceV2Diagnostics";
  // The errors listed here are also read by the claimability stage.
  static constexpr auto fields =
      std::make_tuple(field("mode", &R::mode), field("errors", &R::errors));
};

template <> struct RecordTraits<trace::TraceV2Param> {
  using R = trace::TraceV2Param;
  static constexpr std::string_view name = "TraceV2Param";
  // The element of the params list of the parameter contract.
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("kind", &R::kind),
                                                 field("position", &R::position));
};

template <> struct RecordTraits<trace::TraceV2ParameterContract> {
  using R = trace::TraceV2ParameterContract;
  static constexpr std::string_view name = "TraceV2ParameterContract";
  // The params list uses the TraceV2Param traits above.
  static constexpr auto fields =
      std::make_tuple(field("arity_min", &R::arity_min), field("arity_max", &R::arity_max),
                      field("params", &R::params));
};

template <> struct RecordTraits<trace::TraceV2GuardClause> {
  using R = trace::TraceV2GuardClause;
  static constexpr std::string_view name = "TraceV2GuardClause";
  // Fields follow member order: line, guard, action.
  static constexpr auto fields = std::make_tuple(field("line", &R::line),
                                                 field("guard", &R::guard),
                                                 field("action", &R::action));
};

template <> struct RecordTraits<trace::TraceV2NilabilityRisk> {
  using R = trace::TraceV2NilabilityRisk;
  static constexpr std::string_view name = "TraceV2NilabilityRisk";
  // guard_proof_line is null_when_absent and holds a signed value, while line is unsigned.
  static constexpr auto fields = std::make_tuple(
      field("variable", &R::variable), field("type", &R::type), field("line", &R::line),
      field("guard_proof_line", &R::guard_proof_line, Presence::null_when_absent));
};

template <> struct RecordTraits<trace::TraceV2Claimability> {
  using R = trace::TraceV2Claimability;
  static constexpr std::string_view name = "TraceV2Claimability";
  // Fields follow member order: allow_high_severity, then reasons.
  static constexpr auto fields = std::make_tuple(
      field("allow_high_severity", &R::allow_high_severity), field("reasons", &R::reasons));
};

template <> struct RecordTraits<trace::TraceV2CallerChainNode> {
  using R = trace::TraceV2CallerChainNode;
  static constexpr std::string_view name = "TraceV2CallerChainNode";
  // The element of the nodes list of a caller chain.
  static constexpr auto fields = std::make_tuple(field("file", &R::file), field("line", &R::line),
                                                 field("symbol", &R::symbol));
};

template <> struct RecordTraits<trace::TraceV2CallerChain> {
  using R = trace::TraceV2CallerChain;
  static constexpr std::string_view name = "TraceV2CallerChain";
  // The nodes list uses the node traits above.
  static constexpr auto fields =
      std::make_tuple(field("depth", &R::depth), field("evidence_strength", &R::evidence_strength),
                      field("nodes", &R::nodes));
};

template <> struct RecordTraits<trace::TraceV2ArgFlow> {
  using R = trace::TraceV2ArgFlow;
  static constexpr std::string_view name = "TraceV2ArgFlow";
  // The argument flows are what the propagation facts match against each parameter name.
  static constexpr auto fields = std::make_tuple(
      field("caller_file", &R::caller_file), field("caller_line", &R::caller_line),
      field("param", &R::param), field("arg_expr", &R::arg_expr), field("arg_kind", &R::arg_kind));
};

template <> struct RecordTraits<trace::TraceV2ReturnFlow> {
  using R = trace::TraceV2ReturnFlow;
  static constexpr std::string_view name = "TraceV2ReturnFlow";
  // Fields follow member order: caller_file, caller_line, target, source_call.
  static constexpr auto fields =
      std::make_tuple(field("caller_file", &R::caller_file), field("caller_line", &R::caller_line),
                      field("target", &R::target), field("source_call", &R::source_call));
};

template <> struct RecordTraits<trace::TraceV2CrossBoundaryDataFlow> {
  using R = trace::TraceV2CrossBoundaryDataFlow;
  static constexpr std::string_view name = "TraceV2CrossBoundaryDataFlow";
  // Both lists use the two flow traits above.
  static constexpr auto fields = std::make_tuple(field("arg_flows", &R::arg_flows),
                                                 field("return_flows", &R::return_flows));
};

template <> struct RecordTraits<trace::TraceV2LoopFact> {
  using R = trace::TraceV2LoopFact;
  static constexpr std::string_view name = "TraceV2LoopFact";
  // The evidence list holds the reason texts of the flags it stands beside.
  static constexpr auto fields = std::make_tuple(
      field("line", &R::line), field("kind", &R::kind), field("condition", &R::condition),
      field("potential_off_by_one", &R::potential_off_by_one),
      field("non_progress_risk", &R::non_progress_risk), field("evidence", &R::evidence));
};

template <> struct RecordTraits<trace::TraceV2LoopAnalysis> {
  using R = trace::TraceV2LoopAnalysis;
  static constexpr std::string_view name = "TraceV2LoopAnalysis";
  // A single list of loop facts.
  static constexpr auto fields = std::make_tuple(field("loops", &R::loops));
};

template <> struct RecordTraits<trace::TraceV2ConcurrencyFacts> {
  using R = trace::TraceV2ConcurrencyFacts;
  static constexpr std::string_view name = "TraceV2ConcurrencyFacts";
  // The two line lists and the text lists are sorted and deduplicated by their builder before they
  // reach this record.
  static constexpr auto fields = std::make_tuple(
      field("is_relevant", &R::is_relevant), field("signals", &R::signals),
      field("async_calls", &R::async_calls), field("lock_calls", &R::lock_calls),
      field("shared_state_candidates", &R::shared_state_candidates));
};

template <> struct RecordTraits<trace::TraceV2ContractGuarantees> {
  using R = trace::TraceV2ContractGuarantees;
  static constexpr std::string_view name = "TraceV2ContractGuarantees";
  // expected_type is omit_when_absent, while required_keys carries no presence kind.
  static constexpr auto fields =
      std::make_tuple(field("expected_type", &R::expected_type, Presence::omit_when_absent),
                      field("required_keys", &R::required_keys));
};

template <> struct RecordTraits<trace::TraceV2ObservedUse> {
  using R = trace::TraceV2ObservedUse;
  static constexpr std::string_view name = "TraceV2ObservedUse";
  // The element of observed_at_use in an external contract.
  static constexpr auto fields =
      std::make_tuple(field("line", &R::line), field("accesses", &R::accesses));
};

template <> struct RecordTraits<trace::TraceV2ExternalContract> {
  using R = trace::TraceV2ExternalContract;
  static constexpr std::string_view name = "TraceV2ExternalContract";
  // Nests the guarantees and observed-use records defined above.
  static constexpr auto fields = std::make_tuple(
      field("callee", &R::callee), field("line", &R::line),
      field("contract_kind", &R::contract_kind), field("guarantees", &R::guarantees),
      field("observed_at_use", &R::observed_at_use), field("status", &R::status),
      field("evidence", &R::evidence));
};

template <> struct RecordTraits<trace::TraceV2CalleeSource> {
  using R = trace::TraceV2CalleeSource;
  static constexpr std::string_view name = "TraceV2CalleeSource";
  // called_at_lines is a list of line numbers of the target's calls.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("file", &R::file), field("start_line", &R::start_line),
      field("end_line", &R::end_line), field("source", &R::source),
      field("called_at_lines", &R::called_at_lines));
};

template <> struct RecordTraits<trace::TraceV2CallerDepth2Source> {
  using R = trace::TraceV2CallerDepth2Source;
  static constexpr std::string_view name = "TraceV2CallerDepth2Source";
  // Fields follow member order: via_caller, file, start_line, end_line, call_line, source.
  static constexpr auto fields = std::make_tuple(
      field("via_caller", &R::via_caller), field("file", &R::file),
      field("start_line", &R::start_line), field("end_line", &R::end_line),
      field("call_line", &R::call_line), field("source", &R::source));
};

template <> struct RecordTraits<trace::TraceV2PropagationEvidence> {
  using R = trace::TraceV2PropagationEvidence;
  static constexpr std::string_view name = "TraceV2PropagationEvidence";
  // The element of the evidence list of a parameter fact.
  static constexpr auto fields = std::make_tuple(field("type", &R::type), field("file", &R::file),
                                                 field("line", &R::line), field("code", &R::code));
};

template <> struct RecordTraits<trace::TraceV2PropagationBreakpoint> {
  using R = trace::TraceV2PropagationBreakpoint;
  static constexpr std::string_view name = "TraceV2PropagationBreakpoint";
  // The element of the breakpoints list of a parameter fact.
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("file", &R::file), field("line", &R::line),
      field("from_method", &R::from_method), field("to_method", &R::to_method),
      field("param", &R::param), field("details", &R::details));
};

template <> struct RecordTraits<trace::TraceV2ParamPropagationFact> {
  using R = trace::TraceV2ParamPropagationFact;
  static constexpr std::string_view name = "TraceV2ParamPropagationFact";
  // Nests the evidence and breakpoint traits above.
  static constexpr auto fields = std::make_tuple(
      field("param", &R::param), field("kind", &R::kind), field("status", &R::status),
      field("evidence", &R::evidence), field("breakpoints", &R::breakpoints));
};

template <> struct RecordTraits<trace::TraceV2PropagationFacts> {
  using R = trace::TraceV2PropagationFacts;
  static constexpr std::string_view name = "TraceV2PropagationFacts";
  // A single list of parameter facts, one per parameter of the contract.
  static constexpr auto fields = std::make_tuple(field("params_checked", &R::params_checked));
};

template <> struct RecordTraits<trace::TraceV2Finding> {
  using R = trace::TraceV2Finding;
  static constexpr std::string_view name = "TraceV2Finding";
  // confidence is a Number and goes through the codec above.
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("line", &R::line), field("severity", &R::severity),
      field("message", &R::message), field("confidence", &R::confidence),
      field("related_lines", &R::related_lines));
};

template <> struct RecordTraits<trace::TraceV2Output> {
  using R = trace::TraceV2Output;
  static constexpr std::string_view name = "TraceV2Output";
  // Lists the 19 sections in the struct's declaration order; each section typed as a record, or as
  // a list of records, has its traits in this file.
  static constexpr auto fields = std::make_tuple(
      field("method", &R::method), field("events", &R::events), field("callers", &R::callers),
      field("symbols", &R::symbols), field("summary", &R::summary),
      field("diagnostics", &R::diagnostics), field("parameter_contract", &R::parameter_contract),
      field("guard_clauses", &R::guard_clauses), field("nilability", &R::nilability),
      field("claimability", &R::claimability), field("caller_chains", &R::caller_chains),
      field("cross_boundary_dataflow", &R::cross_boundary_dataflow),
      field("loop_analysis", &R::loop_analysis), field("concurrency_facts", &R::concurrency_facts),
      field("external_contracts", &R::external_contracts),
      field("callee_sources", &R::callee_sources),
      field("caller_depth2_sources", &R::caller_depth2_sources),
      field("propagation_facts", &R::propagation_facts), field("findings", &R::findings));
};

template <> struct RecordTraits<trace::CallerInvocation> {
  using R = trace::CallerInvocation;
  static constexpr std::string_view name = "CallerInvocation";
  // assignment_target is omit_when_absent; arg_bindings holds analyzers::CallArgBinding values.
  static constexpr auto fields = std::make_tuple(
      field("caller_file", &R::caller_file), field("caller_line", &R::caller_line),
      field("arg_bindings", &R::arg_bindings),
      field("assignment_target", &R::assignment_target, Presence::omit_when_absent),
      field("resolution_strength", &R::resolution_strength));
};

} // namespace ostrel::json
