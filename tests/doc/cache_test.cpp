/*
 * Pins down when cached results are reused. memo_key and font_key turn options, text and font
 * assets into string keys; memoised looks a key up in a Memo and runs the given function on a
 * miss; DocCache hands out shared records by input and memos by node. Several checks depend on the
 * calls before them, since a lookup changes the order that decides what is dropped next.
 */
#include "doc/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/options/options.h"
#include "core/progress.h"

namespace corvantile::cache {
namespace {

using Keys = std::vector<std::string>;

std::shared_ptr<const int> val(int v) {
  return std::make_shared<const int>(v);
}

TEST(Memo, KeepsTheTwoNewestAndAHitMovesToTheFront) {
  Memo<int> m;
  m.put("A", val(1));
  m.put("B", val(2));
  m.put("C", val(3));
  EXPECT_EQ(m.keys(), (Keys{"C", "B"}));
  EXPECT_FALSE(m.get("A"));

  Memo<int> n;
  n.put("A", val(1));
  n.put("B", val(2));
  EXPECT_EQ(n.keys(), (Keys{"B", "A"}));
  // This read matters for what follows: the hit moves A in front of B, so putting C drops B
  // although A is older.
  EXPECT_EQ(*n.get("A"), 1);
  n.put("C", val(3));
  EXPECT_EQ(n.keys(), (Keys{"C", "A"}));

  // Putting a key that is present replaces its value and moves it to the front without dropping C.
  n.put("A", val(9));
  EXPECT_EQ(n.keys(), (Keys{"A", "C"}));
  EXPECT_EQ(*n.get("A"), 9);
  // A key is compared whole: a prefix is another key.
  EXPECT_FALSE(n.get("A\x1F"));
}

TEST(Memo, FailuresAndCancelledRunsStoreNothing) {
  Memo<int> m;
  int calls = 0;
  auto fail = [&]() -> std::expected<int, std::string> {
    ++calls;
    return std::unexpected(std::string("no"));
  };
  EXPECT_FALSE(memoised(m, "k", fail));
  EXPECT_TRUE(m.keys().empty());

  auto make = [&]() -> std::expected<int, std::string> {
    ++calls;
    return 5;
  };
  {
    auto scope =
        progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
    ASSERT_TRUE(progress::progress_stage("x", 0.0));  // the callback asks to stop
    auto r = memoised(m, "k", make);
    ASSERT_TRUE(r);
    EXPECT_EQ(**r, 5);
  }
  EXPECT_TRUE(m.keys().empty());
  ASSERT_TRUE(memoised(m, "k", make));
  ASSERT_TRUE(memoised(m, "k", make));
  // One failure, one cancelled run and one stored run make three calls; the last memoised is a
  // hit. The cancelled run still hands its value to the caller.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(m.keys(), (Keys{"k"}));
}

TEST(MemoKey, PartsPrintCompactSortedAndWithoutNegativeZero) {
  options::VectorOptions a;
  options::VectorOptions b;
  // The two zeros compare equal but print differently, so without care equal options would get
  // different keys and miss the cache.
  a.offset = -0.0;
  b.offset = 0.0;
  const doc::VectorOptionsPart pa(a), pb(b);
  const std::string ka = memo_key({pa});
  EXPECT_EQ(ka, memo_key({pb}));
  EXPECT_EQ(ka.back(), '\x1F');
  EXPECT_LT(ka.find("\"closed_only\""), ka.find("\"scale\""));
  EXPECT_EQ(ka.find(' '), std::string::npos);

  const std::string text = "t";
  const doc::TextPart pt(text);
  const std::string two = memo_key({pt, pa});
  EXPECT_EQ(std::count(two.begin(), two.end(), '\x1F'), 2);
  EXPECT_TRUE(two.starts_with("\"t\"\x1F"));
  EXPECT_EQ(memo_key(std::span<const std::reference_wrapper<const doc::MemoKeyPart>>{}), "");
}

TEST(FontKey, ProjectFontsInPathOrder) {
  doc::ProjectModel p;
  p.assets["assets/fonts/b.otf"] = std::make_shared<const std::string>(20, 'b');
  p.assets["assets/logo.svg"] = std::make_shared<const std::string>(3, 's');
  p.assets["assets/fonts/a.ttf"] = std::make_shared<const std::string>(10, 'a');
  p.assets["assets/fonts/"] = std::make_shared<const std::string>(1, 'x');
  p.assets["assets/fontsx/c.ttf"] = std::make_shared<const std::string>(1, 'c');
  // The prefix includes the slash, so assets/fontsx is out, while the bare folder path counts as
  // an entry. The separator stands between entries with none at the end, unlike in memo_key, which
  // closes each part with it.
  EXPECT_EQ(font_key(p),
            "assets/fonts/:1\x1F"
            "assets/fonts/a.ttf:10\x1F"
            "assets/fonts/b.otf:20");
  const auto fonts = sketch::project_fonts(p);
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(fonts[1].data, p.assets["assets/fonts/a.ttf"].held());  // shared, not copied
  EXPECT_EQ(font_key(doc::ProjectModel{}), "");
}

TEST(DocCache, InputRecordsLiveUntilTheirBytesChange) {
  DocCache c;
  const InputKey key{"assets/a.stl", "a.stl", ""};
  auto bytes = std::make_shared<const std::string>("solid");
  auto first = c.shared_input(key, bytes, {}, doc::InputKind::Stl);
  first->outlines.put("k", std::make_shared<const geom2d::VectorSketch>());
  // A new pointer to equal bytes finds the old record: content is compared, not the address. One
  // more byte below gives a new, empty record.
  EXPECT_EQ(c.shared_input(key, std::make_shared<const std::string>("solid"), {}, doc::InputKind::Stl),
            first);
  auto changed = c.shared_input(key, std::make_shared<const std::string>("solid!"), {}, doc::InputKind::Stl);
  EXPECT_NE(changed, first);
  EXPECT_TRUE(changed->outlines.keys().empty());
  EXPECT_EQ(first->outlines.keys(), (Keys{"k"}));  // the old holder keeps its record

  EXPECT_EQ(c.node_memo(3), c.node_memo(3));
  EXPECT_NE(c.node_memo(3), c.node_memo(4));
}

}  // namespace
}  // namespace corvantile::cache
