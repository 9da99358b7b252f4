#pragma once
// A concurrent map from instance id to entry, spread over shards, each guarded by its own
// reader-writer lock; keys are hashed with a key chosen at random per table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ondrask::browser {

template <class Value>
class RunningTable {
 public:
  using Map = std::unordered_map<std::string, Value>;

  explicit RunningTable(std::size_t shard_count = default_shard_count())
      : seed_(std::random_device{}()), shards_(shard_count) {}

  // Inserts unless the key is present; false (and `value` untouched) when it is.
  bool try_insert(const std::string& key, Value& value) {
    auto& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    auto [it, inserted] = shard.map.try_emplace(key, std::move(value));
    return inserted;
  }
  // Inserts unless the key is present or `blocks(other_key, other_value)` holds for an entry, all
  // in one step (every shard is locked meanwhile). The key that stood in the way, or none when
  // `value` went in (otherwise it is left untouched).
  template <class Blocks>
  std::optional<std::string> try_insert_unless(const std::string& key, Value& value, Blocks&& blocks) {
    std::vector<std::unique_lock<std::shared_mutex>> locks;
    locks.reserve(shards_.size());
    for (auto& shard : shards_) locks.emplace_back(shard.lock);  // always in index order
    auto& target = shard_of(key);
    if (target.map.contains(key)) return key;
    for (auto& shard : shards_)
      for (const auto& [other_key, other_value] : shard.map)
        if (blocks(other_key, other_value)) return other_key;
    target.map.emplace(key, std::move(value));
    return std::nullopt;
  }
  // A copy of the entry, if there is one.
  std::optional<Value> find(std::string_view key) {
    auto& shard = shard_of(key);
    std::shared_lock guard(shard.lock);
    auto it = shard.map.find(std::string(key));
    if (it == shard.map.end()) return std::nullopt;
    return it->second;
  }
  // Inserts or replaces.
  void insert(const std::string& key, Value value) {
    auto& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    shard.map.insert_or_assign(key, std::move(value));
  }
  std::optional<Value> remove(std::string_view key) {
    auto& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    auto it = shard.map.find(std::string(key));
    if (it == shard.map.end()) return std::nullopt;
    Value value = std::move(it->second);
    shard.map.erase(it);
    return value;
  }
  // Removes the entry only when `matches(value)` holds for it.
  template <class Predicate>
  std::optional<Value> remove_if(std::string_view key, Predicate&& matches) {
    auto& shard = shard_of(key);
    std::lock_guard guard(shard.lock);
    auto it = shard.map.find(std::string(key));
    if (it == shard.map.end() || !matches(it->second)) return std::nullopt;
    Value value = std::move(it->second);
    shard.map.erase(it);
    return value;
  }
  bool contains(std::string_view key) {
    auto& shard = shard_of(key);
    std::shared_lock guard(shard.lock);
    return shard.map.contains(std::string(key));
  }
  // Takes each shard's lock for writing in turn.
  void clear() {
    for (auto& shard : shards_) {
      std::lock_guard guard(shard.lock);
      shard.map.clear();
    }
  }
  std::size_t size() {
    std::size_t total = 0;
    for (auto& shard : shards_) {
      std::shared_lock guard(shard.lock);
      total += shard.map.size();
    }
    return total;
  }
  // Calls `visit(key, value)` for every entry, holding the shard's read lock meanwhile.
  template <class Visitor>
  void for_each(Visitor&& visit) {
    for (auto& shard : shards_) {
      std::shared_lock guard(shard.lock);
      for (const auto& [key, value] : shard.map) visit(key, value);
    }
  }

 private:
  struct Shard {
    std::shared_mutex lock;
    Map map;
  };

  static std::size_t default_shard_count() {
    std::size_t wanted = std::max<std::size_t>(1, std::thread::hardware_concurrency()) * 4;
    std::size_t count = 1;
    while (count < wanted) count <<= 1;
    return count;
  }

  Shard& shard_of(std::string_view key) {
    // splitmix64 over the seeded hash, so the shard does not follow from the id alone.
    std::uint64_t h = std::hash<std::string_view>{}(key) ^ seed_;
    h += 0x9e3779b97f4a7c15ULL;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return shards_[h % shards_.size()];
  }

  std::uint64_t seed_;
  std::vector<Shard> shards_;
};

}  // namespace ondrask::browser
