/*
 * Fixes the exact text of the report summary and which notes count as warnings. Each table case
 * starts from a default report and sets just the fields it is about, so the expected text shows
 * which line those fields add, or that they add none. A separate report fills every section at
 * once to fix their order: counts, profiles, clean-up, size, then notes.
 */
#include "core/report.h"

#include <gtest/gtest.h>

namespace corvantile::core {
namespace {

TEST(Report, SummaryTable) {
  struct Case {
    const char* name;
    VectorReport report;
    unsigned decimals;
    const char* text;
  };
  // Lets `set` change a default report and returns it, so that a case can be built inside the
  // table.
  const auto with = [](auto&& set) {
    VectorReport r;
    set(r);
    return r;
  };
  const Case cases[] = {
      {"empty", {}, 2, "input: 0 element(s) \u2192 output: 0 entities\n"},
      {"one entity", with([](VectorReport& r) { r.output_entities = 1; }), 2,
       "input: 0 element(s) \u2192 output: 1 entity\n"},
      {"two entities", with([](VectorReport& r) {
         // This count doesn't fit in 32 bits, so a narrower type on the way to the text would
         // show.
         r.input_elements = 12345678901;
         r.output_entities = 2;
       }),
       2, "input: 12345678901 element(s) \u2192 output: 2 entities\n"},
      {"profiles", with([](VectorReport& r) { r.closed_profiles = 3; }), 2,
       "input: 0 element(s) \u2192 output: 0 entities\nprofiles: 3 closed, 0 open\n"},
      {"cleanup", with([](VectorReport& r) {
         // Clean-up items at zero are left out of the line: only the two set here are listed.
         r.snapped_closed = 2;
         r.arcs_recognized = 5;
       }),
       2,
       "input: 0 element(s) \u2192 output: 0 entities\ncleanup: closed 2 by snapping, recognized 5 arc(s)\n"},
      {"every cleanup item", with([](VectorReport& r) {
         r.snapped_closed = 1;
         r.duplicates_removed = 2;
         r.points_simplified = 3;
         r.arcs_recognized = 4;
         // The starting count alone switches the decimation item on; the target is still 0 and is
         // printed as such. The next case sets only the target and gets no clean-up line.
         r.decimated_from = 1000;
       }),
       2,
       "input: 0 element(s) \u2192 output: 0 entities\ncleanup: closed 1 by snapping, removed 2 "
       "duplicate(s), "
       "simplified 3 point(s), recognized 4 arc(s), decimated 1000 \u2192 0 triangles\n"},
      {"decimated_to alone", with([](VectorReport& r) { r.decimated_to = 500; }), 2,
       "input: 0 element(s) \u2192 output: 0 entities\n"},
      {"flat size", with([](VectorReport& r) {
         // Four bounds are the low x and y, then the high x and y; six are two 3D corners. The
         // size is the difference on each axis, so the solid case gives 1 - (-1) = 2, then 4 and
         // 6.
         r.bounds_mm = {0, 0, 10, 5.25};
       }),
       3, "input: 0 element(s) \u2192 output: 0 entities\nsize: 10.000 \u00d7 5.250 mm\n"},
      {"solid size", with([](VectorReport& r) { r.bounds_mm = {-1, -2, -3, 1, 2, 3}; }), 0,
       "input: 0 element(s) \u2192 output: 0 entities\nsize: 2 \u00d7 4 \u00d7 6 mm\n"},
      {"rounded size", with([](VectorReport& r) {
         // At one decimal 12.46 rounds up to 12.5, the same text as the exact 12.5 beside it.
         r.bounds_mm = {0, 0, 12.46, 12.5};
       }),
       1, "input: 0 element(s) \u2192 output: 0 entities\nsize: 12.5 \u00d7 12.5 mm\n"},
      {"five bounds", with([](VectorReport& r) {
         // Five values are neither a flat nor a solid box, so the size line is left out.
         r.bounds_mm = {0, 0, 1, 1, 1};
       }),
       2, "input: 0 element(s) \u2192 output: 0 entities\n"},
      {"notes in order", with([](VectorReport& r) {
         // Notes keep the order they were pushed in, with no sorting by severity.
         push_warning(r.notes, "abc");
         push_note(r.notes, "def");
         r.objects.push_back({});
         push_warning(r.objects.back().notes, "row notes are not printed");
       }),
       2, "input: 0 element(s) \u2192 output: 0 entities\nWARN: abc\nnote: def\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize_vector_report(c.report, c.decimals), c.text);
  }
}

TEST(Report, AllLinesTogether) {
  VectorReport r;
  r.input_elements = 4;
  r.output_entities = 3;
  r.closed_profiles = 2;
  r.open_paths = 1;
  r.duplicates_removed = 1;
  r.bounds_mm = {0, 0, 12.5, 3};
  push_note(r.notes, "layer CUT");
  EXPECT_EQ(summarize_vector_report(r, 2),
            "input: 4 element(s) \u2192 output: 3 entities\n"
            "profiles: 2 closed, 1 open\n"
            "cleanup: removed 1 duplicate(s)\n"
            "size: 12.50 \u00d7 3.00 mm\n"
            "note: layer CUT\n");
}

TEST(Report, HasWarnings) {
  VectorReport r;
  EXPECT_FALSE(has_warnings(r));
  push_note(r.notes, "info");
  r.objects.resize(3);
  push_note(r.objects[0].notes, "info too");
  EXPECT_FALSE(has_warnings(r));
  // The warning sits in the last of three rows, so a check that stops at the first row or at the
  // report's own notes misses it.
  push_warning(r.objects[2].notes, "last row warns");
  EXPECT_TRUE(has_warnings(r));
  VectorReport own;
  push_warning(own.notes, "x");
  EXPECT_TRUE(has_warnings(own));
  // The stored note is the bare text with its flag; the prefix seen in the summary isn't part of
  // it.
  EXPECT_EQ(own.notes.back(), (Note{"x", true}));
}

}  // namespace
}  // namespace corvantile::core
