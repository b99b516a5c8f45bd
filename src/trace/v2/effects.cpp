/*
 * Classifies one call's side effects as network, database, filesystem, state mutation and external
 * call, and adds evidence tags, a tier and a confidence. Each external category goes through
 * test_effect: a receiver type matching that category's type words counts first, and the call-text
 * words are tried only when it does not. A built-in receiver type turns all three external
 * categories off. State mutation depends only on the called name, and the tier and confidence
 * depend on whether any external effect was found and whether a receiver type was given.
 */
#include "trace/v2/effects.h"

#include "analyzers/word_match.h"

#include <algorithm>
#include <array>

namespace ostrel::trace {
namespace {

using analyzers::contains_any;
using std::string_view_literals::operator""sv;

// Compared for exact equality with the receiver type, so only a bare built-in name such as "list"
// counts; the comparison is case-sensitive, which is why the entries are lower-case.
constexpr std::array kBuiltinTypes = {
    "str"sv,       "int"sv,  "float"sv,    "bool"sv,  "list"sv,    "dict"sv,
    "set"sv,       "tuple"sv, "frozenset"sv, "bytes"sv, "bytearray"sv, "none"sv,
    "nonetype"sv,  "range"sv, "complex"sv,  "memoryview"sv};

// Each type-word list is searched in the receiver type and each call-word list in the lower-cased
// call text, both through contains_any.
constexpr std::array kNetworkTypes = {"http"sv, "request"sv, "urllib"sv, "aiohttp"sv, "socket"sv,
                                      "grpc"sv};
constexpr std::array kNetworkCalls = {"http"sv,    "request"sv, "socket"sv, "urlopen"sv,
                                      "post("sv,   "get("sv,    "grpc"sv};
constexpr std::array kDbTypes = {"sqlalchemy"sv, "django"sv,  "cursor"sv,
                                 "connection"sv, "session"sv, "query"sv};
constexpr std::array kDbCalls = {"execute"sv,  "cursor"sv,   "commit"sv,  "rollback"sv,
                                 "fetchone"sv, "fetchall"sv, "query("sv,  ".save("sv,
                                 ".create("sv, ".delete("sv, ".update("sv, ".filter("sv};
constexpr std::array kFileTypes = {"file"sv, "path"sv, "io"sv, "os"sv, "pathlib"sv};
constexpr std::array kFileCalls = {"open("sv,  "file."sv, "os.path"sv, "pathlib"sv, "shutil"sv,
                                   "read("sv,  "write("sv, "mkdir"sv,  "rmdir"sv,   "unlink"sv,
                                   "subprocess"sv, "system("sv};
constexpr std::array kMutators = {"append"sv, "extend"sv,  "insert"sv, "remove"sv,
                                  "pop"sv,    "clear"sv,   "update"sv, "add"sv,
                                  "discard"sv, "sort"sv,   "reverse"sv, "setdefault"sv};

/// One effect: the type test, and the call-text test only when the type test fails.
struct Test {
  bool by_type = false;
  bool set = false;
};

// Returns an empty Test for a built-in receiver, even if the call text would match; a str receiver
// whose call text contains "open(" gets no filesystem effect.
template <size_t N, size_t M>
Test test_effect(bool typed_non_builtin, bool builtin, std::string_view type, std::string_view call,
                 const std::array<std::string_view, N>& type_words,
                 const std::array<std::string_view, M>& call_words) {
  if (builtin) return {};
  Test t;
  // Only a known, non-built-in type can set by_type; for an unknown type the call words alone
  // decide.
  t.by_type = typed_non_builtin && contains_any(type, type_words);
  t.set = t.by_type || contains_any(call, call_words);
  return t;
}

} // namespace

TraceV2EventEffects classify_call(std::string_view receiver_type, std::string_view called_name,
                                  std::string_view call_text) {
  const bool known = !receiver_type.empty();
  const bool builtin =
      std::find(kBuiltinTypes.begin(), kBuiltinTypes.end(), receiver_type) != kBuiltinTypes.end();
  // The call words are lower-case, so the text is lowered before matching. The receiver type is
  // not lowered here, so the caller must pass it lower-cased.
  const std::string call = analyzers::lower_ascii(call_text);
  const auto network =
      test_effect(known, builtin, receiver_type, call, kNetworkTypes, kNetworkCalls);
  const auto db = test_effect(known, builtin, receiver_type, call, kDbTypes, kDbCalls);
  const auto file = test_effect(known, builtin, receiver_type, call, kFileTypes, kFileCalls);

  TraceV2EventEffects e;
  e.network = network.set;
  e.db = db.set;
  e.filesystem = file.set;
  // Name-only test, applied even to built-in receivers: "set_name", "cache_set" and exact names
  // such as "append" count, but "append_all" does not.
  e.state_mutation = called_name.starts_with("set_") || called_name.ends_with("_set") ||
                     std::find(kMutators.begin(), kMutators.end(), called_name) != kMutators.end();
  e.external_call = e.db || e.network || e.filesystem;

  // "receiver_type_inferred" needs only a non-empty type, so a built-in type also gets it.
  if (known) e.evidence.emplace_back("receiver_type_inferred");
  if (network.by_type) e.evidence.emplace_back("receiver_type_network");
  if (db.by_type) e.evidence.emplace_back("receiver_type_db");
  if (file.by_type) e.evidence.emplace_back("receiver_type_filesystem");
  if (e.network) e.evidence.emplace_back("network_pattern_match");
  if (e.db) e.evidence.emplace_back("db_pattern_match");
  if (e.filesystem) e.evidence.emplace_back("filesystem_pattern_match");

  // A non-empty type with a database match gives "certain" 0.85, and an unknown type with a text
  // match gives "likely" 0.74. With no external effect, the result is "possible" 0.65 for any
  // non-empty type (built-ins included) or 0.58 otherwise.
  if (e.external_call) {
    e.tier = known ? "certain" : "likely";
    e.confidence = known ? 0.85 : 0.74;
  } else {
    e.tier = "possible";
    e.confidence = known ? 0.65 : 0.58;
  }
  return e;
}

} // namespace ostrel::trace
