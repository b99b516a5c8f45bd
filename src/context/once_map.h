#pragma once
// The memo behind the per-call context's texts, trees and analyses.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

/// A memo that computes each key's value once, safely under concurrent first use: the first
/// caller computes, the others wait for its result. Values live as long as the map.
template <class V> class OnceMap {
public:
  /// The key's value, computed by `compute` on the first call for the key.
  template <class Compute> const V& get(const std::string& key, Compute&& compute) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto& entry = slots_[key];
      if (!entry) entry = std::make_shared<Slot>();
      slot = entry;
    }
    std::call_once(slot->once, [&] {
      slot->value.emplace(compute());
      slot->ready.store(true, std::memory_order_release);
    });
    return *slot->value;
  }

  /// Moves every computed value out and forgets the keys (no computation may be running), so
  /// that the caller can free them elsewhere.
  std::vector<V> take() {
    std::lock_guard lock(mutex_);
    std::vector<V> values;
    values.reserve(slots_.size());
    for (auto& [key, slot] : slots_) {
      if (slot->value) values.push_back(std::move(*slot->value));
    }
    slots_.clear();
    return values;
  }

  /// Moves the key's computed value out, leaving the key known with an empty value: for the
  /// last reader of a value that nothing computes any more. Nullopt when there is none.
  std::optional<V> take(const std::string& key) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto it = slots_.find(key);
      if (it == slots_.end()) return std::nullopt;
      slot = it->second;
    }
    if (!slot->ready.load(std::memory_order_acquire)) return std::nullopt;
    return std::move(*slot->value);
  }

  /// The key's value when it has been computed, else null (also while it is being computed);
  /// computes nothing and never waits.
  /// Whether a value for `key` is made or being made.
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return slots_.find(key) != slots_.end();
  }

  const V* find(const std::string& key) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto it = slots_.find(key);
      if (it == slots_.end()) return nullptr;
      slot = it->second;
    }
    if (!slot->ready.load(std::memory_order_acquire)) return nullptr;
    return &*slot->value;
  }

  /// Drops every value (no computation may be running).
  void clear() {
    std::lock_guard lock(mutex_);
    slots_.clear();
  }

private:
  struct Slot {
    std::once_flag once;
    std::optional<V> value;
    std::atomic<bool> ready{false};
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

} // namespace ostrel
