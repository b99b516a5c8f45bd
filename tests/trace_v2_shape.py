"""The trace_v2 document's records, described here a second time, independently of the module,
so that tests and the standard-library sweep can check every member's exact shape: which keys
are always present, which are left out when absent or empty, which are null when absent, and
the type of every value."""

import math

# Presence of a field: always present, omitted when absent, null when absent, omitted when empty.
REQ, OMIT, NULL, EMPTY = "required", "omit_when_absent", "null_when_absent", "omit_when_empty"

TEXT, COUNT, SIGNED, NUMBER, FLAG = "text", "count", "signed", "number", "flag"


def list_of(item):
    return ("list", item)


def map_of(item):
    return ("map", item)


RECORDS = {
    "TraceV2Output": [
        ("method", "TraceV2Method", REQ),
        ("events", list_of("TraceV2Event"), REQ),
        ("callers", list_of("TraceV2Caller"), REQ),
        ("symbols", "TraceV2Symbols", REQ),
        ("summary", "TraceV2Summary", REQ),
        ("diagnostics", "TraceV2Diagnostics", REQ),
        ("parameter_contract", "TraceV2ParameterContract", REQ),
        ("guard_clauses", list_of("TraceV2GuardClause"), REQ),
        ("nilability", list_of("TraceV2NilabilityRisk"), REQ),
        ("claimability", "TraceV2Claimability", REQ),
        ("caller_chains", list_of("TraceV2CallerChain"), REQ),
        ("cross_boundary_dataflow", "TraceV2CrossBoundaryDataFlow", REQ),
        ("loop_analysis", "TraceV2LoopAnalysis", REQ),
        ("concurrency_facts", "TraceV2ConcurrencyFacts", REQ),
        ("external_contracts", list_of("TraceV2ExternalContract"), REQ),
        ("callee_sources", list_of("TraceV2CalleeSource"), REQ),
        ("caller_depth2_sources", list_of("TraceV2CallerDepth2Source"), REQ),
        ("propagation_facts", "TraceV2PropagationFacts", REQ),
        ("findings", list_of("TraceV2Finding"), REQ),
    ],
    "TraceV2Method": [("name", TEXT, REQ), ("class", TEXT, REQ), ("file", TEXT, REQ)],
    "TraceV2Event": [
        ("id", TEXT, REQ),
        ("kind", TEXT, REQ),
        ("line_start", COUNT, REQ),
        ("line_end", SIGNED, NULL),
        ("code", TEXT, REQ),
        ("confidence", NUMBER, REQ),
        ("lhs", TEXT, OMIT),
        ("rhs", TEXT, OMIT),
        ("reads", list_of(TEXT), EMPTY),
        ("writes", list_of(TEXT), EMPTY),
        ("callee", "TraceV2EventCallee", OMIT),
        ("effects", "TraceV2EventEffects", OMIT),
        ("control", "TraceV2EventControl", OMIT),
        ("sources", list_of(TEXT), EMPTY),
        ("path_condition", TEXT, OMIT),
        ("confidence_meta", list_of(TEXT), EMPTY),
    ],
    "TraceV2EventCallee": [
        ("receiver_expr", TEXT, REQ),
        ("method", TEXT, REQ),
        ("args", list_of(TEXT), REQ),
        ("positional_args", list_of(TEXT), REQ),
        ("keyword_args", map_of(TEXT), REQ),
        ("block_arg", TEXT, NULL),
        ("block", FLAG, REQ),
        ("full_call_expr", TEXT, REQ),
        ("chain_index", COUNT, REQ),
    ],
    "TraceV2EventEffects": [
        ("db", FLAG, REQ),
        ("network", FLAG, REQ),
        ("filesystem", FLAG, REQ),
        ("state_mutation", FLAG, REQ),
        ("external_call", FLAG, REQ),
        ("tier", TEXT, REQ),
        ("evidence", list_of(TEXT), REQ),
        ("confidence", NUMBER, REQ),
    ],
    "TraceV2EventControl": [
        ("guard_expr", TEXT, REQ),
        ("branch", TEXT, REQ),
        ("dominators", list_of(COUNT), REQ),
    ],
    "TraceV2Caller": [
        ("file", TEXT, REQ),
        ("line", COUNT, REQ),
        ("content", TEXT, REQ),
        ("context", TEXT, OMIT),
        ("context_start_line", COUNT, OMIT),
        ("proof_kind", TEXT, REQ),
        ("proof", TEXT, REQ),
        ("evidence_strength", TEXT, OMIT),
    ],
    "TraceV2Symbols": [
        ("definitions", map_of(list_of(COUNT)), REQ),
        ("uses", map_of(list_of(COUNT)), REQ),
        ("live_ranges", map_of("TraceV2LiveRange"), REQ),
        ("type_states", map_of(list_of("TraceV2TypeState")), REQ),
    ],
    "TraceV2LiveRange": [("start", COUNT, REQ), ("end", COUNT, REQ)],
    "TraceV2TypeState": [("line", COUNT, REQ), ("type", TEXT, REQ), ("source", TEXT, REQ)],
    "TraceV2Summary": [
        ("entry_conditions", list_of(TEXT), REQ),
        ("exit_paths", list_of(TEXT), REQ),
        ("risk_flags", list_of(TEXT), REQ),
    ],
    "TraceV2Diagnostics": [("mode", TEXT, REQ), ("errors", list_of(TEXT), REQ)],
    "TraceV2ParameterContract": [
        ("arity_min", COUNT, REQ),
        ("arity_max", COUNT, REQ),
        ("params", list_of("TraceV2Param"), REQ),
    ],
    "TraceV2Param": [("name", TEXT, REQ), ("kind", TEXT, REQ), ("position", COUNT, REQ)],
    "TraceV2GuardClause": [("line", COUNT, REQ), ("guard", TEXT, REQ), ("action", TEXT, REQ)],
    "TraceV2NilabilityRisk": [
        ("variable", TEXT, REQ),
        ("type", TEXT, REQ),
        ("line", COUNT, REQ),
        ("guard_proof_line", SIGNED, NULL),
    ],
    "TraceV2Claimability": [("allow_high_severity", FLAG, REQ), ("reasons", list_of(TEXT), REQ)],
    "TraceV2CallerChain": [
        ("depth", COUNT, REQ),
        ("evidence_strength", TEXT, REQ),
        ("nodes", list_of("TraceV2CallerChainNode"), REQ),
    ],
    "TraceV2CallerChainNode": [("file", TEXT, REQ), ("line", COUNT, REQ), ("symbol", TEXT, REQ)],
    "TraceV2CrossBoundaryDataFlow": [
        ("arg_flows", list_of("TraceV2ArgFlow"), REQ),
        ("return_flows", list_of("TraceV2ReturnFlow"), REQ),
    ],
    "TraceV2ArgFlow": [
        ("caller_file", TEXT, REQ),
        ("caller_line", COUNT, REQ),
        ("param", TEXT, REQ),
        ("arg_expr", TEXT, REQ),
        ("arg_kind", TEXT, REQ),
    ],
    "TraceV2ReturnFlow": [
        ("caller_file", TEXT, REQ),
        ("caller_line", COUNT, REQ),
        ("target", TEXT, REQ),
        ("source_call", TEXT, REQ),
    ],
    "TraceV2LoopAnalysis": [("loops", list_of("TraceV2LoopFact"), REQ)],
    "TraceV2LoopFact": [
        ("line", COUNT, REQ),
        ("kind", TEXT, REQ),
        ("condition", TEXT, REQ),
        ("potential_off_by_one", FLAG, REQ),
        ("non_progress_risk", FLAG, REQ),
        ("evidence", list_of(TEXT), REQ),
    ],
    "TraceV2ConcurrencyFacts": [
        ("is_relevant", FLAG, REQ),
        ("signals", list_of(TEXT), REQ),
        ("async_calls", list_of(COUNT), REQ),
        ("lock_calls", list_of(COUNT), REQ),
        ("shared_state_candidates", list_of(TEXT), REQ),
    ],
    "TraceV2ExternalContract": [
        ("callee", TEXT, REQ),
        ("line", COUNT, REQ),
        ("contract_kind", TEXT, REQ),
        ("guarantees", "TraceV2ContractGuarantees", REQ),
        ("observed_at_use", list_of("TraceV2ObservedUse"), REQ),
        ("status", TEXT, REQ),
        ("evidence", list_of(TEXT), REQ),
    ],
    "TraceV2ContractGuarantees": [
        ("expected_type", TEXT, OMIT),
        ("required_keys", list_of(TEXT), REQ),
    ],
    "TraceV2ObservedUse": [("line", COUNT, REQ), ("accesses", list_of(TEXT), REQ)],
    "TraceV2CalleeSource": [
        ("name", TEXT, REQ),
        ("file", TEXT, REQ),
        ("start_line", COUNT, REQ),
        ("end_line", COUNT, REQ),
        ("source", TEXT, REQ),
        ("called_at_lines", list_of(COUNT), REQ),
    ],
    "TraceV2CallerDepth2Source": [
        ("via_caller", TEXT, REQ),
        ("file", TEXT, REQ),
        ("start_line", COUNT, REQ),
        ("end_line", COUNT, REQ),
        ("call_line", COUNT, REQ),
        ("source", TEXT, REQ),
    ],
    "TraceV2PropagationFacts": [
        ("params_checked", list_of("TraceV2ParamPropagationFact"), REQ)
    ],
    "TraceV2ParamPropagationFact": [
        ("param", TEXT, REQ),
        ("kind", TEXT, REQ),
        ("status", TEXT, REQ),
        ("evidence", list_of("TraceV2PropagationEvidence"), REQ),
        ("breakpoints", list_of("TraceV2PropagationBreakpoint"), REQ),
    ],
    "TraceV2PropagationEvidence": [
        ("type", TEXT, REQ),
        ("file", TEXT, REQ),
        ("line", COUNT, REQ),
        ("code", TEXT, REQ),
    ],
    "TraceV2PropagationBreakpoint": [
        ("type", TEXT, REQ),
        ("file", TEXT, REQ),
        ("line", COUNT, REQ),
        ("from_method", TEXT, REQ),
        ("to_method", TEXT, REQ),
        ("param", TEXT, REQ),
        ("details", TEXT, REQ),
    ],
    "TraceV2Finding": [
        ("kind", TEXT, REQ),
        ("line", COUNT, REQ),
        ("severity", TEXT, REQ),
        ("message", TEXT, REQ),
        ("confidence", NUMBER, REQ),
        ("related_lines", list_of(COUNT), REQ),
    ],
}


def is_empty(value):
    return value is None or value == [] or value == {}


def check_value(value, kind, where):
    if isinstance(kind, tuple):
        container, item = kind
        if container == "list":
            assert isinstance(value, list), f"{where}: expected a list, got {value!r}"
            for i, element in enumerate(value):
                check_value(element, item, f"{where}[{i}]")
        else:
            assert isinstance(value, dict), f"{where}: expected a map, got {value!r}"
            for key, element in value.items():
                check_value(element, item, f"{where}[{key!r}]")
    elif kind in RECORDS:
        check_record(value, kind, where)
    elif kind == TEXT:
        assert isinstance(value, str), f"{where}: expected text, got {value!r}"
    elif kind == COUNT:
        assert type(value) is int and 0 <= value < 2**64, f"{where}: expected a count, got {value!r}"
    elif kind == SIGNED:
        assert type(value) is int and -(2**63) <= value < 2**63, f"{where}: got {value!r}"
    elif kind == NUMBER:
        # Not finite numbers are written as null.
        assert value is None or (type(value) in (int, float) and math.isfinite(value)), where
    elif kind == FLAG:
        assert type(value) is bool, f"{where}: expected a flag, got {value!r}"
    else:
        raise AssertionError(f"unknown kind {kind}")


def check_record(value, record, where="trace_v2"):
    """Asserts that `value` is exactly the JSON form of `record`."""
    assert isinstance(value, dict), f"{where}: expected {record}, got {value!r}"
    fields = RECORDS[record]
    names = {name for name, _, _ in fields}
    extra = set(value) - names
    assert not extra, f"{where}: keys that {record} does not have: {sorted(extra)}"
    for name, kind, presence in fields:
        at = f"{where}.{name}"
        if name not in value:
            assert presence in (OMIT, EMPTY), f"{at}: missing"
            continue
        member = value[name]
        if presence == OMIT:
            assert member is not None, f"{at}: written although absent"
        if presence == EMPTY:
            assert not is_empty(member), f"{at}: written although empty"
        if presence == NULL and member is None:
            continue
        check_value(member, kind, at)


def check_trace_v2(member):
    check_record(member, "TraceV2Output")
