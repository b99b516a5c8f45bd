#pragma once
// The trace_v2 document: one target method, its events in source order, its callers, the
// symbols of its names, what its parameters must satisfy and what is risky about it. Every
// record is described once below; its JSON form, its ordered text and its reading back all
// come from these field lists.

#include "analyzers/called_functions.h"
#include "json/record.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::trace {

/// A real number of the document. A value that is not finite is written as null, and null
/// reads back as such a value (NaN), so that whatever is written reads back.
struct Number {
  double value = 0.0;
  Number() = default;
  Number(double v) : value(v) {} // NOLINT: numbers are assigned as plain doubles
  operator double() const { return value; }
};

using Lines = std::vector<uint64_t>;
using Texts = std::vector<std::string>;

struct TraceV2Method {
  std::string name;
  std::string class_name; // the "class" member; empty for a function
  std::string file;       // canonical path of the target file
};

struct TraceV2EventCallee {
  std::string receiver_expr;
  std::string method;
  Texts args;
  Texts positional_args;
  std::map<std::string, std::string> keyword_args;
  std::optional<std::string> block_arg;
  bool block = false;
  std::string full_call_expr;
  uint64_t chain_index = 0;
};

struct TraceV2EventEffects {
  bool db = false;
  bool network = false;
  bool filesystem = false;
  bool state_mutation = false;
  bool external_call = false;
  std::string tier;
  Texts evidence;
  Number confidence;
};

struct TraceV2EventControl {
  std::string guard_expr;
  std::string branch;
  Lines dominators;
};

struct TraceV2Event {
  std::string id;
  std::string kind;
  uint64_t line_start = 0;
  std::optional<int64_t> line_end;
  std::string code;
  Number confidence;
  std::optional<std::string> lhs;
  std::optional<std::string> rhs;
  Texts reads;
  Texts writes;
  std::optional<TraceV2EventCallee> callee;
  std::optional<TraceV2EventEffects> effects;
  std::optional<TraceV2EventControl> control;
  Texts sources;
  std::optional<std::string> path_condition;
  Texts confidence_meta;
};

struct TraceV2Caller {
  std::string file;
  uint64_t line = 0;
  std::string content;
  std::optional<std::string> context;
  std::optional<uint64_t> context_start_line;
  std::string proof_kind;
  std::string proof;
  std::optional<std::string> evidence_strength;
};

struct TraceV2LiveRange {
  uint64_t start = 0;
  uint64_t end = 0;
};

struct TraceV2TypeState {
  uint64_t line = 0;
  std::string type;
  std::string source;
};

struct TraceV2Symbols {
  std::map<std::string, Lines> definitions;
  std::map<std::string, Lines> uses;
  std::map<std::string, TraceV2LiveRange> live_ranges;
  std::map<std::string, std::vector<TraceV2TypeState>> type_states;
};

struct TraceV2Summary {
  Texts entry_conditions;
  Texts exit_paths;
  Texts risk_flags;
};

struct TraceV2Diagnostics {
  std::string mode;
  Texts errors;
};

struct TraceV2Param {
  std::string name;
  std::string kind;
  uint64_t position = 0;
};

struct TraceV2ParameterContract {
  uint64_t arity_min = 0;
  uint64_t arity_max = 0;
  std::vector<TraceV2Param> params;
};

struct TraceV2GuardClause {
  uint64_t line = 0;
  std::string guard;
  std::string action;
};

struct TraceV2NilabilityRisk {
  std::string variable;
  std::string type;
  uint64_t line = 0;
  std::optional<int64_t> guard_proof_line;
};

struct TraceV2Claimability {
  bool allow_high_severity = false;
  Texts reasons;
};

struct TraceV2CallerChainNode {
  std::string file;
  uint64_t line = 0;
  std::string symbol;
};

struct TraceV2CallerChain {
  uint64_t depth = 0;
  std::string evidence_strength;
  std::vector<TraceV2CallerChainNode> nodes;
};

struct TraceV2ArgFlow {
  std::string caller_file;
  uint64_t caller_line = 0;
  std::string param;
  std::string arg_expr;
  std::string arg_kind;
};

struct TraceV2ReturnFlow {
  std::string caller_file;
  uint64_t caller_line = 0;
  std::string target;
  std::string source_call;
};

struct TraceV2CrossBoundaryDataFlow {
  std::vector<TraceV2ArgFlow> arg_flows;
  std::vector<TraceV2ReturnFlow> return_flows;
};

struct TraceV2LoopFact {
  uint64_t line = 0;
  std::string kind;
  std::string condition;
  bool potential_off_by_one = false;
  bool non_progress_risk = false;
  Texts evidence;
};

struct TraceV2LoopAnalysis {
  std::vector<TraceV2LoopFact> loops;
};

struct TraceV2ConcurrencyFacts {
  bool is_relevant = false;
  Texts signals;
  Lines async_calls;
  Lines lock_calls;
  Texts shared_state_candidates;
};

struct TraceV2ContractGuarantees {
  std::optional<std::string> expected_type;
  Texts required_keys;
};

struct TraceV2ObservedUse {
  uint64_t line = 0;
  Texts accesses;
};

struct TraceV2ExternalContract {
  std::string callee;
  uint64_t line = 0;
  std::string contract_kind;
  TraceV2ContractGuarantees guarantees;
  std::vector<TraceV2ObservedUse> observed_at_use;
  std::string status;
  Texts evidence;
};

struct TraceV2CalleeSource {
  std::string name;
  std::string file;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  std::string source;
  Lines called_at_lines;
};

struct TraceV2CallerDepth2Source {
  std::string via_caller;
  std::string file;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  uint64_t call_line = 0;
  std::string source;
};

struct TraceV2PropagationEvidence {
  std::string type;
  std::string file;
  uint64_t line = 0;
  std::string code;
};

struct TraceV2PropagationBreakpoint {
  std::string type;
  std::string file;
  uint64_t line = 0;
  std::string from_method;
  std::string to_method;
  std::string param;
  std::string details;
};

struct TraceV2ParamPropagationFact {
  std::string param;
  std::string kind;
  std::string status;
  std::vector<TraceV2PropagationEvidence> evidence;
  std::vector<TraceV2PropagationBreakpoint> breakpoints;
};

struct TraceV2PropagationFacts {
  std::vector<TraceV2ParamPropagationFact> params_checked;
};

struct TraceV2Finding {
  std::string kind;
  uint64_t line = 0;
  std::string severity;
  std::string message;
  Number confidence;
  Lines related_lines;
};

struct TraceV2Output {
  TraceV2Method method;
  std::vector<TraceV2Event> events;
  std::vector<TraceV2Caller> callers;
  TraceV2Symbols symbols;
  TraceV2Summary summary;
  TraceV2Diagnostics diagnostics;
  TraceV2ParameterContract parameter_contract;
  std::vector<TraceV2GuardClause> guard_clauses;
  std::vector<TraceV2NilabilityRisk> nilability;
  TraceV2Claimability claimability;
  std::vector<TraceV2CallerChain> caller_chains;
  TraceV2CrossBoundaryDataFlow cross_boundary_dataflow;
  TraceV2LoopAnalysis loop_analysis;
  TraceV2ConcurrencyFacts concurrency_facts;
  std::vector<TraceV2ExternalContract> external_contracts;
  std::vector<TraceV2CalleeSource> callee_sources;
  std::vector<TraceV2CallerDepth2Source> caller_depth2_sources;
  TraceV2PropagationFacts propagation_facts;
  std::vector<TraceV2Finding> findings;
};

/// A call of the target found at one of its callers (built by the callers stage); carried in
/// the document only through the fields above.
struct CallerInvocation {
  std::string caller_file;
  uint64_t caller_line = 0;
  std::vector<analyzers::CallArgBinding> arg_bindings; // kind may also be "args_unpack"
  std::optional<std::string> assignment_target;
  std::string resolution_strength;
};

/// The document as a JSON value (keys sorted, like every object).
json::Value trace_v2_to_value(const TraceV2Output& output);

/// Reads a JSON value as the document by field name; the reader's message on failure.
std::expected<TraceV2Output, std::string> read_trace_v2(const json::Value& value);

} // namespace ostrel::trace

#include "trace/v2/output_fields.h"
