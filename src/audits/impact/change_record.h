/*
 * Plain records for one detected change between two versions of a method and for the entries in
 * its payload, each paired with a RecordTraits specialization that names the record and maps its
 * members to JSON keys. The change rules fill a ChangeRecord's type, severity and message, then
 * set only the optional payload members their rule uses; omit_when_absent keeps the unset ones out
 * of the written object. The changes member already holds converted JSON, so one member can carry
 * an array of any entry type.
 */
#pragma once
// One typed change between the committed and the working version of a method, and the entries
// its payload lists. Payload members are present only for the types that carry them.

#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::audits::impact {

// A positional parameter whose name differs at the same index: position is that index in the
// position-ordered list of non-keyword-only parameters, from is the old name and to the new one.
struct ParamRename {
  std::string from;
  std::string to;
  uint64_t position = 0;
};

struct ChangeRecord {
  std::string type;
  std::string severity; // "breaking" or "info"
  std::string message;
  // Set only on param_renamed records.
  std::optional<std::vector<ParamRename>> renames;
  // old_order and new_order are set together, only on param_reordered records, to each version's
  // positional name list.
  std::optional<std::vector<std::string>> old_order;
  std::optional<std::vector<std::string>> new_order;
  std::optional<json::Value> changes; // an array of one of the entry records below
  // added and removed hold sorted names from a set difference; with_difference sets both even when
  // one is empty, while the return-type rules set only the non-empty one.
  std::optional<std::vector<std::string>> added;
  std::optional<std::vector<std::string>> removed;
  std::optional<uint64_t> from; // counts of return paths
  std::optional<uint64_t> to;
};

/// A default that appeared or disappeared.
struct DefaultEntry {
  std::string param;
  std::string default_text;
};

struct DefaultChange {
  std::string param;
  std::string from;
  std::string to;
};

struct AnnotationChange {
  std::string param;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct ShapeChange {
  std::string param;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

struct VariableTypeChange {
  std::string var;
  std::optional<std::string> from; // null for a variable new in the working version
  // No entry is made for a variable that only the committed version types, which is why to is
  // never null.
  std::string to;
};

} // namespace ostrel::audits::impact

namespace ostrel::json {

template <> struct RecordTraits<audits::impact::ParamRename> {
  using R = audits::impact::ParamRename;
  static constexpr std::string_view name = "ParamRename";
  static constexpr auto fields = std::make_tuple(field("from", &R::from), field("to", &R::to),
                                                 field("position", &R::position));
};

template <> struct RecordTraits<audits::impact::ChangeRecord> {
  using R = audits::impact::ChangeRecord;
  static constexpr std::string_view name = "ChangeRecord";
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("severity", &R::severity), field("message", &R::message),
      field("renames", &R::renames, Presence::omit_when_absent),
      field("old_order", &R::old_order, Presence::omit_when_absent),
      field("new_order", &R::new_order, Presence::omit_when_absent),
      field("changes", &R::changes, Presence::omit_when_absent),
      field("added", &R::added, Presence::omit_when_absent),
      field("removed", &R::removed, Presence::omit_when_absent),
      field("from", &R::from, Presence::omit_when_absent),
      field("to", &R::to, Presence::omit_when_absent));
};

template <> struct RecordTraits<audits::impact::DefaultEntry> {
  using R = audits::impact::DefaultEntry;
  static constexpr std::string_view name = "DefaultEntry";
  static constexpr auto fields =
      std::make_tuple(field("param", &R::param), field("default", &R::default_text));
};

template <> struct RecordTraits<audits::impact::DefaultChange> {
  using R = audits::impact::DefaultChange;
  static constexpr std::string_view name = "DefaultChange";
  static constexpr auto fields =
      std::make_tuple(field("param", &R::param), field("from", &R::from), field("to", &R::to));
};

template <> struct RecordTraits<audits::impact::AnnotationChange> {
  using R = audits::impact::AnnotationChange;
  static constexpr std::string_view name = "AnnotationChange";
  static constexpr auto fields = std::make_tuple(
      field("param", &R::param), field("from", &R::from, Presence::null_when_absent),
      field("to", &R::to, Presence::null_when_absent));
};

template <> struct RecordTraits<audits::impact::ShapeChange> {
  using R = audits::impact::ShapeChange;
  static constexpr std::string_view name = "ShapeChange";
  static constexpr auto fields = std::make_tuple(
      field("param", &R::param), field("added", &R::added), field("removed", &R::removed));
};

template <> struct RecordTraits<audits::impact::VariableTypeChange> {
  using R = audits::impact::VariableTypeChange;
  static constexpr std::string_view name = "VariableTypeChange";
  static constexpr auto fields =
      std::make_tuple(field("var", &R::var), field("from", &R::from, Presence::null_when_absent),
                      field("to", &R::to));
};

} // namespace ostrel::json
