/*
 * Keeps a sketch's entities in blocks that list copies can share, tests a placement for identity
 * and derives a name from a path. The vector constructor, set and splice all end in
 * replace_blocks, which builds new blocks and calls renumber; erase_positions rebuilds its own
 * blocks and calls renumber too, while push_back adjusts the totals itself. Lookups rely on
 * starts_, size_ and ascending_ agreeing with blocks_, so a change to blocks_ must bring them up
 * to date before the next lookup.
 */
#include "doc/records.h"

#include <algorithm>
#include <iterator>

#include "core/util/utf8.h"

namespace corvantile::doc {

namespace {

EntityList::BlockPtr make_block(std::vector<Entity> entities) {
  auto block = std::make_shared<EntityList::Block>();
  // Looks for a neighbouring pair that doesn't rise, so a repeated id such as 3, 3 clears the flag
  // as well. A block of one entity counts as ascending.
  block->ascending =
      std::adjacent_find(entities.begin(), entities.end(),
                         [](const Entity& a, const Entity& b) { return a.id >= b.id; }) == entities.end();
  for (const Entity& e : entities) block->max_id = std::max(block->max_id, e.id);
  block->entities = std::move(entities);
  return block;
}

}  // namespace

EntityList::EntityList(std::vector<Entity> entities) {
  replace_blocks(0, 0, std::move(entities));
}

// Rebuilds what is derived from blocks_ without walking the entities: blocks of 150, 150 and 40
// give starts 0, 150 and 300 and size 340. Reading back() and front() across a boundary needs
// every block to be non-empty.
void EntityList::renumber() {
  starts_.resize(blocks_.size());
  size_ = 0;
  ascending_ = true;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    starts_[i] = size_;
    size_ += blocks_[i]->entities.size();
    ascending_ = ascending_ && blocks_[i]->ascending &&
                 (i == 0 || blocks_[i - 1]->entities.back().id < blocks_[i]->entities.front().id);
  }
}

void EntityList::replace_blocks(std::size_t first, std::size_t last, std::vector<Entity> entities) {
  // As few blocks as hold them, of even sizes.
  const std::size_t count = (entities.size() + kBlock - 1) / kBlock;
  std::vector<BlockPtr> made;
  made.reserve(count);
  for (std::size_t i = 0, at = 0; i < count; ++i) {
    // Cumulative bounds spread the remainder: 257 entities need 2 blocks, cut at 128 and 257. No
    // entities give a count of 0, so this division is never reached.
    const std::size_t next = entities.size() * (i + 1) / count;
    made.push_back(make_block(std::vector<Entity>(std::make_move_iterator(entities.begin() + at),
                                                  std::make_move_iterator(entities.begin() + next))));
    at = next;
  }
  const auto at = [&](std::size_t i) { return blocks_.begin() + static_cast<std::ptrdiff_t>(i); };
  // The position is worked out again for the insert because the erase invalidates iterators. With
  // first equal to last nothing is erased and the new blocks go in before first.
  blocks_.erase(at(first), at(last));
  blocks_.insert(at(first), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  renumber();
}

std::pair<std::size_t, std::size_t> EntityList::locate(std::size_t pos) const {
  // The first start above pos belongs to the following block, hence the minus one: with starts 0,
  // 150 and 300, pos 150 stops at index 2 and gives block 1. The list must not be empty, or the
  // subtraction wraps.
  const std::size_t block =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
  return {block, starts_[block]};
}

const Entity& EntityList::operator[](std::size_t pos) const {
  const auto [block, start] = locate(pos);
  return blocks_[block]->entities[pos - start];
}

std::vector<Entity> EntityList::to_vector() const {
  std::vector<Entity> out;
  out.reserve(size_);
  for (const BlockPtr& b : blocks_) out.insert(out.end(), b->entities.begin(), b->entities.end());
  return out;
}

std::optional<std::size_t> EntityList::position_of(std::uint32_t id) const {
  if (ascending_) {
    // The last block starting at or below the id holds it, if any does.
    auto b = std::upper_bound(blocks_.begin(), blocks_.end(), id, [](std::uint32_t x, const BlockPtr& block) {
      return x < block->entities.front().id;
    });
    // Either the list is empty or the id is below its first one.
    if (b == blocks_.begin()) return std::nullopt;
    --b;
    const auto& list = (*b)->entities;
    auto e = std::lower_bound(list.begin(), list.end(), id,
                              [](const Entity& x, std::uint32_t v) { return x.id < v; });
    if (e == list.end() || e->id != id) return std::nullopt;
    return starts_[static_cast<std::size_t>(b - blocks_.begin())] +
           static_cast<std::size_t>(e - list.begin());
  }
  // Ids out of order may also repeat, so the scan runs from the front to return the first match.
  std::size_t pos = 0;
  for (const Entity& e : *this) {
    if (e.id == id) return pos;
    ++pos;
  }
  return std::nullopt;
}

std::uint32_t EntityList::max_id() const {
  if (ascending_) return empty() ? 0 : back().id;
  std::uint32_t out = 0;
  for (const BlockPtr& b : blocks_) out = std::max(out, b->max_id);
  return out;
}

void EntityList::push_back(Entity e) {
  // Worked out while back() is still the old last entity. An equal id makes it false.
  const bool after = empty() || back().id < e.id;
  if (blocks_.empty() || blocks_.back()->entities.size() >= kBlock) {
    // The new block starts at the old size, so this comes before size_ is increased.
    starts_.push_back(size_);
    blocks_.push_back(make_block({std::move(e)}));
  } else {
    // The last block is copied unless this list alone holds it.
    if (blocks_.back().use_count() != 1) blocks_.back() = std::make_shared<Block>(*blocks_.back());
    auto& last = const_cast<Block&>(*blocks_.back());  // made here as a mutable block
    last.ascending = last.ascending && after;
    last.max_id = std::max(last.max_id, e.id);
    last.entities.push_back(std::move(e));
  }
  ++size_;
  ascending_ = ascending_ && after;
}

void EntityList::set(std::size_t pos, Entity e) {
  splice(pos, 1, {std::move(e)});
}

// Gathers the touched blocks into one vector, edits that and rebuilds them; the other blocks stay
// shared. pos may equal size() to append, but the taken range must lie within the list. With two
// blocks of 150, taking 20 from position 140 rebuilds both, since 159 is in the second.
void EntityList::splice(std::size_t pos, std::size_t count, std::vector<Entity> with) {
  // Handled apart because locate needs a block and size_ - 1 would wrap at zero.
  if (blocks_.empty()) {
    replace_blocks(0, 0, std::move(with));
    return;
  }
  // The blocks that hold the taken entities, or the one to put them in.
  const auto [first, start] = locate(std::min(pos, size_ - 1));
  const std::size_t last = count == 0 ? first + 1 : locate(pos + count - 1).first + 1;
  std::vector<Entity> entities;
  for (std::size_t b = first; b < last; ++b)
    entities.insert(entities.end(), blocks_[b]->entities.begin(), blocks_[b]->entities.end());
  const auto at = entities.begin() + static_cast<std::ptrdiff_t>(pos - start);
  // Inserts at the iterator that erase returns, as `at` is no longer valid by then.
  entities.insert(entities.erase(at, at + static_cast<std::ptrdiff_t>(count)),
                  std::make_move_iterator(with.begin()), std::make_move_iterator(with.end()));
  replace_blocks(first, last, std::move(entities));
}

void EntityList::erase_positions(std::span<const std::size_t> positions) {
  if (positions.empty()) return;
  std::vector<BlockPtr> kept;
  kept.reserve(blocks_.size());
  std::size_t next = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::size_t end = starts_[b] + blocks_[b]->entities.size();
    // A block that loses nothing is passed on as the same pointer, so it stays shared.
    if (next == positions.size() || positions[next] >= end) {
      kept.push_back(std::move(blocks_[b]));
      continue;
    }
    std::vector<Entity> left;
    for (std::size_t i = starts_[b]; i < end; ++i) {
      // A repeated or descending position would never match again, and next would stay stuck on
      // it.
      if (next < positions.size() && positions[next] == i) {
        ++next;
        continue;
      }
      // Copied, not moved, because other lists may hold this block.
      left.push_back(blocks_[b]->entities[i - starts_[b]]);
    }
    // Dropping an emptied block keeps the rule that no block is empty.
    if (!left.empty()) kept.push_back(make_block(std::move(left)));
  }
  blocks_ = std::move(kept);
  renumber();
}

bool EntityList::operator==(const EntityList& other) const {
  if (size_ != other.size_) return false;
  // Equal block pointers settle it without reading entities. Lists cut into different blocks can
  // still be equal, so the walk below decides.
  if (blocks_ == other.blocks_) return true;
  return std::equal(begin(), end(), other.begin());
}

bool Transform::is_identity() const {
  return scale == 1.0 && translate == Point3{0.0, 0.0, 0.0} && rotate == Point3{0.0, 0.0, 0.0};
}

std::string file_stem_or_part(std::string_view path) {
  // Trailing separators and "." components name no file of their own.
  for (;;) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
      path.remove_suffix(1);
    } else if (path == "." || path.ends_with("/.") || path.ends_with("\\.")) {
      // Only the dot goes here and the next pass takes the separator: "a/b/." becomes "a/b/", then
      // "a/b".
      path.remove_suffix(1);
      if (path.empty()) break;
    } else {
      break;
    }
  }
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return "part";
  const std::size_t dot = name.rfind('.');
  // Cuts at the last dot only, so "a.tar.gz" gives "a.tar". A leading dot starts no extension, so
  // ".cfg" stays whole.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return utf8::lossy(stem);
}

}  // namespace corvantile::doc
