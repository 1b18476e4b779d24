#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Values kept across runs by a key of words (the bits of everything their
// making reads), shared by threads. Where a key names objects by their
// addresses, the objects are held beside the value (`Held`) so that no
// other object takes those addresses while the value is kept. The memo
// starts afresh once it holds `Bound` values, so a long session keeps no
// more than that.
namespace corvantile::memo {

struct NothingHeld {};

template <class Value, std::size_t Bound, class Held = NothingHeld>
class BoundedMemo {
 public:
  using Key = std::vector<std::uint64_t>;

  std::optional<Value> find(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto it = kept_.find(key);
    if (it == kept_.end()) return std::nullopt;
    return it->second.value;
  }

  void keep(Key key, Value value, Held held = {}) {
    const std::lock_guard lock(mutex_);
    if (kept_.size() >= Bound) kept_.clear();
    kept_.try_emplace(std::move(key), Entry{std::move(value), std::move(held)});
  }

 private:
  struct Entry {
    Value value;
    Held held;
  };
  std::mutex mutex_;
  std::map<Key, Entry> kept_;
};

}  // namespace corvantile::memo
