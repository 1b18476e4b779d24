/*
 * Checks the progress line: when it may draw, what text it shows and when it tells its caller to
 * stop. The tests feed it chosen times, either as an argument to take_draw_slot or through the
 * replaceable now function, so nothing here waits. The screen and cancel flags are shared by the
 * whole process, so a test that sets one must put it back.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvantile::progress_line {
namespace {

using std::chrono::milliseconds;

TEST(ProgressLine, DrawsAfterOneSecondAtMostEveryTenthOfASecond) {
  ProgressLine line;
  line.start = Clock::time_point{} + std::chrono::hours(1);
  std::vector<milliseconds> drawn;
  for (int ms = 0; ms <= 3000; ms += 10) {
    if (take_draw_slot(line, line.start + milliseconds(ms))) drawn.push_back(milliseconds(ms));
  }
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front(), milliseconds(1000));
  for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i] - drawn[i - 1], milliseconds(100));
  // One draw at 1000 ms, then one each 100 ms up to 3000: 2000 / 100 + 1 = 21.
  EXPECT_EQ(drawn.size(), 21u);

  // A clock that goes backwards draws nothing.
  ProgressLine back;
  back.start = line.start;
  EXPECT_FALSE(take_draw_slot(back, back.start - milliseconds(5000)));
}

TEST(ProgressLine, ShortInputsDrawNothing) {
  ProgressLine line;
  line.start = Clock::now();
  line.enabled = true;
  line.now = [&] { return line.start + milliseconds(999); };
  EXPECT_TRUE(print_progress(line, "read", 0.5));
  EXPECT_FALSE(PROGRESS_ON_SCREEN.load());
  EXPECT_FALSE(line.last_draw.has_value());
}

TEST(ProgressLine, TextRoundsHalfToEven) {
  struct Case {
    double fraction;
    std::string percent;
  };
  // 12.5 goes down to 12 and 13.5 up to 14, both to the even neighbour; NaN shows as 0.
  for (const Case& c : {Case{0.0, "0"}, Case{1.0, "100"}, Case{0.333, "33"}, Case{0.5, "50"},
                        Case{0.125, "12"}, Case{0.135, "14"}, Case{std::nan(""), "0"}}) {
    EXPECT_EQ(progress_text("a.svg", "clean", c.fraction),
              "\r\x1b[Ka.svg: clean " + c.percent + "% (Ctrl-C to stop)")
        << c.fraction;
  }
}

TEST(ProgressLine, StopsOnceCtrlCWasPressedEvenWhenNotDrawing) {
  ProgressLine line;
  line.enabled = false;
  EXPECT_TRUE(print_progress(line, "read", 0.1));
  CANCEL_REQUESTED.store(true);
  EXPECT_FALSE(print_progress(line, "read", 0.1));
  line.enabled = true;
  EXPECT_FALSE(print_progress(line, "read", 0.1));
  // Left set, the flag would make later print_progress calls in this process return false.
  CANCEL_REQUESTED.store(false);
}

}  // namespace
}  // namespace corvantile::progress_line
