#pragma once
// What the tree converter knows about each class of syntax-tree node: its name and the public
// attributes that dir() lists on its instances, worked out once per class. The tree must show
// exactly those attributes, deprecated aliases included (Constant.n and .s, Tuple.dims), because
// that is the rule of the dictionaries the tree was first made from.

#include "python/py_ref.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel::py {

/// Where a member's value comes from.
enum class MemberSource {
  instance,  // the instance's own dictionary; when absent there, the class's value (if any)
  alias,     // a deprecated alias that the ast module defines as another field's value
  attribute, // an ordinary attribute read (a descriptor of the class, or anything else)
};

struct NodeMember {
  PyRef name;      // interned attribute name
  std::string key; // its UTF-8 text: the member's key in the tree
  MemberSource source = MemberSource::instance;
  bool class_default = false; // instance: the class holds a value to read in its place
  size_t alias_of = 0;        // alias: index of the member whose value it repeats
};

struct NodeType {
  PyRef type;                      // keeps the class, the cache's key, alive
  std::string name;                // the class's __name__: the node's "_type"
  std::vector<NodeMember> members; // in dir() order (sorted), which is also the text order
};

/// One member's value on one node: `present` is false when dir() would not list it.
/// False with a Python error set when reading fails.
bool read_member(PyObject* node, PyObject* dict, const NodeType& type, const NodeMember& member,
                 PyRef& value, bool& present);

/// The node's own dictionary of attributes (a new reference), or null with a Python error set.
PyRef node_dict(PyObject* node);

/// Descriptions of node classes, cached for the life of the process. Used under the interpreter
/// lock only; the lock may be released inside Python calls made while describing a class, so a
/// class may be described twice, and the first description stored wins.
class NodeTypes {
public:
  /// The description of `value`'s class when it is a syntax-tree node; null otherwise. `error`
  /// is set (with a Python error) when finding out failed.
  const NodeType* node_type(PyObject* value, bool& error);

  /// True when the node's own attributes are the ones its class description expects (each
  /// instance member present in `dict` counted in `found`).
  static bool matches(PyObject* dict, Py_ssize_t found);

  /// A description made from this one node alone, for a node whose attributes differ from the
  /// others of its class. Null with a Python error set on failure.
  static std::unique_ptr<NodeType> describe(PyObject* node);

  /// The description to read `node` by: `shared` (its class's) when the node's own attributes
  /// (`dict`) are the instance members it expects, else one made from this node alone, kept in
  /// `own`. Null with a Python error set on failure.
  static const NodeType* describing(PyObject* node, PyObject* dict, const NodeType& shared,
                                    std::unique_ptr<NodeType>& own);

  /// The process-wide cache.
  static NodeTypes& shared();

private:
  std::unordered_map<PyObject*, std::unique_ptr<NodeType>> known_;
  PyRef ast_base_; // ast.AST
};

} // namespace ostrel::py
