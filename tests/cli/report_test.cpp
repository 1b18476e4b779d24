/*
 * Checks the two forms a report takes: JSON objects, compared by their keys and by the exact text
 * of their values, and the plain text shown to a reader. The JSON half fills report structures by
 * hand and serializes them, looking at which keys appear only when a value is set. The text half
 * compares whole lines, because column widths, rounding and the suggested --close-gaps value are
 * part of the result. The last test goes the other way and collects warnings out of parsed JSON.
 * Each test builds its own data and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/report_json.h"
#include "cli/report_print.h"

namespace corvantile::report_print {
namespace {

using report_json::InputAnalysis;

// Joins the keys in the object's own iteration order without sorting them, so a comparison fails
// on an added, missing or reordered key.
std::string keys_of(const json::Value& o) {
  std::string out;
  for (auto it = o.begin(); it != o.end(); ++it) out += (out.empty() ? "" : " ") + it.key();
  return out;
}

TEST(ReportJson, VectorReportKeysAndValues) {
  core::VectorReport r;
  json::Value empty = report_json::serialize_vector_report(r);
  EXPECT_EQ(json::write(empty),
            R"({"arcs_recognized":0,"bounds_mm":[],"closed_profiles":0,"decimated_from":0,"decimated_to":0,)"
            R"("duplicates_removed":0,"input_elements":0,"notes":[],"open_paths":0,"output_entities":0,)"
            R"("points_simplified":0,"snapped_closed":0})");
  // Whole numbers keep a decimal point in the JSON (0.0, 100.0), and a small one keeps its
  // exponent.
  r.bounds_mm = {0.0, -2.5, 100.0, 1e-6};
  core::push_warning(r.notes, "open path");
  core::push_note(r.notes, "text skipped");
  json::Value v = report_json::serialize_vector_report(r);
  EXPECT_EQ(json::write(v["bounds_mm"]), "[0.0,-2.5,100.0,1e-6]");
  EXPECT_EQ(json::write(v["notes"]),
            R"([{"level":"warn","message":"open path"},{"level":"info","message":"text skipped"}])");
}

// The key "vector" or "mesh" appears only for the part that is set; the other is left out, not
// written as null.
TEST(ReportJson, AnalysisHoldsVectorOrMesh) {
  InputAnalysis vec;
  vec.vector = report_json::VectorInputSummary{};
  json::Value v = report_json::serialize_analysis(vec);
  EXPECT_EQ(keys_of(v), "clean kind report size_mm vector");
  EXPECT_EQ(keys_of(v["vector"]),
            "clipped_groups closed_profiles elements fonts gaps open_paths raster_images text_elements");

  InputAnalysis mesh;
  mesh.kind = core::InputFormat::ThreeMf;
  core::MeshObjectReport plain;
  plain.id = "1";
  // JSON has no NaN, so the volume is written as null while its key stays in the object.
  plain.volume_mm3 = std::nan("");
  core::MeshObjectReport repaired = plain;
  // Both fields set here are optional: the key list of the plain object has neither, and the pair
  // is written as a two-element array.
  repaired.nonmanifold_before = std::pair<std::uint64_t, std::uint64_t>{4, 1};
  repaired.color = "#0A80FF";
  mesh.mesh = std::vector{plain, repaired};
  json::Value m = report_json::serialize_analysis(mesh);
  EXPECT_EQ(keys_of(m), "clean kind mesh report size_mm");
  EXPECT_EQ(m["kind"], "threemf");
  EXPECT_EQ(keys_of(m["mesh"][0]),
            "id name nonmanifold_edges nonmanifold_vertices open_edges shells size_mm triangles volume_mm3 "
            "watertight");
  EXPECT_EQ(json::write(m["mesh"][0]["volume_mm3"]), "null");
  EXPECT_EQ(json::write(m["mesh"][1]["nonmanifold_before"]), "[4,1]");
  EXPECT_EQ(m["mesh"][1]["color"], "#0A80FF");
}

TEST(ReportPrint, TableRowsCountCharacters) {
  // Widths are in characters, not bytes: "VOLUME (mm³)" is 12 characters but 13 bytes in UTF-8,
  // and "1 × 2 × 3" is 9 characters but 11 bytes. Padding by bytes would shift the columns behind
  // them.
  std::vector<std::size_t> widths = {2, 4, 9, 6, 10, 9, 12, 5};
  std::vector<std::string> header = {"ID",         "NAME",      "TRIANGLES",    "SHELLS",
                                     "WATERTIGHT", "SIZE (mm)", "VOLUME (mm³)", "COLOR"};
  EXPECT_EQ(table_row(widths, header),
            "  ID  NAME  TRIANGLES  SHELLS  WATERTIGHT  SIZE (mm)  VOLUME (mm³)  COLOR\n");
  // The empty last cell shows that blanks at the end of a row are dropped: the line ends right
  // after 6.0, without the padding of its column.
  std::vector<std::string> row = {"1", "-", "12", "1", "yes", "1 × 2 × 3", "6.0", ""};
  EXPECT_EQ(table_row(widths, row), "  1   -     12         1       yes         1 × 2 × 3  6.0\n");
}

TEST(ReportPrint, AnalysisText) {
  InputAnalysis a;
  a.kind = core::InputFormat::Svg;
  a.size_mm = {10.0, 2.5};
  a.clean = false;
  report_json::VectorInputSummary s;
  s.elements = 3;
  s.closed_profiles = 1;
  s.open_paths = 2;
  // The gap is shown rounded to 0.123, but the suggested value is rounded up to 0.124, since 0.123
  // would be smaller than the real gap of 0.1234. The final true adds "closes it".
  s.gaps = {{"outline", 0.1234, {1.0, 2.0}, true}};
  s.text_elements = 1;
  s.fonts = {"Sans", "Serif"};
  s.raster_images = 1;
  a.vector = s;
  core::push_warning(a.report.notes, "2 open paths");
  EXPECT_EQ(analysis_text("logo.svg", a, std::nullopt),
            "logo.svg: SVG · 10.00 × 2.50 mm · needs attention\n"
            "  3 element(s): 1 closed profile(s), 2 open path(s)\n"
            "  open path outline: 0.123 mm gap at (1.00, 2.00), closes it; --close-gaps 0.124 joins it\n"
            "  1 text element(s), font(s): Sans, Serif\n"
            "  1 raster image(s) (will be skipped)\n"
            "  WARN: 2 open paths\n");
  // The precision argument changes the displayed gap and position to one decimal; the suggested
  // option value keeps its three.
  EXPECT_NE(analysis_text("logo.svg", a, 1).find("0.1 mm gap at (1.0, 2.0), closes it; --close-gaps 0.124"),
            std::string::npos);
  // Ends that meet still suggest a value that joins them: 0 turns the option off.
  a.vector->gaps = {{"a", 0.0, {0.0, 0.0}, false}, {"b", 1e-7, {0.0, 0.0}, false}, {"c", 0.002, {}, false}};
  const std::string met = analysis_text("logo.svg", a, std::nullopt);
  EXPECT_NE(met.find("open path a: 0.000 mm gap at (0.00, 0.00); --close-gaps 0.001 joins it\n"),
            std::string::npos)
      << met;
  EXPECT_NE(met.find("open path b: 0.000 mm gap at (0.00, 0.00); --close-gaps 0.001 joins it\n"),
            std::string::npos)
      << met;
  EXPECT_NE(met.find("open path c: 0.002 mm gap at (0.00, 0.00); --close-gaps 0.002 joins it\n"),
            std::string::npos)
      << met;

  InputAnalysis m;
  m.kind = core::InputFormat::Stl;
  m.size_mm = {1, 1, 1};
  // An empty list is still a mesh analysis, so the table header is printed with no rows under it.
  m.mesh = std::vector<core::MeshObjectReport>{};
  EXPECT_EQ(analysis_text("m.stl", m, std::nullopt),
            "m.stl: STL · 1.00 × 1.00 × 1.00 mm · clean\n"
            "  ID  NAME  TRIANGLES  SHELLS  WATERTIGHT  SIZE (mm)  VOLUME (mm³)  COLOR\n");
  // Name, volume and color are left unset and each prints as "-". The open edges turn the
  // WATERTIGHT cell into "no" with the counts, which also widens that column.
  core::MeshObjectReport open;
  open.id = "1";
  open.triangles = 11;
  open.shells = 1;
  open.open_edges = 3;
  open.size_mm = {1, 1, 1};
  m.mesh->push_back(open);
  // Searching for a newline, two spaces and "1" skips the summary and the header, whose line
  // starts with "ID", and leaves just the object's row.
  EXPECT_EQ(
      analysis_text("m.stl", m, std::nullopt).substr(analysis_text("m.stl", m, std::nullopt).find("\n  1")),
      "\n  1   -     11         1       no (3 open, 0 non-manifold)  1.00 × 1.00 × 1.00  -             -\n");
}

TEST(ReportPrint, WarningMessagesFromJson) {
  // The level must be exactly "warn", so "info" and "WARN" are passed over. A warning without a
  // message counts as an empty one, and the second of those is dropped as a duplicate, like the
  // second "a".
  json::Value report = json::parse(R"({"notes":[{"level":"warn","message":"a"},{"level":"info","message":"b"},
    {"level":"warn","message":"a"},{"level":"warn"},{"level":"WARN","message":"c"},{"level":"warn"}]})")
                           .value();
  // New messages are appended behind what the caller already holds, so "z" stays first and one
  // list can gather the warnings of several reports.
  std::vector<std::string> seen = {"z"};
  warning_messages_from_json(report, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"z", "a", ""}));
  // A value that isn't an object, and so has no notes, adds nothing and leaves the list as it was.
  warning_messages_from_json(json::Value::array(), seen);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace corvantile::report_print
