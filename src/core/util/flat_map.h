#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// An open-addressing hash map for small trivially copyable keys and values,
// for the hot lookup tables of the writers and mesh stages. It is never
// iterated (nothing read from it depends on its layout), and `clear` costs
// only as much as the entries it removes, so one table can serve many small
// runs after a large one.
namespace corvantile::flat_map {

// A 64-bit mix with good avalanche (the finaliser of MurmurHash3).
constexpr std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// `Hash` is a callable giving a 64-bit hash of a key.
template <typename K, typename V, typename Hash>
class FlatMap {
 public:
  // The value stored under the key, or `fresh` stored under it when the key
  // is new; the flag tells whether it was new.
  std::pair<V, bool> find_or_insert(const K& key, V fresh) {
    if (2 * (filled_.size() + 1) > slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
    std::size_t i = Hash{}(key)&mask_;
    while (used_[i]) {
      if (slots_[i].key == key) return {slots_[i].value, false};
      i = (i + 1) & mask_;
    }
    used_[i] = 1;
    slots_[i] = {key, fresh};
    filled_.push_back(static_cast<std::uint32_t>(i));
    return {fresh, true};
  }

  // A pointer to the value of the key, or null.
  const V* find(const K& key) const {
    if (slots_.empty()) return nullptr;
    std::size_t i = Hash{}(key)&mask_;
    while (used_[i]) {
      if (slots_[i].key == key) return &slots_[i].value;
      i = (i + 1) & mask_;
    }
    return nullptr;
  }

  // Stores the value under the key, replacing an earlier one.
  void insert_or_assign(const K& key, V value) {
    if (2 * (filled_.size() + 1) > slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
    std::size_t i = Hash{}(key)&mask_;
    while (used_[i]) {
      if (slots_[i].key == key) {
        slots_[i].value = value;
        return;
      }
      i = (i + 1) & mask_;
    }
    used_[i] = 1;
    slots_[i] = {key, value};
    filled_.push_back(static_cast<std::uint32_t>(i));
  }

  std::size_t size() const { return filled_.size(); }

  // Room for n entries without growing: the table grows once, straight to
  // its size.
  void reserve(std::size_t n) {
    std::size_t size = slots_.empty() ? 64 : slots_.size();
    while (2 * n > size) size *= 2;
    if (size > slots_.size()) grow(size);
  }

  void clear() {
    for (const std::uint32_t i : filled_) used_[i] = 0;
    filled_.clear();
  }

 private:
  struct Slot {
    K key;
    V value;
  };

  // Moves the entries to a table of `size` slots (a power of two).
  void grow(std::size_t size) {
    std::vector<Slot> old_slots(size);
    old_slots.swap(slots_);
    std::vector<std::uint32_t> old_filled;
    old_filled.swap(filled_);
    used_.assign(size, 0);
    mask_ = size - 1;
    filled_.reserve(size / 2);
    for (const std::uint32_t o : old_filled) {
      std::size_t i = Hash{}(old_slots[o].key) & mask_;
      while (used_[i]) i = (i + 1) & mask_;
      used_[i] = 1;
      slots_[i] = old_slots[o];
      filled_.push_back(static_cast<std::uint32_t>(i));
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> used_;
  std::vector<std::uint32_t> filled_;
  std::size_t mask_ = 0;
};

}  // namespace corvantile::flat_map
