// A sketch's entity list: the same answers as a plain vector of entities
// under every edit, and copies that share what an edit didn't touch.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "doc/records.h"

namespace corvantile::doc {
namespace {

Entity line(std::uint32_t id) {
  return {id, shape::Line{{double(id), 0.0}, {double(id), 1.0}}};
}

// The blocks of `b` that `a` holds too.
std::size_t shared_blocks(const EntityList& a, const EntityList& b) {
  std::unordered_set<const EntityList::Block*> held;
  for (const auto& block : a.blocks()) held.insert(block.get());
  return static_cast<std::size_t>(
      std::ranges::count_if(b.blocks(), [&](const auto& block) { return held.contains(block.get()); }));
}

void expect_same(const EntityList& list, const std::vector<Entity>& want, const std::string& step) {
  ASSERT_EQ(list.size(), want.size()) << step;
  EXPECT_EQ(list.to_vector(), want) << step;
  std::uint32_t max_id = 0;
  bool ascending = true;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(list[i], want[i]) << step << " at " << i;
    max_id = std::max(max_id, want[i].id);
    ascending = ascending && (i == 0 || want[i - 1].id < want[i].id);
  }
  EXPECT_EQ(list.max_id(), max_id) << step;
  EXPECT_EQ(list.ids_ascending(), ascending) << step;
  for (std::uint32_t id : {0u, 1u, 7u, 300u, 5000u, 70000u}) {
    auto found = std::ranges::find(want, id, &Entity::id);
    const std::optional<std::size_t> pos =
        found == want.end() ? std::nullopt : std::optional<std::size_t>(found - want.begin());
    EXPECT_EQ(list.position_of(id), pos) << step << " id " << id;
  }
  for (const auto& block : list.blocks()) {
    EXPECT_FALSE(block->entities.empty()) << step;
    EXPECT_LE(block->entities.size(), EntityList::kBlock) << step;
  }
}

TEST(EntityList, EditsGiveWhatAVectorGives) {
  std::mt19937 rng(7);
  std::vector<Entity> want;
  for (std::uint32_t id = 1; id <= 1500; ++id) want.push_back(line(id));
  EntityList list(want);
  std::uint32_t next = 1501;
  for (int step = 0; step < 300; ++step) {
    const std::string name = "step " + std::to_string(step);
    const EntityList before = list;
    switch (rng() % 5) {
      case 0: {
        for (int i = 0, n = 1 + int(rng() % 40); i < n; ++i) {
          list.push_back(line(next));
          want.push_back(line(next++));
        }
        break;
      }
      case 1: {
        if (want.empty()) break;
        const std::size_t pos = rng() % want.size();
        Entity e = want[pos];
        e.shape = shape::Circle{{1.0, 2.0}, double(step + 1)};
        list.set(pos, e);
        want[pos] = e;
        break;
      }
      case 2: {
        // A trim: one entity becomes pieces under fresh ids (the ids no
        // longer ascend).
        const std::size_t pos = want.empty() ? 0 : rng() % want.size();
        const std::size_t count = want.empty() ? 0 : 1;
        std::vector<Entity> pieces;
        for (int i = 0, n = int(rng() % 3); i < n; ++i) pieces.push_back(line(next++));
        list.splice(pos, count, pieces);
        want.erase(want.begin() + std::ptrdiff_t(pos), want.begin() + std::ptrdiff_t(pos + count));
        want.insert(want.begin() + std::ptrdiff_t(pos), pieces.begin(), pieces.end());
        break;
      }
      default: {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < want.size(); ++i)
          if (rng() % 23 == 0) positions.push_back(i);
        list.erase_positions(positions);
        for (auto p = positions.rbegin(); p != positions.rend(); ++p)
          want.erase(want.begin() + std::ptrdiff_t(*p));
        break;
      }
    }
    expect_same(list, want, name);
    // The copy kept before the edit is as it was.
    EXPECT_EQ(before == list, before.to_vector() == want) << name;
  }
}

// A change copies the blocks it touches and shares the others with the
// list it was copied from, which stays as it was.
TEST(EntityList, CopiesShareWhatAnEditLeaves) {
  std::vector<Entity> all;
  for (std::uint32_t id = 1; id <= 100 * EntityList::kBlock; ++id) all.push_back(line(id));
  EntityList list(all);
  // 100 full blocks and one of a single entity.
  all.push_back(line(90000));
  list.push_back(all.back());
  const std::size_t blocks = list.blocks().size();
  ASSERT_EQ(blocks, 101u);

  EntityList added = list;
  added.push_back(line(100000));
  EXPECT_EQ(shared_blocks(list, added), blocks - 1);
  EntityList set = list;
  set.set(5000, {5001, shape::Circle{{0, 0}, 1}});
  EXPECT_EQ(shared_blocks(list, set), blocks - 1);
  EntityList removed = list;
  removed.erase_positions(std::vector<std::size_t>{10, 11, 20000});
  EXPECT_EQ(shared_blocks(list, removed), blocks - 2);
  EntityList trimmed = list;
  trimmed.splice(300, 1, {line(200000), line(200001)});
  EXPECT_EQ(shared_blocks(list, trimmed), blocks - 1);
  EXPECT_EQ(list.to_vector(), all);

  // A list alone in holding its last block grows it in place.
  const EntityList::Block* last = added.blocks().back().get();
  added.push_back(line(100001));
  EXPECT_EQ(added.blocks().back().get(), last);
}

}  // namespace
}  // namespace corvantile::doc
