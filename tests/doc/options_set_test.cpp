/*
 * Reads option sets from JSON, writes them back, and pins the exact error texts. Most inputs take
 * two paths, options_from_value on the JSON tree and options_from_content on a buffered copy, and
 * the helpers require both to give the same record or the expected pair of messages. Two records
 * serve as reference points: the defaults, and one with every field changed, so that a field lost
 * in writing or reading shows up. The last tests cover infinities and NaN, which a tree built in
 * code can hold but JSON text cannot.
 */
#include "doc/options_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace corvantile::options {
namespace {

// Non-finite values for records and trees built in code. A NaN is unequal to itself, so a record
// holding one cannot be compared with ==; the tests look at the written null or at the error text
// instead.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Throws on malformed text, so a slip in a test's JSON ends that test with an exception and is not
// mistaken for a message from the option readers.
Json parse(std::string_view text) {
  return Json::parse(text);
}

// Reads an option set over a JSON value and over buffered content and
// checks that both paths agree on the record.
OptionsJson read_both(const Json& v) {
  // The two readers report failures in different types: the first has a full text, the second a
  // bare message. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value. If either reader fails, the caller gets a default record after the failure has been
  // logged.
  auto a = options_from_value(v);
  auto b = options_from_content(BufferedValue(v));
  EXPECT_TRUE(a) << v.dump() << ": " << (a ? "" : a.error().text);
  EXPECT_TRUE(b) << v.dump() << ": " << (b ? "" : b.error().message);
  if (!a || !b) return {};
  EXPECT_EQ(*a, *b) << v.dump();
  return *a;
}

// Takes the same double path from JSON text. Parsing happens first, so repeated keys are already
// merged and number types already settled before either option reader starts.
OptionsJson read_text(std::string_view text) {
  return read_both(parse(text));
}

// ---- defaults and round trips ----------------------------------------------

TEST(OptionsJson, DefaultRecordsHoldTheDocumentedValues) {
  // The values are spelled out as literals and not compared with a second default record, so a
  // changed default fails here even if writer and reader agree on it. The other tests lean on
  // default_options() and would follow the change.
  const OptionsJson o = default_options();
  EXPECT_FALSE(o.name);
  EXPECT_EQ(o.sketch.dxf_version, DxfVersion::R2000);
  EXPECT_EQ(o.sketch.layer, "0");
  EXPECT_EQ(o.sketch.tolerance, 0.01);
  EXPECT_EQ(o.sketch.flatten_tolerance, 0.05);
  EXPECT_TRUE(o.sketch.close_paths && o.sketch.delete_duplicates && o.sketch.simplify &&
              o.sketch.join_profiles);
  // An unsigned 32-bit count, which is why the error tests further down put it through its limits,
  // from -1 to 4294967296.
  EXPECT_EQ(o.mesh_to_solid.repair_max_hole, 128u);
  EXPECT_EQ(o.mesh_to_solid.name, "part");
  EXPECT_EQ(o.text.size_mm, 10.0);
  EXPECT_EQ(o.text.line_spacing, 1.2);
  EXPECT_EQ(o.extrude.depth, 3.0);
  EXPECT_EQ(o.section.axis, SectionAxis::Z);
  // The default is one cut at 0, not an empty list. An empty list can be read from JSON too, and
  // it stays empty.
  EXPECT_EQ(o.section.at, std::vector<double>{0.0});
  EXPECT_EQ(o.picture.width, 1200.0);
  EXPECT_EQ(o.print.plate_width, 256.0);
  EXPECT_EQ(o.print.mesh_tolerance, 0.05);
}

TEST(OptionsJson, EmptyFormsAndUnknownKeysGiveDefaults) {
  // An empty object, an empty array and an array of empty groups all mean that nothing was given.
  // Unknown keys are skipped without an error, and a key in the wrong case counts as unknown, so
  // "Sketch" does not touch the sketch group. The same goes for a key that belongs to another
  // group: "height" and "offset" are sketch keys and do nothing in text and section.
  const char* texts[] = {
      "{}",
      "[]",
      R"({"Sketch": {"units": "mm"}, "colour": 1})",
      R"([null, {}, {}, {}, {}, {}, {}, {}])",
      R"({"sketch": [], "mesh_to_solid": [], "text": [], "extrude": [], "section": [], "picture": [], "print": []})",
      R"({"sketch": {"Units": "mm", "SCALE": 2}, "mesh_to_solid": {"Units": "mm", "colour": 1},
          "text": {"height": 5}, "extrude": {"Depth": 9}, "section": {"offset": 3},
          "picture": {"colour": "red"}, "print": {"Arrange": true}})",
  };
  for (const char* t : texts) EXPECT_EQ(read_text(t), default_options()) << t;
}

TEST(OptionsJson, DefaultSetWritesSevenGroupsAndNoName) {
  // An unset set name is left out altogether, while the optional fields inside groups are written
  // as null, such as the name in the sketch group. The file form therefore has seven keys here and
  // eight once a name is set.
  const Json v = options_to_value(default_options());
  std::vector<std::string> keys;
  // The JSON object keeps its keys sorted, so they come out alphabetically and not in the order of
  // the fields, which starts with name, sketch and mesh_to_solid.
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"extrude", "mesh_to_solid", "picture", "print", "section",
                                            "sketch", "text"}));
  // The counts must equal the number of fields in each group, since no field is dropped for being
  // at its default. A field added to a group changes its count here, its literal form in the next
  // test and its array form further down.
  EXPECT_EQ(v["sketch"].size(), 28u);
  EXPECT_EQ(v["mesh_to_solid"].size(), 21u);
  EXPECT_EQ(v["text"].size(), 6u);
  EXPECT_EQ(v["extrude"].size(), 4u);
  EXPECT_EQ(v["section"].size(), 2u);
  EXPECT_EQ(v["picture"].size(), 9u);
  EXPECT_EQ(v["print"].size(), 5u);
}

TEST(OptionsJson, WrittenDefaultGroupsMatchTheirJsonForm) {
  const OptionsJson o = default_options();
  // Objects compare by key and value, so the order of keys in the literals does not matter.
  // Numbers compare by value across integer and floating types, so this check would not tell 1.0
  // from 1.
  EXPECT_EQ(options::mesh_options_to_value(o.mesh_to_solid),
            parse(R"({"units": "auto", "scale": 1.0, "up": "auto",
      "origin": "keep", "object": null, "merge_distance": 0.001, "step_tolerance": 0.05, "coplanar_angle": 0.5,
      "coplanar_distance": 0.005, "merge_coplanar": true, "simplify_edges": true, "fix_normals": true,
      "decimate": 1.0, "decimate_crease": 30.0, "min_wall": 0.0, "repair": false, "repair_max_hole": 128,
      "prismatic": false, "surface_body": false, "name": "part", "format": "step"})"));
  EXPECT_EQ(options::text_options_to_value(o.text), parse(R"({"text": "", "font": null, "size_mm": 10.0,
      "align": "left", "letter_spacing": 0.0, "line_spacing": 1.2})"));
  EXPECT_EQ(options::section_options_to_value(o.section), parse(R"({"axis": "z", "at": [0.0]})"));
  EXPECT_EQ(options::sketch_options_to_value(o.sketch),
            parse(R"({"units": "auto", "scale": 1.0, "width": null,
      "height": null, "mirror": false, "curves": "auto", "origin": "canvas", "tolerance": 0.01,
      "flatten_tolerance": 0.05, "close_paths": true, "delete_duplicates": true, "simplify": true,
      "include_hidden": false, "closed_only": false, "close_gaps": 0.0, "union": false, "offset": 0.0,
      "strokes": "centerline", "select": [], "exclude": [], "font": null, "font_dir": null,
      "join_profiles": true, "layer": "0", "layer_by": "none", "dxf_version": "r2000", "name": null,
      "format": "dxf"})"));
  const Json v = options_to_value(o);
  EXPECT_EQ(v["picture"],
            parse(R"({"size": true, "units": "mm", "summary": true, "legend": true, "axes": true,
      "edges": false, "view": "iso", "background": "light", "width": 1200.0})"));
  EXPECT_EQ(v["print"], parse(R"({"arrange": false, "plate_width": 256.0, "plate_depth": 256.0,
      "spacing": 5.0, "mesh_tolerance": 0.05})"));

  OptionsJson one = o;
  // A layer depth is written as a two-element array, name first. The list form keeps the order and
  // allows the same name twice, which an object keyed by layer name could not.
  one.extrude.layer_depths.push_back({"FILL_FF0000", 2.5});
  EXPECT_EQ(
      options_to_value(one)["extrude"],
      parse(R"({"depth": 3.0, "layer_depths": [["FILL_FF0000", 2.5]], "name": "part", "format": "step"})"));

  // The spelling is the word used in JSON, with a hyphen, and not the name of the enumerator.
  EXPECT_EQ(options::spelling(core::MeshFormat::StlAscii), "stl-ascii");
}

// An option set in which every field differs from its default, so that a
// field left out by a writer or a reader shows up as a difference.
OptionsJson everything_changed() {
  // Starts from the defaults and overwrites field by field. A field added to a group needs a line
  // here, or the round trip cannot notice that a writer or reader forgot it. Several values are
  // picked to be awkward as well as different.
  OptionsJson o;
  o.name = "bracket";
  VectorOptions& s = o.sketch;
  s.units = VectorUnit::In;
  s.scale = 2.5;
  s.width = 100;
  s.height = 0.125;
  s.mirror = true;
  s.curves = CurveMode::Arcs;
  s.origin = CanvasOrigin::Center;
  s.tolerance = 0.02;
  // Small enough to be written with an exponent, so the text form has to carry it through without
  // loss. The scale of 1e300 below does the same at the other end.
  s.flatten_tolerance = 1e-7;
  s.close_paths = false;
  s.delete_duplicates = false;
  s.simplify = false;
  s.include_hidden = true;
  s.closed_only = true;
  s.close_gaps = 0.5;
  // The member has a trailing underscore because union is a C++ keyword; the JSON key is plain
  // "union".
  s.union_ = true;
  s.offset = -0.1;
  s.strokes = StrokeMode::ToPath;
  s.select = {"a", "layer 2"};
  // A letter outside ASCII, to show that text survives both the tree and the dumped form.
  s.exclude = {"Ω"};
  s.font = "DejaVu Sans";
  s.font_dir = "/usr/share/fonts";
  s.join_profiles = false;
  s.layer = "CUT";
  s.layer_by = LayerSource::Color;
  s.dxf_version = DxfVersion::R12;
  s.name = "block";
  s.format = core::VectorFormat::Svgz;
  MeshOptions& m = o.mesh_to_solid;
  m.units = LengthUnit::In;
  m.scale = 1e300;
  m.up = UpAxis::Y;
  m.origin = OriginMode::BottomCenter;
  m.object = "body 1";
  m.merge_distance = 0.002;
  m.step_tolerance = 0.01;
  m.coplanar_angle = 1.5;
  m.coplanar_distance = 0.01;
  m.merge_coplanar = false;
  m.simplify_edges = false;
  m.fix_normals = false;
  m.decimate = 0.25;
  m.decimate_crease = 45;
  m.min_wall = 0.8;
  m.repair = true;
  // The largest value the 32-bit field can hold; one more is refused by the readers.
  m.repair_max_hole = 4294967295u;
  m.prismatic = true;
  m.surface_body = true;
  // An empty name differs from the default "part". It must be written and read back as empty, not
  // taken as missing and replaced by the default.
  m.name = "";
  m.format = core::MeshFormat::Glb;
  // The line break and the quotes have to be escaped in JSON text and restored on reading. The
  // initialisers follow the declaration order: text, font, size, alignment, letter spacing, line
  // spacing.
  o.text = {"Hello\nworld \"quoted\"", "Serif", 12.5, TextAlign::Right, -0.25, 1.5};
  // "FILL" appears twice with different depths, so neither writer nor reader may merge entries by
  // name or sort them. The negative depth is accepted as well, since reading checks the type and
  // not a sensible range.
  o.extrude = {-2, {{"FILL", 3}, {"default", 0}, {"FILL", 1}}, "plate", core::MeshFormat::ThreeMf};
  // Position 5 comes twice and the list is unsorted; both must survive.
  o.section = {SectionAxis::X, {5, -1.5, 5}};
  o.picture = {false, SizeUnit::In, false, false, false, true, PictureView::Right, Background::Transparent,
               640.5};
  o.print = {true, 300, 200, 2, 0.01};
  return o;
}

// Reads one group's value over both paths.
template <typename G>
void expect_group(const Json& v, const G& want) {
  // G is deduced from want, so callers name no type, but it has to be given to read_part, whose
  // argument says nothing about it. The ASSERT leaves only this helper: the caller goes on with
  // the next group, so one run can report several broken groups.
  auto a = read_part<G>(v);
  auto b = read_part<G>(BufferedValue(v));
  ASSERT_TRUE(a && b) << v.dump();
  EXPECT_EQ(*a, want) << v.dump();
  EXPECT_EQ(*b, want) << v.dump();
}

TEST(OptionsJson, EveryGroupRoundTripsThroughItsJsonForm) {
  // The defaults show that unset optional fields come back unset; the changed set shows that no
  // field falls back to its default on the way.
  for (const OptionsJson& o : {default_options(), everything_changed()}) {
    const Json v = options_to_value(o);
    EXPECT_EQ(read_both(v), o) << v.dump();
    // Through JSON text as well: what a project file holds reads back equal.
    EXPECT_EQ(read_text(v.dump()), o);
    // Group by group.
    expect_group(v["sketch"], o.sketch);
    // Reading the groups one at a time shows which of them differs, where the comparison of whole
    // sets above reports one large mismatch. It also covers read_part for group types, which
    // callers can use without a surrounding option set.
    expect_group(v["mesh_to_solid"], o.mesh_to_solid);
    expect_group(v["text"], o.text);
    expect_group(v["extrude"], o.extrude);
    expect_group(v["section"], o.section);
    expect_group(v["picture"], o.picture);
    expect_group(v["print"], o.print);
  }
}

TEST(OptionsJson, EmptyNameIsWrittenAndReadBack) {
  OptionsJson o;
  // An empty string counts as a name: the key is written and reads back as "". An explicit null,
  // by contrast, reads as no name, the same as leaving the key out.
  o.name = "";
  const Json v = options_to_value(o);
  ASSERT_TRUE(v.contains("name"));
  EXPECT_EQ(v["name"], "");
  EXPECT_EQ(read_both(v), o);
  EXPECT_FALSE(read_text(R"({"name": null})").name);
}

// ---- array forms -------------------------------------------------------------

TEST(OptionsJson, ArrayFormsFillFieldsInDeclarationOrder) {
  // In the array form the position decides the field, so ["mm", 2] sets units and scale. Arrays
  // may stop early. To pass over an optional field a null is given, as for the font between "Hi"
  // and 12; a field that is not optional would refuse the null.
  OptionsJson o = read_text(R"({"sketch": ["mm", 2], "mesh_to_solid": ["mm", 2], "text": ["Hi", null, 12],
      "extrude": [5, [["A", 1]]], "section": ["x"], "picture": [false], "print": [true, 300, 200]})");
  EXPECT_EQ(o.sketch.units, VectorUnit::Mm);
  EXPECT_EQ(o.sketch.scale, 2.0);
  EXPECT_EQ(o.mesh_to_solid.units, LengthUnit::Mm);
  EXPECT_EQ(o.mesh_to_solid.scale, 2.0);
  EXPECT_EQ(o.text.text, "Hi");
  EXPECT_FALSE(o.text.font);
  EXPECT_EQ(o.text.size_mm, 12.0);
  EXPECT_EQ(o.extrude.depth, 5.0);
  EXPECT_EQ(o.extrude.layer_depths, (std::vector<LayerDepth>{{"A", 1}}));
  EXPECT_EQ(o.section.axis, SectionAxis::X);
  // ["x"] ends before the position list, so the default single cut at 0 stays.
  EXPECT_EQ(o.section.at, std::vector<double>{0.0});
  EXPECT_FALSE(o.picture.size);
  EXPECT_TRUE(o.print.arrange);
  EXPECT_EQ(o.print.plate_width, 300.0);
  EXPECT_EQ(o.print.plate_depth, 200.0);

  // Whatever the array form leaves out stays at its default.
  OptionsJson expect;
  // The checks above look at the fields that were given. Comparing with a full record also catches
  // a value that slipped into a neighbouring field, which they would miss.
  expect.sketch.units = VectorUnit::Mm;
  expect.sketch.scale = 2;
  expect.mesh_to_solid.units = LengthUnit::Mm;
  expect.mesh_to_solid.scale = 2;
  expect.text.text = "Hi";
  expect.text.size_mm = 12;
  expect.extrude.depth = 5;
  expect.extrude.layer_depths = {{"A", 1}};
  expect.section.axis = SectionAxis::X;
  expect.picture.size = false;
  // Three of five print values were given: true, 300 and 200. Spacing 5 and mesh tolerance 0.05
  // are the defaults.
  expect.print = {true, 300, 200, 5, 0.05};
  EXPECT_EQ(o, expect);
}

TEST(OptionsJson, FullArrayFormsSetEveryField) {
  const OptionsJson o = everything_changed();
  // The whole option set as nested arrays, built from the field order.
  const Json v = options_to_value(o);
  // The keys are listed by hand because iterating over the object would give them alphabetically,
  // and the array form needs declaration order. at() throws for a missing key, so a misspelt name
  // ends the test and does not slip a null into the array.
  auto as_array = [](const Json& obj, std::initializer_list<const char*> keys) {
    Json a = Json::array();
    for (const char* k : keys) a.push_back(obj.at(k));
    return a;
  };
  Json arr = Json::array(
      {v["name"],
       as_array(v["sketch"], {"units",
                              "scale",
                              "width",
                              "height",
                              "mirror",
                              "curves",
                              "origin",
                              "tolerance",
                              "flatten_tolerance",
                              "close_paths",
                              "delete_duplicates",
                              "simplify",
                              "include_hidden",
                              "closed_only",
                              "close_gaps",
                              "union",
                              "offset",
                              "strokes",
                              "select",
                              "exclude",
                              "font",
                              "font_dir",
                              "join_profiles",
                              "layer",
                              "layer_by",
                              "dxf_version",
                              "name",
                              "format"}),
       as_array(v["mesh_to_solid"], {"units",
                                     "scale",
                                     "up",
                                     "origin",
                                     "object",
                                     "merge_distance",
                                     "step_tolerance",
                                     "coplanar_angle",
                                     "coplanar_distance",
                                     "merge_coplanar",
                                     "simplify_edges",
                                     "fix_normals",
                                     "decimate",
                                     "decimate_crease",
                                     "min_wall",
                                     "repair",
                                     "repair_max_hole",
                                     "prismatic",
                                     "surface_body",
                                     "name",
                                     "format"}),
       as_array(v["text"], {"text", "font", "size_mm", "align", "letter_spacing", "line_spacing"}),
       as_array(v["extrude"], {"depth", "layer_depths", "name", "format"}),
       as_array(v["section"], {"axis", "at"}),
       as_array(v["picture"],
                {"size", "units", "summary", "legend", "axes", "edges", "view", "background", "width"}),
       as_array(v["print"], {"arrange", "plate_width", "plate_depth", "spacing", "mesh_tolerance"})});
  // Since every field differs from its default, two swapped positions of the same type show up
  // too, for example close_gaps 0.5 against offset -0.1.
  EXPECT_EQ(read_both(arr), o);

  // A complete array for one group inside an object: the two forms can be mixed from level to
  // level.
  const OptionsJson p = read_text(R"({"picture": [true, "in", true, true, true, true, "top", "dark", 640]})");
  EXPECT_EQ(p.picture, (PictureOptions{true, SizeUnit::In, true, true, true, true, PictureView::Top,
                                       Background::Dark, 640.0}));
}

// ---- accepted values -----------------------------------------------------------

TEST(OptionsJson, AcceptedValuesReadAsDocumented) {
  // The check is a function and not an expected record, so a case can compare the whole set, one
  // group or just the fields it is about.
  struct Case {
    const char* json;
    std::function<bool(const OptionsJson&)> check;
  };
  const Case cases[] = {
      {R"({"extrude": {"depth": 2}})",
       [](const OptionsJson& o) {
         // Compares the whole set, to show that giving one key leaves the other groups and the
         // rest of this group alone.
         OptionsJson d;
         d.extrude.depth = 2;
         return o == d;
       }},
      {R"({"print": {"plate_width": 300}})",
       [](const OptionsJson& o) {
         // One key given, four fields kept: width becomes 300 while the depth stays at 256.
         return o.print == PrintOptions{false, 300, 256, 5, 0.05};
       }},
      {R"({"mesh_to_solid": {"units": "mm", "units": "cm"}})",
       [](const OptionsJson& o) { return o.mesh_to_solid.units == LengthUnit::Cm; }},
      {R"({"mesh_to_solid": {"units": "m"}})",
       [](const OptionsJson& o) { return o.mesh_to_solid.units == LengthUnit::M; }},
      {R"({"mesh_to_solid": {"repair_max_hole": 0}})",
       [](const OptionsJson& o) { return o.mesh_to_solid.repair_max_hole == 0; }},
      {R"({"mesh_to_solid": {"repair_max_hole": 4294967295}})",
       [](const OptionsJson& o) { return o.mesh_to_solid.repair_max_hole == 4294967295u; }},
      {R"({"mesh_to_solid": {"object": null, "format": "stl-ascii", "origin": {"bottom-center": null}}})",
       [](const OptionsJson& o) {
         // An enumeration can be given as a plain word or as an object with that word as its one
         // key and null as the value. This case uses both forms side by side.
         return !o.mesh_to_solid.object && o.mesh_to_solid.format == core::MeshFormat::StlAscii &&
                o.mesh_to_solid.origin == OriginMode::BottomCenter;
       }},
      {R"({"mesh_to_solid": {"up": {"y": null}, "decimate": 7, "min_wall": -1}})",
       [](const OptionsJson& o) {
         // A decimate of 7 and a negative wall pass through unchanged. The readers check types and
         // finiteness; whoever uses the values has to check their range.
         return o.mesh_to_solid.up == UpAxis::Y && o.mesh_to_solid.decimate == 7.0 &&
                o.mesh_to_solid.min_wall == -1.0;
       }},
      {R"({"sketch": {"width": null, "height": 10, "layer": "0", "select": ["logo"], "layer_by": "color"}})",
       [](const OptionsJson& o) {
         // A null width means no width was asked for, while height 10 fills its optional field.
         // The integer 10 is accepted where a floating-point number is stored.
         return !o.sketch.width && o.sketch.height == 10.0 && o.sketch.layer == "0" &&
                o.sketch.select == std::vector<std::string>{"logo"} &&
                o.sketch.layer_by == LayerSource::Color;
       }},
      {R"({"sketch": {"dxf_version": {"r12": null}, "union": true}})",
       [](const OptionsJson& o) { return o.sketch.dxf_version == DxfVersion::R12 && o.sketch.union_; }},
      {R"({"text": {"size_mm": -4, "font": null, "align": {"right": null}}})",
       [](const OptionsJson& o) {
         // Another number without a range check: the size stays at -4. The null font is the same
         // as giving none.
         return o.text.size_mm == -4.0 && !o.text.font && o.text.align == TextAlign::Right;
       }},
      {R"({"extrude": {"layer_depths": [["FILL_FF0000", 3], ["default", 1]]}})",
       [](const OptionsJson& o) {
         return o.extrude.layer_depths == std::vector<LayerDepth>{{"FILL_FF0000", 3}, {"default", 1}};
       }},
      {R"({"section": {"axis": "y"}})",
       [](const OptionsJson& o) {
         // Naming only the axis keeps the default cut at 0.
         return o.section == SectionOptions{SectionAxis::Y, {0.0}};
       }},
      {R"({"section": {"at": [1, 2.5]}})",
       [](const OptionsJson& o) {
         // A given list replaces the default and does not extend it: the result is 1 and 2.5,
         // without the 0.
         return o.section == SectionOptions{SectionAxis::Z, {1.0, 2.5}};
       }},
      {R"({"section": {"at": []}})", [](const OptionsJson& o) { return o.section.at.empty(); }},
      {R"({"section": ["x", [5, 5, -1]]})",
       [](const OptionsJson& o) {
         // The repeated 5 and the unsorted -1 are kept as written; reading does not tidy the list.
         return o.section == SectionOptions{SectionAxis::X, {5.0, 5.0, -1.0}};
       }},
      {R"({"picture": {"width": 640.5, "background": "transparent", "units": "in", "view": {"top": null}}})",
       [](const OptionsJson& o) {
         return o.picture.width == 640.5 && o.picture.background == Background::Transparent &&
                o.picture.units == SizeUnit::In && o.picture.view == PictureView::Top;
       }},
      {R"({"picture": {"width": -5}})", [](const OptionsJson& o) { return o.picture.width == -5.0; }},
      {R"({"name": "bracket"})", [](const OptionsJson& o) { return o.name == "bracket"; }},
  };
  // read_text sends every case through both readers, so a check sees a record they agreed on.
  for (const Case& c : cases) EXPECT_TRUE(c.check(read_text(c.json))) << c.json;
}

// ---- reader messages -------------------------------------------------------------

struct ErrorCase {
  const char* json;
  const char* message;   // the reader's message over a JSON value
  const char* buffered;  // over buffered content, when it differs
};

// Checks that both readers refuse the same input. The value reader puts a prefix and, where there
// is one, the place before the message, so its text is matched at both ends: for {"extrude": 3}
// the part between them is the place `extrude`. The buffered reader gives the bare message and is
// compared whole. An ASSERT here ends this case only, and the caller's loop goes on.
void expect_error(const ErrorCase& c) {
  const Json v = parse(c.json);
  auto a = options_from_value(v);
  ASSERT_FALSE(a) << c.json;
  EXPECT_EQ(a.error().kind, doc::DocErrorKind::Invalid);
  // The message after the place of the faulty value (OptionsJsonErrors.TheFieldIsNamed).
  const std::string& text = a.error().text;
  EXPECT_TRUE(text.starts_with("bad options JSON: ") && text.ends_with(c.message)) << c.json << "\n" << text;
  auto b = options_from_content(BufferedValue(v));
  ASSERT_FALSE(b) << c.json;
  EXPECT_EQ(b.error().message, c.buffered ? c.buffered : c.message) << c.json;
}

TEST(OptionsJsonErrors, OptionSetAndGroupShapes) {
  // A null group is an error, although leaving the group out gives its defaults; only optional
  // fields take null. The message names the struct that was expected, so renaming one of these
  // types in the readers changes the text.
  const ErrorCase cases[] = {
      {"5", "invalid type: integer `5`, expected struct OptionsJson", nullptr},
      {"null", "invalid type: null, expected struct OptionsJson", nullptr},
      {R"("sketch")", "invalid type: string \"sketch\", expected struct OptionsJson", nullptr},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string", nullptr},
      {R"({"name": ["a"]})", "invalid type: sequence, expected a string", nullptr},
      {R"({"sketch": null})", "invalid type: null, expected struct VectorOptions", nullptr},
      {R"({"mesh_to_solid": true})", "invalid type: boolean `true`, expected struct MeshOptions", nullptr},
      {R"({"text": "Hi"})", "invalid type: string \"Hi\", expected struct TextOptions", nullptr},
      {R"({"extrude": 3})", "invalid type: integer `3`, expected struct ExtrudeOptions", nullptr},
      {R"({"section": 1.5})", "invalid type: floating point `1.5`, expected struct SectionOptions", nullptr},
      {R"({"picture": null})", "invalid type: null, expected struct PictureOptions", nullptr},
      {R"({"print": false})", "invalid type: boolean `false`, expected struct PrintOptions", nullptr},
  };
  for (const ErrorCase& c : cases) expect_error(c);
}

TEST(OptionsJsonErrors, OverLongArraysOnBothPaths) {
  // An array may be shorter than its group but not longer. Each of these is one element too long,
  // for example 29 for the 28 sketch fields. The readers word it differently: the value reader
  // asks for fewer elements, the buffered one names the number of fields. The last two cases have
  // a wrong type as well as an extra element, and the wrong type is what gets reported.
  const ErrorCase cases[] = {
      {"[null, {}, {}, {}, {}, {}, {}, {}, {}]", "invalid length 9, expected fewer elements in array",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"sketch": [)"
       R"("auto", 1, null, null, false, "auto", "canvas", 0.01, 0.05, true, true, true, false, false, 0, false,)"
       R"( 0, "centerline", [], [], null, null, true, "0", "none", "r2000", null, "dxf", 1]})",
       "invalid length 29, expected fewer elements in array",
       "invalid length 29, expected 28 elements in sequence"},
      {R"({"mesh_to_solid": ["auto", 1, "auto", "keep", null, 0.001, 0.05, 0.5, 0.005, true, true, true, 1,)"
       R"( 30, 0, false, 128, false, false, "part", "step", 0]})",
       "invalid length 22, expected fewer elements in array",
       "invalid length 22, expected 21 elements in sequence"},
      {R"({"text": ["", null, 10, "left", 0, 1.2, 0]})", "invalid length 7, expected fewer elements in array",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"extrude": [3, [], "part", "step", 0]})", "invalid length 5, expected fewer elements in array",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"section": ["x", [5], 1]})", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"picture": [true, "mm", true, true, true, false, "iso", "light", 1200, 0]})",
       "invalid length 10, expected fewer elements in array",
       "invalid length 10, expected 9 elements in sequence"},
      {R"({"print": [false, 256, 256, 5, 0.05, 0]})", "invalid length 6, expected fewer elements in array",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"extrude": {"layer_depths": [["A", 3, 4]]}})",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      // Every field is read before the length is judged.
      {"[5, {}, {}, {}, {}, {}, {}, {}, {}]", "invalid type: integer `5`, expected a string", nullptr},
      {R"({"print": [false, 256, "x", 5, 0.05, 0]})", "invalid type: string \"x\", expected f64", nullptr},
  };
  for (const ErrorCase& c : cases) expect_error(c);
}

TEST(OptionsJsonErrors, FirstErrorByKeyOrderWins) {
  // The parsed object is sorted by key, so the first error is the alphabetically first one, not
  // the first in the text or in declaration order. "extrude" is read before "text" and before
  // "name", "repair" before "scale", and "print" before "sketch". A JSON type that kept insertion
  // order would change these messages.
  const ErrorCase cases[] = {
      {R"({"text": {"text": null}, "extrude": {"depth": null}})", "invalid type: null, expected f64",
       nullptr},
      {R"({"mesh_to_solid": {"scale": "a", "repair": 1}})", "invalid type: integer `1`, expected a boolean",
       nullptr},
      {R"({"sketch": {"units": "x"}, "print": 1})", "invalid type: integer `1`, expected struct PrintOptions",
       nullptr},
      {R"({"name": 1, "extrude": 1})", "invalid type: integer `1`, expected struct ExtrudeOptions", nullptr},
  };
  for (const ErrorCase& c : cases) expect_error(c);
}

// An error names the place of the faulty value: the group, the key and
// the position in a list, whatever the form of the group.
TEST(OptionsJsonErrors, TheFieldIsNamed) {
  // The place is built from field names and list positions counted from 0, so the second number of
  // section.at is `section.at[1]`. A group given as an array still reports the field's name and
  // not its position in the group. For a layer depth the second index picks the name or the number
  // within the pair. An error in the outermost value has no place to give.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"extrude": {"depth": "4mm"}})", "`extrude.depth`: invalid type: string \"4mm\", expected f64"},
      {R"({"section": {"at": [1, "2"]}})", "`section.at[1]`: invalid type: string \"2\", expected f64"},
      {R"({"extrude": {"layer_depths": [["A", 1], ["B", "x"]]}})",
       "`extrude.layer_depths[1][1]`: invalid type: string \"x\", expected f64"},
      {R"({"section": ["x", [5, null]]})", "`section.at[1]`: invalid type: null, expected f64"},
      {R"({"sketch": 5})", "`sketch`: invalid type: integer `5`, expected struct VectorOptions"},
      {R"(5)", "invalid type: integer `5`, expected struct OptionsJson"},
  };
  for (const auto& [json, text] : cases) {
    // Only the value reader is called, because its text is the one that carries the place. Here
    // the full text is compared, where expect_error leaves the middle open.
    auto r = options_from_value(parse(json));
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().text, std::string("bad options JSON: ") + text) << json;
  }
}

TEST(OptionsJsonErrors, FieldKinds) {
  const ErrorCase cases[] = {
      // numbers
      {R"({"sketch": {"width": "10"}})", "invalid type: string \"10\", expected f64", nullptr},
      {R"({"mesh_to_solid": {"scale": null}})", "invalid type: null, expected f64", nullptr},
      {R"({"mesh_to_solid": {"scale": "2"}})", "invalid type: string \"2\", expected f64", nullptr},
      {R"({"text": {"size_mm": [12]}})", "invalid type: sequence, expected f64", nullptr},
      {R"({"picture": {"width": "800"}})", "invalid type: string \"800\", expected f64", nullptr},
      {R"({"picture": {"width": null}})", "invalid type: null, expected f64", nullptr},
      {R"({"print": {"spacing": {}}})", "invalid type: map, expected f64", nullptr},
      {R"({"sketch": {"scale": "a\"b\\c\nd\u0001"}})",
       R"(invalid type: string "a\"b\\c\nd\u{1}", expected f64)", nullptr},
      // u32
      {R"({"mesh_to_solid": {"repair_max_hole": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32", nullptr},
      {R"({"mesh_to_solid": {"repair_max_hole": -1}})", "invalid value: integer `-1`, expected u32", nullptr},
      {R"({"mesh_to_solid": {"repair_max_hole": 128.5}})",
       "invalid type: floating point `128.5`, expected u32", nullptr},
      {R"({"mesh_to_solid": {"repair_max_hole": 128.0}})",
       "invalid type: floating point `128.0`, expected u32", nullptr},
      {R"({"mesh_to_solid": {"repair_max_hole": 1e2}})", "invalid type: floating point `100.0`, expected u32",
       nullptr},
      {R"({"mesh_to_solid": {"repair_max_hole": 1e300}})",
       "invalid type: floating point `1e300`, expected u32", nullptr},
      {R"({"mesh_to_solid": {"repair_max_hole": "128"}})", "invalid type: string \"128\", expected u32",
       nullptr},
      // booleans
      {R"({"mesh_to_solid": {"merge_coplanar": 1}})", "invalid type: integer `1`, expected a boolean",
       nullptr},
      {R"({"picture": {"size": 1}})", "invalid type: integer `1`, expected a boolean", nullptr},
      {R"({"picture": {"edges": "true"}})", "invalid type: string \"true\", expected a boolean", nullptr},
      {R"({"sketch": {"union": null}})", "invalid type: null, expected a boolean", nullptr},
      // texts
      {R"({"sketch": {"layer": 0}})", "invalid type: integer `0`, expected a string", nullptr},
      {R"({"mesh_to_solid": {"object": 3}})", "invalid type: integer `3`, expected a string", nullptr},
      {R"({"mesh_to_solid": {"name": null}})", "invalid type: null, expected a string", nullptr},
      {R"({"text": {"text": null}})", "invalid type: null, expected a string", nullptr},
      {R"({"text": {"font": 7}})", "invalid type: integer `7`, expected a string", nullptr},
      {R"({"extrude": {"name": null}})", "invalid type: null, expected a string", nullptr},
      // lists
      {R"({"sketch": {"select": "a"}})", "invalid type: string \"a\", expected a sequence", nullptr},
      {R"({"sketch": {"exclude": null}})", "invalid type: null, expected a sequence", nullptr},
      {R"({"sketch": {"select": ["a", 1]}})", "invalid type: integer `1`, expected a string", nullptr},
      {R"({"section": {"at": 5}})", "invalid type: integer `5`, expected a sequence", nullptr},
      {R"({"section": {"at": ["1"]}})", "invalid type: string \"1\", expected f64", nullptr},
      {R"({"section": {"at": [1, null]}})", "invalid type: null, expected f64", nullptr},
      // layer depths
      {R"({"extrude": {"layer_depths": {"FILL": 3}}})", "invalid type: map, expected a sequence", nullptr},
      {R"({"extrude": {"layer_depths": null}})", "invalid type: null, expected a sequence", nullptr},
      {R"({"extrude": {"layer_depths": ["A"]}})", "invalid type: string \"A\", expected a tuple of size 2",
       nullptr},
      {R"({"extrude": {"layer_depths": [["A"]]}})", "invalid length 1, expected a tuple of size 2", nullptr},
      {R"({"extrude": {"layer_depths": [[]]}})", "invalid length 0, expected a tuple of size 2", nullptr},
      {R"({"extrude": {"layer_depths": [["A", null]]}})", "invalid type: null, expected f64", nullptr},
      {R"({"extrude": {"layer_depths": [[3, "A"]]}})", "invalid type: integer `3`, expected a string",
       nullptr},
      {R"({"extrude": {"layer_depths": [["A", 1], ["B", "2"]]}})", "invalid type: string \"2\", expected f64",
       nullptr},
  };
  for (const ErrorCase& c : cases) expect_error(c);
}

TEST(OptionsJsonErrors, EnumerationSpellingsAndForms) {
  // Spellings match exactly, including case and hyphens. With two choices the message says "`a` or
  // `b`", with more it says "one of". The object form needs exactly one key, so {} and a pair of
  // keys are both refused, and its value must be null. The last case differs by path: the value
  // reader stops at the {} in sketch, while the buffered reader takes it as null and goes on to
  // the wrong type in text.
  const ErrorCase cases[] = {
      {R"({"sketch": {"units": "MM"}})", "unknown variant `MM`, expected one of `auto`, `css`, `mm`, `in`",
       nullptr},
      {R"({"sketch": {"curves": {"bezier": null}}})",
       "unknown variant `bezier`, expected one of `auto`, `spline`, `polyline`, `arcs`", nullptr},
      {R"({"sketch": {"origin": "centre"}})",
       "unknown variant `centre`, expected one of `canvas`, `min`, `center`", nullptr},
      {R"({"sketch": {"strokes": "to_path"}})",
       "unknown variant `to_path`, expected one of `centerline`, `to-path`, `drop`", nullptr},
      {R"({"sketch": {"layer_by": "colour"}})",
       "unknown variant `colour`, expected one of `none`, `id`, `color`", nullptr},
      {R"({"sketch": {"dxf_version": "R12"}})", "unknown variant `R12`, expected `r12` or `r2000`", nullptr},
      {R"({"sketch": {"format": "dwg"}})", "unknown variant `dwg`, expected one of `dxf`, `svg`, `svgz`",
       nullptr},
      {R"({"mesh_to_solid": {"units": "inch"}})",
       "unknown variant `inch`, expected one of `auto`, `mm`, `cm`, `m`, `in`", nullptr},
      {R"({"mesh_to_solid": {"up": "Y"}})", "unknown variant `Y`, expected one of `auto`, `z`, `y`", nullptr},
      {R"({"mesh_to_solid": {"origin": "bottom-centre"}})",
       "unknown variant `bottom-centre`, expected one of `keep`, `min`, `center`, `bottom-center`", nullptr},
      {R"({"mesh_to_solid": {"format": "stp"}})",
       "unknown variant `stp`, expected one of `step`, `stl`, `stl-ascii`, `3mf`, `obj`, `ply`, `gltf`, "
       "`glb`",
       nullptr},
      {R"({"extrude": {"format": "STEP"}})",
       "unknown variant `STEP`, expected one of `step`, `stl`, `stl-ascii`, `3mf`, `obj`, `ply`, `gltf`, "
       "`glb`",
       nullptr},
      {R"({"text": {"align": "centre"}})",
       "unknown variant `centre`, expected one of `left`, `center`, `right`", nullptr},
      {R"({"section": {"axis": "Z"}})", "unknown variant `Z`, expected one of `x`, `y`, `z`", nullptr},
      {R"({"picture": {"units": "inch"}})", "unknown variant `inch`, expected `mm` or `in`", nullptr},
      {R"({"picture": {"view": "side"}})",
       "unknown variant `side`, expected one of `iso`, `top`, `bottom`, `front`, `back`, `left`, `right`",
       nullptr},
      {R"({"picture": {"view": "Top"}})",
       "unknown variant `Top`, expected one of `iso`, `top`, `bottom`, `front`, `back`, `left`, `right`",
       nullptr},
      {R"({"picture": {"background": "none"}})",
       "unknown variant `none`, expected one of `light`, `dark`, `transparent`", nullptr},
      // the one-key form
      {R"({"mesh_to_solid": {"origin": {"min": 1}}})", "invalid type: integer `1`, expected unit", nullptr},
      {R"({"text": {"align": {"right": 1}}})", "invalid type: integer `1`, expected unit", nullptr},
      {R"({"mesh_to_solid": {"origin": {}}})", "invalid value: map, expected map with a single key", nullptr},
      {R"({"sketch": {"dxf_version": {"r12": null, "r2000": null}}})",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({"sketch": {"dxf_version": {"R12": null}}})", "unknown variant `R12`, expected `r12` or `r2000`",
       nullptr},
      {R"({"sketch": {"format": 0}})", "invalid type: integer `0`, expected string or map", nullptr},
      {R"({"sketch": {"strokes": []}})", "invalid type: sequence, expected string or map", nullptr},
      {R"({"picture": {"view": null}})", "invalid type: null, expected string or map", nullptr},
      // An empty object stands for null only inside buffered content.
      {R"({"sketch": {"dxf_version": {"r12": {}}}, "text": 1})", "invalid type: map, expected unit",
       "invalid type: integer `1`, expected struct TextOptions"},
  };
  for (const ErrorCase& c : cases) expect_error(c);

  // The same {} as in the last case, without the second error in text, so the buffered reader now
  // succeeds and gives R12.
  const Json v = parse(R"({"sketch": {"dxf_version": {"r12": {}}}})");
  auto b = options_from_content(BufferedValue(v));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->sketch.dxf_version, DxfVersion::R12);
}

// Calls read_part on single elements with no option set around them. Messages come back bare,
// without the "bad options JSON" prefix or a place, but in the same words as for whole sets,
// including the two wordings for an array that is too long and the {} that counts as null only in
// buffered content.
TEST(OptionsJsonErrors, ElementReadersReportLikeTheGroups) {
  EXPECT_EQ(read_part<LengthUnit>(parse(R"("m")")).value(), LengthUnit::M);
  EXPECT_EQ(read_part<UpAxis>(BufferedValue(parse(R"({"z": {}})"))).value(), UpAxis::Z);
  EXPECT_EQ(read_part<UpAxis>(parse(R"({"z": {}})")).error().message, "invalid type: map, expected unit");
  EXPECT_EQ(read_part<OriginMode>(parse(R"("center")")).value(), OriginMode::Center);
  EXPECT_EQ(read_part<core::MeshFormat>(BufferedValue(parse(R"("3mf")"))).value(), core::MeshFormat::ThreeMf);
  EXPECT_EQ(read_part<TextAlign>(parse(R"("Center")")).error().message,
            "unknown variant `Center`, expected one of `left`, `center`, `right`");
  EXPECT_EQ(read_part<std::vector<LayerDepth>>(parse(R"([["A", 3, 4]])")).error().message,
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read_part<std::vector<LayerDepth>>(BufferedValue(parse(R"([["A", 3, 4]])"))).error().message,
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(read_part<VectorOptions>(parse("true")).error().message,
            "invalid type: boolean `true`, expected struct VectorOptions");
}

// ---- keys --------------------------------------------------------------------

TEST(OptionsJson, KeysMatchByteForByte) {
  // The result is the position in declaration order, or the number of fields when no key matches:
  // 8 for the option set, 28 for sketch, 21 for mesh, 6 for text, 4 for extrude. Callers have to
  // treat that last value as not found before using it as an index. It also moves when a field is
  // added.
  EXPECT_EQ(field_position<OptionsJson>("name"), 0u);
  EXPECT_EQ(field_position<OptionsJson>("print"), 7u);
  EXPECT_EQ(field_position<OptionsJson>("Sketch"), 8u);
  // A trailing space is enough to miss; keys are not trimmed.
  EXPECT_EQ(field_position<OptionsJson>("sketch "), 8u);
  EXPECT_EQ(field_position<OptionsJson>("mesh_to_solid"), 2u);
  EXPECT_EQ(field_position<VectorOptions>("units"), 0u);
  // Found under the JSON key "union", not under the member name with its underscore.
  EXPECT_EQ(field_position<VectorOptions>("union"), 15u);
  EXPECT_EQ(field_position<VectorOptions>("format"), 27u);
  EXPECT_EQ(field_position<VectorOptions>("Format"), 28u);
  EXPECT_EQ(field_position<MeshOptions>("units"), 0u);
  EXPECT_EQ(field_position<MeshOptions>("format"), 20u);
  EXPECT_EQ(field_position<MeshOptions>("Units"), 21u);
  EXPECT_EQ(field_position<MeshOptions>("repair_max_hole"), 16u);
  EXPECT_EQ(field_position<TextOptions>("line_spacing"), 5u);
  // A prefix of size_mm does not match; the whole key has to.
  EXPECT_EQ(field_position<TextOptions>("size"), 6u);
  EXPECT_EQ(field_position<ExtrudeOptions>("layer_depths"), 1u);
  EXPECT_EQ(field_position<ExtrudeOptions>("height"), 4u);
}

// ---- numbers that JSON cannot carry ----------------------------------------------

TEST(OptionsJsonFinite, NonFiniteNumbersAreWrittenAsNullAndDoNotReadBack) {
  // The writer reports no error for an infinity but puts null in its place. Depth is not optional,
  // so the written set cannot be read again. Calling check_finite before writing finds this
  // earlier.
  OptionsJson o;
  o.extrude.depth = kInf;
  Json v = options_to_value(o);
  EXPECT_TRUE(v["extrude"]["depth"].is_null());
  EXPECT_EQ(options_from_value(parse(v.dump())).error().text,
            "bad options JSON: `extrude.depth`: invalid type: null, expected f64");

  o = {};
  o.extrude.layer_depths = {{"A", kNaN}};
  // Within a list only the non-finite element becomes null; the finite 1 beside it keeps its value
  // and position.
  o.section.at = {1, -kInf};
  v = options_to_value(o);
  EXPECT_EQ(v["extrude"]["layer_depths"], parse(R"([["A", null]])"));
  EXPECT_EQ(v["section"]["at"], parse("[1.0, null]"));

  // An optional number reads null back as none: the value would change.
  o = {};
  o.sketch.width = kInf;
  v = options_to_value(o);
  EXPECT_TRUE(v["sketch"]["width"].is_null());
  // This time reading succeeds and the width is simply gone, so no reader can report the loss.
  EXPECT_FALSE(read_text(v.dump()).sketch.width);
}

TEST(OptionsJsonFinite, CheckNamesTheFirstNonFiniteField) {
  struct Case {
    // Changes one or two fields of a set that is otherwise finite, so the expected message can
    // only come from them.
    std::function<void(OptionsJson&)> change;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {[](OptionsJson&) {}, nullptr},
      {[](OptionsJson& o) { o.sketch.scale = kInf; }, "sketch.scale must be a finite number, not inf"},
      {[](OptionsJson& o) { o.sketch.width = kNaN; }, "sketch.width must be a finite number, not NaN"},
      {[](OptionsJson& o) { o.sketch.height = -kInf; }, "sketch.height must be a finite number, not -inf"},
      {[](OptionsJson& o) { o.sketch.offset = kNaN; }, "sketch.offset must be a finite number, not NaN"},
      {[](OptionsJson& o) { o.mesh_to_solid.min_wall = -kInf; },
       "mesh_to_solid.min_wall must be a finite number, not -inf"},
      {[](OptionsJson& o) { o.text.line_spacing = kInf; },
       "text.line_spacing must be a finite number, not inf"},
      {[](OptionsJson& o) { o.extrude.depth = kInf; }, "extrude.depth must be a finite number, not inf"},
      {[](OptionsJson& o) {
         // The index counts layer entries and the path stops there, since the depth is the only
         // number in an entry. The readers' type errors go one level further and write [1][1].
         o.extrude.layer_depths = {{"A", 1}, {"B", kNaN}};
       },
       "extrude.layer_depths[1] must be a finite number, not NaN"},
      {[](OptionsJson& o) {
         o.section.at = {0, 1, kInf};
       },
       "section.at[2] must be a finite number, not inf"},
      {[](OptionsJson& o) { o.picture.width = kInf; }, "picture.width must be a finite number, not inf"},
      {[](OptionsJson& o) { o.print.mesh_tolerance = kNaN; },
       "print.mesh_tolerance must be a finite number, not NaN"},
      // Declaration order decides between two bad fields.
      {[](OptionsJson& o) {
         // print is set first and also comes first alphabetically, yet sketch is reported.
         // check_finite follows the declaration order, unlike the readers, which meet the keys of
         // an object in sorted order.
         o.print.plate_width = kInf;
         o.sketch.close_gaps = kNaN;
       },
       "sketch.close_gaps must be a finite number, not NaN"},
      // Extreme finite numbers are fine.
      {[](OptionsJson& o) {
         // Covers both ends of the range: values near the largest double with either sign, and the
         // smallest positive one. They must pass the check and come back exactly from the JSON
         // text.
         o.sketch.scale = 1e308;
         o.sketch.width = std::numeric_limits<double>::denorm_min();
         o.section.at = {-1e308};
       },
       nullptr},
  };
  for (const Case& c : cases) {
    // Starts from the changed set and not the defaults, so the optional numbers and the lists are
    // filled and the check has to walk through them as well.
    OptionsJson o = everything_changed();
    c.change(o);
    auto r = check_finite(o);
    if (!c.message) {
      EXPECT_TRUE(r);
      // What passes the check reads back equal.
      EXPECT_EQ(read_text(options_to_value(o).dump()), o);
      // A passing case has no error to look at, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind, doc::DocErrorKind::Invalid);
    // The text starts with the field's path. The "bad options JSON" prefix is added by the value
    // reader, as the next test shows.
    EXPECT_EQ(r.error().text, c.message);
  }
}

TEST(OptionsJsonFinite, ReadersRefuseNonFiniteNumbersInTreesBuiltInCode) {
  // JSON text cannot carry such numbers: the parser refuses an overflow.
  EXPECT_TRUE(Json::parse(R"({"print": {"spacing": 1e400}})", nullptr, false).is_discarded());

  // Assigning through two missing keys creates the inner object on the way, so the infinity sits
  // in the tree as a real number and not as null. This is why the message differs from the one for
  // a null.
  Json v = Json::object();
  v["print"]["spacing"] = kInf;
  EXPECT_EQ(options_from_value(v).error().text,
            "bad options JSON: print.spacing must be a finite number, not inf");
  // For a non-finite number the place is part of the message itself, so the buffered reader
  // reports it too, although it leaves the place out for type errors.
  EXPECT_EQ(options_from_content(BufferedValue(v)).error().message,
            "print.spacing must be a finite number, not inf");
  v = Json::object();
  // The finite 1.0 in front shows that the index points at the NaN and not at the list as a whole.
  v["section"]["at"] = Json::array({1.0, kNaN});
  EXPECT_EQ(options_from_value(v).error().text,
            "bad options JSON: section.at[1] must be a finite number, not NaN");
}

}  // namespace
}  // namespace corvantile::options
