#pragma once
// The native tree converter: turns the tree objects that ast.parse returns into our JSON value,
// exactly as the dictionaries of ast2json, written by json.dumps and read back by our reader,
// came out (node for node, member for member, kind for kind), without the text in between.

#include "common/stop.h"
#include "json/value.h"
#include "python/py_ref.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace ostrel::py {

/// How many values the copies that Tuple.dims makes of tuples' elements may add to a tree: this
/// many, plus kDimsCopyRatio times the values converted from the tree's own objects.
inline constexpr size_t kDimsCopyAllowance = 2'000'000;
inline constexpr size_t kDimsCopyRatio = 16;

/// How many of the tree's objects a conversion reads between two pauses (a few milliseconds).
inline constexpr size_t kPauseEvery = 4096;

/// Converts the syntax tree `tree` (an ast.AST node). The interpreter lock must be held.
///
/// - A node is an object with "_type" (its class name) and every public attribute that dir()
///   lists on it; lists are arrays, None is null, strings are UTF-8 text (surrogates as
///   str_to_tree_text reads them), bytes their UTF-8 text or else lower-case hex, complex
///   numbers their str(), Ellipsis "...".
/// - An int that fits 64 bits is a signed (negative) or unsigned (non-negative) integer, as the
///   reader kept them; a larger one is the double it rounds to, and infinity past a double's
///   range. Floats stay floats, infinities and NaN included: the writer writes those as null.
///
/// - Tuple.dims repeats a tuple's elements, so each level of tuples nested in tuples doubles the
///   tree. Copies past kDimsCopyAllowance + kDimsCopyRatio x (values converted from the tree's
///   own objects) fail with MemoryError instead of taking the machine's memory (Python's own
///   tree of such a file is small; the text bridge's dictionaries never came to an end on one).
///   Data nested four tuples deep stays within the ratio, however large.
///
/// Returns nullopt with a Python error set on failure. A tree that its JSON text would nest
/// deeper than json::kMaxNesting levels fails with ValueError "JSON parse error: recursion limit
/// exceeded at line 1 column C", C being where that text opens the first container too deep.
///
/// Every kPauseEvery objects read, the conversion pauses: on the main thread it runs the
/// pending signal handlers (an exception of theirs, KeyboardInterrupt, is the failure); on any
/// other it lets the interpreter lock go for a moment, so that a main thread waiting for it to
/// run those handlers gets it. Once `stop` is requested it gives up, with no Python error set.
std::optional<json::Value> convert_tree(PyObject* tree, const StopToken& stop = {});

/// convert_tree of a tree that nothing but the caller holds (the tree ast.parse returned): its
/// nodes are emptied as they are read, so that Python's tree goes while ours is made rather
/// than after. A part that something else holds too is left whole. A tree too deep fails as
/// above, its column found on a tree parse_again() makes anew (with a Python error set when
/// that fails).
std::optional<json::Value> convert_owned_tree(PyObject* tree, const StopToken& stop,
                                              const std::function<PyRef()>& parse_again);

/// Of the same tree, only what a scan for the calls of `name` reads: {"_type": "Module",
/// "body": [...]} listing, in walk order, the outermost Call nodes whose func is a Name with id
/// `name` or an Attribute with attr `name`, and the Assign and AnnAssign statements whose value
/// is such a call, each converted whole as convert_tree converts it. The rest of the tree is
/// read, not converted: nesting too deep fails as above, while the copies of Tuple.dims outside
/// those nodes are never made, so their allowance does not apply there.
/// It pauses and stops as convert_tree does.
std::optional<json::Value> convert_calls(PyObject* tree, std::string_view name,
                                         const StopToken& stop = {});

} // namespace ostrel::py
