/*
 * Takes SVG text or gzip bytes through the import and checks the geometry, the notes and the
 * errors that come out. `millimetres_per_pixel` settles the unit from the head of the file.
 * `parse_svg_tree` gives the tree with its fonts, `read_svg_sketch` gives raw paths in millimetres
 * with layers and notes, and `import_vector` gives a sketch with profiles and bounds filled in.
 * Several tests compare whole messages, so a change of wording or of the order of notes shows up
 * here. The text tests need the installed DejaVu fonts.
 */
#include "core/svg/svg_import.h"

#include <gtest/gtest.h>

#include "core/geom/flatten.h"
#include "core/io/deflate.h"
#include "core/svg/font_db.h"
#include "core/vector/clean_profiles.h"
#include "core/vector/svg.h"

namespace corvantile::svg {
namespace {

// A document opening with the resolution and the notes it should lead to. `ppi` is in pixels per
// inch, and the test turns it into millimetres per pixel. The notes have to match in text, number
// and order.
struct UnitCase {
  const char* name;
  std::string doc;
  double ppi;
  std::vector<std::string> notes;
};

TEST(SvgImport, UnitRule) {
  // Includes the closing tag of the root, so that each case has to supply just what comes before
  // it.
  const std::string rect = R"svg(<rect width="1" height="1"/></svg>)svg";
  // Two absolute sides settle the scale without a note, even when the generator is an old one that
  // would mean 90. One absolute side is not enough. Otherwise the generator decides, with 0.92 as
  // the border between 90 and 96. A bare "0" and a version with too many digits both count as
  // older. When a side is missing, the note on the size comes first, and a generator note follows
  // if one was recognised.
  const UnitCase cases[] = {
      {"absolute size", R"svg(<svg width="210mm" height="297mm" inkscape:version="0.46">)svg" + rect, 96, {}},
      {"plain pixels",
       R"svg(<svg width="800" height="600">)svg" + rect,
       96,
       {"Read px as 96 per inch (no known generator)"}},
      {"Illustrator in a comment",
       "<?xml version=\"1.0\"?>\n<!-- Generator: ADOBE Illustrator 27 -->\n<svg width=\"800px\" "
       "height=\"600px\">" +
           rect,
       72,
       {"Read px as 72 per inch (Adobe Illustrator)"}},
      {"Inkscape 0.91",
       R"svg(<svg width="800" height="600" inkscape:version="0.91 r13725">)svg" + rect,
       90,
       {"Read px as 90 per inch (Inkscape before 0.92)"}},
      {"Inkscape 0.92.4",
       R"svg(<svg width="800" height="600" inkscape:version="0.92.4">)svg" + rect,
       96,
       {"Read px as 96 per inch (Inkscape)"}},
      {"Inkscape 1.3",
       R"svg(<svg width="800" height="600" inkscape:version="1.3 (0e150ed, 2023-07-21)">)svg" + rect,
       96,
       {"Read px as 96 per inch (Inkscape)"}},
      {"Inkscape 0",
       R"svg(<svg width="800" height="600" inkscape:version='0'>)svg" + rect,
       90,
       {"Read px as 90 per inch (Inkscape before 0.92)"}},
      {"Inkscape version too long",
       R"svg(<svg width="800" height="600" inkscape:version="0.99999999999">)svg" + rect,
       90,
       {"Read px as 90 per inch (Inkscape before 0.92)"}},
      {"Affinity",
       R"svg(<svg width="8" height="6" xmlns:serif="http://www.serif.com/"><g serif:id="x"/>)svg" + rect,
       96,
       {"Read px as 96 per inch (Affinity)"}},
      {"Figma",
       R"svg(<svg width="8" height="6"><!-- made in FIGMA -->)svg" + rect,
       96,
       {"Read px as 96 per inch (Figma)"}},
      {"percent width",
       R"svg(<svg width="100%" height="600" viewBox="0 0 10 10">)svg" + rect,
       96,
       {"SVG has no width and height; sized from its viewBox, reading px as 96 per inch"}},
      {"missing height, old Inkscape",
       R"svg(<svg width="800" inkscape:version="0.48.4 r9939" viewBox="0 0 9 9">)svg" + rect,
       90,
       {"SVG has no width and height; sized from its viewBox, reading px as 90 per inch",
        "Read px as 90 per inch (Inkscape before 0.92)"}},
      {"stroke-width is not a width, and no viewBox",
       R"svg(<svg stroke-width="4in" height="3in">)svg" + rect,
       96,
       {"SVG has no width and height and no viewBox; sized from the origin to the far edges of what it "
        "draws, reading px as 96 per inch"}},
      {"a viewBox without a size",
       R"svg(<svg height="3in" viewBox="0,0 10 10">)svg" + rect,
       96,
       {"SVG has no width and height; sized from its viewBox, reading px as 96 per inch"}},
      {"an empty viewBox is none",
       R"svg(<svg viewBox="0 0 0 10">)svg" + rect,
       96,
       {"SVG has no width and height and no viewBox; sized from the origin to the far edges of what it "
        "draws, reading px as 96 per inch"}},
      {"upper case root, single quotes", R"svg(<SVG WIDTH='4in' HEIGHT=' 3IN '>)svg" + rect, 96, {}},
      {"Q units and points", R"svg(<svg width="400q" height="72pt">)svg" + rect, 96, {}},
      {"one side absolute",
       R"svg(<svg width="4in" height="300">)svg" + rect,
       96,
       {"Read px as 96 per inch (no known generator)"}},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh list for each case, so that the notes compared below come from this call alone.
    std::vector<core::Note> notes;
    // For example, 25.4 / 96 is about 0.2646 mm and 25.4 / 72 is about 0.3528 mm.
    EXPECT_DOUBLE_EQ(millimetres_per_pixel(c.doc, options::VectorUnit::Auto, notes), 25.4 / c.ppi);
    std::vector<std::string> texts;
    for (const auto& n : notes) {
      texts.push_back(n.message);
      // Notes on the unit inform the user and must not be raised as warnings.
      EXPECT_FALSE(n.warning);
    }
    EXPECT_EQ(texts, c.notes);
  }
  // Fixed units: no note whatever the file says.
  const std::string ai = "<!-- Adobe Illustrator --><svg width='8' height='6'>" + rect;
  // Under Auto the generator comment would make this document 72 per inch. A unit chosen in the
  // options overrides that.
  for (auto [unit, mm] :
       {std::pair{options::VectorUnit::Css, 25.4 / 96}, std::pair{options::VectorUnit::Mm, 1.0},
        std::pair{options::VectorUnit::In, 25.4}}) {
    std::vector<core::Note> notes;
    EXPECT_DOUBLE_EQ(millimetres_per_pixel(ai, unit, notes), mm);
    EXPECT_TRUE(notes.empty());
  }
}

TEST(SvgImport, UnitRuleOnCompressedFiles) {
  // The root tag beyond the first 32768 inflated bytes: no size.
  const std::string late = "<!--" + std::string(40000, 'x') + "--><svg width='10mm' height='10mm'/>";
  auto gz = deflate::gzip_member(late);
  ASSERT_TRUE(gz);
  std::vector<core::Note> notes;
  EXPECT_DOUBLE_EQ(millimetres_per_pixel(*gz, options::VectorUnit::Auto, notes), 25.4 / 96);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].message,
            "SVG has no width and height and no viewBox; sized from the origin to the far edges of what it "
            "draws, reading px as 96 per inch");
  // A broken stream only shortens the head.
  std::string noise;
  // A fixed seed makes the same letters on every run. They look random and compress badly, so the
  // cut at half of the compressed bytes falls inside the description, well after the root tag.
  std::uint32_t seed = 1;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>('a' + (seed = seed * 1103515245u + 12345u) % 26);
  auto early = deflate::gzip_member("<svg width='10mm' height='10mm'><desc>" + noise + "</desc></svg>");
  ASSERT_TRUE(early);
  notes.clear();
  millimetres_per_pixel(early->substr(0, early->size() / 2), options::VectorUnit::Auto, notes);
  // No note means that the absolute size was still read from the part that inflated before the
  // break.
  EXPECT_TRUE(notes.empty());
  notes.clear();
  // The length is passed because the text contains a zero byte, at which a plain C string would
  // end. Nothing useful inflates from it, so the one note is expected instead of an error.
  millimetres_per_pixel(std::string("\x1f\x8b\x08\x00garbage", 11), options::VectorUnit::Auto, notes);
  EXPECT_EQ(notes.size(), 1u);
}

TEST(SvgImport, AttributeLookupAndAbsoluteUnits) {
  // A name counts when something separates it from what stands before it. Hence "stroke-width"
  // does not answer for "width", and a name at the very start of the text is not found. The value
  // needs quotes of either kind, and the other kind may appear inside it.
  EXPECT_EQ(find_attribute(" width='4in'", "width"), "4in");
  EXPECT_EQ(find_attribute("<svg stroke-width='1' width = \"2\"", "width"), "2");
  EXPECT_FALSE(find_attribute("width='4in'", "width"));  // nothing before the name
  EXPECT_FALSE(find_attribute(" width=4in", "width"));
  EXPECT_FALSE(find_attribute(" width='4in", "width"));  // no closing quote
  EXPECT_EQ(find_attribute(" width=\"a'b\"", "width"), "a'b");
  // The unit at the end decides, whatever its case and whatever spaces surround it. The number is
  // not checked, so a bare "mm" passes.
  for (const char* yes : {"10mm", " 1CM ", "2in", "3pt", "4pc", "5q", "6Q", "mm"})
    EXPECT_TRUE(has_absolute_unit(yes)) << yes;
  // Pixels count as relative here, because their size depends on the program that wrote the file.
  for (const char* no : {"", "10", "10px", "2em", "50%", "m", " "}) EXPECT_FALSE(has_absolute_unit(no)) << no;
}

options::VectorOptions opts() {
  return {};
}

TEST(SvgImport, ImportResultCarriesPathsLayersAndNotes) {
  options::VectorOptions o;
  o.layer_by = options::LayerSource::Color;
  // Strokes become outlines of their own. That shifts the positions in `paths` and adds the note
  // on two converted strokes.
  o.strokes = options::StrokeMode::ToPath;
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50">
<defs><clipPath id="c"><rect width="5" height="5"/></clipPath></defs>
<rect x="10" y="10" width="20" height="10" fill="#FF8000" stroke="black"/>
<g clip-path="url(#c)"><circle cx="70" cy="25" r="10"/></g>
<image width="5" height="5" href="data:image/jpeg;base64,AA=="/><image width="5" height="5" href="x.png"/>
<path d="M0 0 L 5 5" stroke="black" fill="none" stroke-dasharray="1 1"/>
</svg>)svg";
  auto r = read_svg_sketch(doc, o, {});
  ASSERT_TRUE(r) << core::display_core_error(r.error());
  EXPECT_EQ(r->layers.size(), 2u);
  EXPECT_EQ(r->layers[0].name, "FILL_FF8000");
  std::vector<std::pair<std::string, bool>> notes;
  // The warning flag is kept beside the message, because skipped images and ignored clips must
  // warn while converted strokes merely inform.
  for (const auto& n : r->report.notes) notes.emplace_back(n.message, n.warning);
  const std::vector<std::pair<std::string, bool>> expected = {
      {"skipped 2 raster image(s); only vector geometry is converted", true},
      {"1 group(s) use clip-path/mask, which DXF cannot represent; geometry was exported unclipped", true},
      {"converted 2 stroke(s) to paths", false},
  };
  EXPECT_EQ(notes, expected);
  // The raw reader leaves these two fields unfilled. A sketch from `import_vector` does carry a
  // count of input elements.
  EXPECT_TRUE(r->report.bounds_mm.empty());
  EXPECT_EQ(r->report.input_elements, 0u);
  // Millimetres, y up: the rectangle's lower left corner is at (10, 20).
  const auto& rect = r->paths.at(2);  // after its stroke's two outlines
  // The path starts at the rectangle's top left corner, (10, 10) in the SVG. The page is 50 high
  // and y is turned upwards, so y becomes 50 - 10 = 40.
  EXPECT_NEAR(rect.start.x, 10.0, 1e-12);
  EXPECT_NEAR(rect.start.y, 40.0, 1e-12);
}

// Clips are not applied: the warning names what cuts (a clip-path or mask
// of the document, or the edge of a nested viewport) and the sketch format
// that cannot keep it.
TEST(SvgImport, ClipWarningsNameWhatCutsAndTheFormat) {
  // One group with a clip and one with a mask make 2. Of the viewports, the first nested one
  // counts because its rectangle reaches x = 25 in a width of 20, and the symbol counts because
  // its shape starts at -5. The second nested one holds a shape that fits, so it is left out of
  // the count.
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="50mm" viewBox="0 0 100 50">
<defs><clipPath id="c"><rect width="5" height="5"/></clipPath><mask id="m"><rect width="5" height="5"/></mask>
<symbol id="s" viewBox="0 0 10 10"><rect x="-5" width="10" height="10"/></symbol></defs>
<g clip-path="url(#c)"><circle cx="70" cy="25" r="10"/></g>
<g mask="url(#m)"><circle cx="70" cy="25" r="5"/></g>
<svg x="10" width="20" height="20"><rect x="15" width="10" height="10"/></svg>
<svg x="40" width="20" height="20"><rect width="10" height="10"/></svg>
<use href="#s" width="10" height="10"/>
</svg>)svg";
  // Reads the document for one output format and keeps the warnings alone. A failed read is
  // reported and gives an empty list, so the error is never dereferenced as a result.
  const auto warnings = [&](core::VectorFormat format) {
    options::VectorOptions o;
    o.format = format;
    auto r = read_svg_sketch(doc, o, {});
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    if (r) {
      for (const auto& n : r->report.notes) {
        if (n.warning) out.push_back(n.message);
      }
    }
    return out;
  };
  EXPECT_EQ(
      warnings(core::VectorFormat::Dxf),
      (std::vector<std::string>{
          "2 group(s) use clip-path/mask, which DXF cannot represent; geometry was exported unclipped",
          "2 nested <svg>/<symbol> viewport(s) cut off what overflows them, which DXF cannot represent; "
          "geometry was exported unclipped"}));
  const std::vector<std::string> svg = {
      "2 group(s) use clip-path/mask, which the SVG sketch does not keep; geometry was exported unclipped",
      "2 nested <svg>/<symbol> viewport(s) cut off what overflows them, which the SVG sketch does not keep; "
      "geometry was exported unclipped"};
  // The compressed format shares the wording of the plain one.
  EXPECT_EQ(warnings(core::VectorFormat::Svg), svg);
  EXPECT_EQ(warnings(core::VectorFormat::Svgz), svg);
}

// A drawing that gives no path fails with the fixed message and a note on
// what the file holds instead.
TEST(SvgImport, EmptyDrawingsSayWhatTheyHold) {
  // The root tag is left open on purpose, so that a case can add an attribute such as
  // systemLanguage or close it at once with "/>".
  const std::string head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm")";
  const std::string fixed = "no usable geometry (paths/shapes); text needs fonts or outlining";
  struct Case {
    const char* name;
    std::string doc;
    options::VectorOptions o;
    std::string note;
  };
  options::VectorOptions exclude;
  exclude.exclude = {"g"};
  options::VectorOptions drop;
  drop.strokes = options::StrokeMode::Drop;
  // Each case leaves out its geometry for a different reason, and the note has to name that reason
  // with the right count. The hidden case counts 2, one shape with display none and one inside a
  // transparent group. In the last case two reasons apply, and they are joined by a semicolon.
  const Case cases[] = {
      {"raster only",
       head + R"(><image width="5" height="5" href="data:image/png;base64,AA=="/></svg>)",
       {},
       "skipped 1 raster image(s); only vector geometry is converted"},
      {"a symbol sheet",
       head + R"(><defs><path id="a" d="M0 0h1v1z"/></defs><symbol id="b"><circle r="2"/></symbol></svg>)",
       {},
       "2 shape(s) stand only inside <defs> or <symbol>, and no <use> draws them"},
      {"hidden",
       head +
           R"(><rect width="1" height="1" display="none"/><g opacity="0"><rect width="1" height="1"/></g></svg>)",
       {},
       "2 hidden or unpainted element(s) left out, which --include-hidden converts"},
      {"another language",
       head + R"( systemLanguage="xx"><rect width="1" height="1"/></svg>)",
       {},
       "the root <svg> element's systemLanguage or requiredExtensions rules the whole drawing out"},
      {"excluded", head + R"(><g id="g"><rect width="1" height="1"/></g></svg>)", exclude,
       "--exclude left out 1 path(s)"},
      {"strokes dropped", head + R"(><path d="M0 0h5" stroke="black" fill="none"/></svg>)", drop,
       "dropped 1 stroke-only path(s) under --strokes drop"},
      {"nothing at all", head + "/>", {}, "nothing in the file draws a shape or a path"},
      {"an image beside unused shapes",
       head + R"(><image width="5" height="5" href="x.png"/><defs><rect width="1" height="1"/></defs></svg>)",
       {},
       "skipped 1 raster image(s); only vector geometry is converted; 1 shape(s) stand only inside <defs> or "
       "<symbol>, and no <use> draws them"},
  };
  for (const Case& c : cases) {
    auto r = import_vector(c.doc, core::InputFormat::Svg, c.o, {});
    ASSERT_FALSE(r) << c.name;
    // All these cases share one error kind, so callers can tell an empty drawing from a broken
    // file, whatever the note in brackets says.
    EXPECT_EQ(r.error().kind, core::CoreErrorKind::SvgEmpty) << c.name;
    EXPECT_EQ(core::display_core_error(r.error()), fixed + " (" + c.note + ")") << c.name;
  }
  // Text without fonts: the fixed message says it all.
  auto text = import_vector(head + "><text>&#x10FFFD;</text></svg>", core::InputFormat::Svg, {}, {});
  // The text is one private use character that yields no outline here, and the error carries no
  // note in brackets.
  ASSERT_FALSE(text);
  EXPECT_EQ(core::display_core_error(text.error()), fixed);
}

TEST(SvgImport, MillimetreDrawingsKeepTheirSizesThroughTheCleanUp) {
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="210mm" height="297mm" viewBox="0 0 210 297">
<rect x="12.5" y="20" width="10" height="7.25"/><circle cx="100" cy="100" r="33.3"/></svg>)svg";
  auto raw = read_svg_sketch(doc, opts(), {});
  ASSERT_TRUE(raw);
  options::VectorOptions o;
  // Keeps the page's own origin, so that the checks below can use page coordinates.
  o.origin = options::CanvasOrigin::Canvas;
  // The raw sketch is moved into the clean-up, so `raw` must not be read after this call.
  auto sketch = geom2d::clean_profiles(std::move(*raw), o);
  ASSERT_TRUE(sketch) << core::display_core_error(sketch.error());
  ASSERT_EQ(sketch->paths.size(), 2u);
  // The paths keep the order of the document: the rectangle first, then the circle.
  const auto rect = geom2d::paths_bounds(std::span(sketch->paths).first(1));
  // Exact up to rounding in the last bits.
  EXPECT_NEAR(rect.min_x, 12.5, 1e-12);
  // The rectangle ends at y = 20 + 7.25 = 27.25 from the top, which is 269.75 from the bottom of a
  // 297 mm page. Its upper edge lies at 297 - 20 = 277.
  EXPECT_NEAR(rect.min_y, 297 - 27.25, 1e-12);
  EXPECT_NEAR(rect.max_x, 22.5, 1e-12);
  EXPECT_NEAR(rect.max_y, 277, 1e-12);
  const auto circle = geom2d::paths_bounds(std::span(sketch->paths).subspan(1));
  // Twice the radius of 33.3. The tolerance is wider than for the rectangle, since these bounds
  // come from a curve.
  EXPECT_NEAR(circle.max_x - circle.min_x, 66.6, 1e-9);
}

TEST(SvgImport, ImportVectorReadsSvgAndSvgz) {
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20">
<rect width="10" height="10" fill="red"/><path d="M20 0 h10 v10" fill="none" stroke="black"/></svg>)svg";
  auto gz = deflate::gzip_member(doc);
  ASSERT_TRUE(gz);
  // Both forms are passed as `InputFormat::Svg`, so compressed input has to be recognised by its
  // bytes. Every check in the loop holds for both.
  for (const std::string& bytes : {doc, *gz}) {
    auto s = import_vector(bytes, core::InputFormat::Svg, opts(), {});
    ASSERT_TRUE(s) << core::display_core_error(s.error());
    EXPECT_EQ(s->report.input_elements, 2u);
    // The filled square is the closed profile and the unfilled line is the open path.
    EXPECT_EQ(s->report.closed_profiles, 1u);
    EXPECT_EQ(s->report.open_paths, 1u);
    // The square starts at x = 0 and the line ends at x = 20 + 10 = 30.
    EXPECT_NEAR(s->bounds.max_x - s->bounds.min_x, 30.0, 1e-9);
  }
  auto bad = import_vector("<svg><g></svg>", core::InputFormat::Svg, opts(), {});
  ASSERT_FALSE(bad);
  // Column 11 is the first letter of the name in the closing tag that does not match.
  EXPECT_EQ(core::display_core_error(bad.error()), "could not parse SVG: mismatched tag at line 1 column 11");
  auto empty = import_vector(R"(<svg xmlns="http://www.w3.org/2000/svg"><text>&#x10FFFD;</text></svg>)",
                             core::InputFormat::Svg, opts(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, core::CoreErrorKind::SvgEmpty);
}

TEST(SvgImport, SelectionThatMatchesNothing) {
  options::VectorOptions o;
  // No element has this id. The error then lists what could have been selected, sorted and without
  // repeats: "a" stands twice in the document and once in the list. The leading "0" is not an id
  // of the document.
  o.select = {"nope"};
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg"><g id="b"><rect id="z" width="1" height="1"/>
<rect id="a" width="1" height="1"/></g><rect id="a" width="1" height="1"/></svg>)svg";
  auto r = read_svg_sketch(doc, o, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::NothingSelected);
  EXPECT_EQ(r.error().text, "0, a, b, z");
  // With nothing to choose from, the list is replaced by a fixed word, so the message never ends
  // in an empty list.
  auto none = read_svg_sketch(R"svg(<svg xmlns="http://www.w3.org/2000/svg"/>)svg", o, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "(none)");
  auto bad = read_svg_sketch("<svg><g></svg>", opts(), {});
  ASSERT_FALSE(bad);
  // The error text is the bare cause. The words "could not parse SVG" are added when the error is
  // displayed.
  EXPECT_EQ(bad.error().kind, core::CoreErrorKind::SvgParse);
  EXPECT_EQ(bad.error().text, "mismatched tag at line 1 column 11");
}

TEST(SvgImport, TextNotesAndFontNotes) {
  const std::string doc = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="10mm">
<text font-family="DejaVu Sans, serif">A</text><text font-family="'No Such Face'">B<tspan font-family="serif">C</tspan></text>
<g opacity="0"><text font-family="Also Missing">D</text></g><text>E</text>
</svg>)svg";
  // Collects each note with its warning flag, in the order in which they were reported. A failed
  // read gives an empty list and a failed check.
  auto notes_of = [&](const options::VectorOptions& o) {
    auto r = read_svg_sketch(doc, o, {});
    EXPECT_TRUE(r);
    std::vector<std::pair<std::string, bool>> out;
    if (r) {
      for (const auto& n : r->report.notes) out.emplace_back(n.message, n.warning);
    }
    return out;
  };
  const std::string text_note =
      "3 text element(s) converted to outlines using installed fonts; outline text in your design tool for "
      "exact "
      "results";
  // The count of 3 leaves out the transparent text, yet the font that this text names is still
  // reported as missing. Font notes follow the order of the document. Text that names no family
  // adds none, and neither does the generic family of the inner span.
  const std::vector<std::pair<std::string, bool>> plain = {
      {text_note, false},
      {"font 'DejaVu Sans' found", false},
      {"font 'No Such Face' is not installed; text was set in 'sans-serif' instead (use --font or "
       "--font-dir)",
       true},
      {"font 'Also Missing' is not installed; text was set in 'sans-serif' instead (use --font or "
       "--font-dir)",
       true},
  };
  EXPECT_EQ(notes_of(opts()), plain);
  options::VectorOptions same;
  // The replacement asked for is missing too, so the message cannot name it and speaks of a system
  // fallback font instead.
  same.font = "No Such Face";
  const auto with_font = notes_of(same);
  ASSERT_EQ(with_font.size(), 4u);
  EXPECT_EQ(
      with_font[2].first,
      "font 'No Such Face' is not installed; text was set in a system fallback font instead (use --font or "
      "--font-dir)");
  options::VectorOptions other;
  // This replacement is installed, so the note names it in place of the generic family.
  other.font = "DejaVu Serif";
  EXPECT_EQ(notes_of(other)[2].first,
            "font 'No Such Face' is not installed; text was set in 'DejaVu Serif' instead (use --font or "
            "--font-dir)");
  // Art of a project: the fix is a font kept in the project, not a flag.
  auto art = read_svg_sketch(doc, opts(), {}, FontAdvice::ProjectArt);
  ASSERT_TRUE(art);
  EXPECT_EQ(
      art->report.notes[2].message,
      "font 'No Such Face' is not installed; text was set in 'sans-serif' instead (keep the font in the "
      "project with `corvantile project add-font`, or set options.sketch.font to the family to use "
      "instead)");
  // A note that merely mentions a font is not enough: the one for "DejaVu Sans" says that it was
  // found, so it does not count as missing.
  EXPECT_TRUE(warns_font_missing(art->report.notes, "No Such Face"));
  EXPECT_FALSE(warns_font_missing(art->report.notes, "DejaVu Sans"));
}

// The reader counts, before the walk makes them, the chords that flattening
// makes of the walk's paths at the flatten tolerance: one more per path for
// its start, and one per close that needs no line back.
TEST(SvgImport, TheReaderCountsTheChordsThatFlatteningMakes) {
  // The bodies cover straight lines, each kind of curve, a very large arc, scaled and reused
  // shapes, and text. A larger scale needs more chords at the same tolerance, so a count that
  // ignored the transform would come out too low.
  const char* const bodies[] = {
      R"svg(<path d="M0 0h10v10z"/>)svg",
      R"svg(<path d="M0 0Q50 100 100 0" fill="none" stroke="black"/>)svg",
      R"svg(<g transform="scale(40)"><path d="M0 0C0 1 1 1 1 0"/></g>)svg",
      R"svg(<path d="M0 0A1e7 1e7 0 0 1 2e7 0"/>)svg",
      R"svg(<defs><path id="p" d="M0 0Q5 10 10 0"/></defs><use href="#p"/><use href="#p" transform="scale(30)"/>)svg",
      R"svg(<text font-size="200">Go</text>)svg",
  };
  // A finer tolerance with a larger scale raises the number of chords, which tests the count under
  // a second set of options.
  options::VectorOptions fine = opts();
  fine.flatten_tolerance = 0.01;
  fine.scale = 25.0;
  for (const char* body : bodies) {
    const std::string doc =
        std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm">)") + body +
        "</svg>";
    for (const options::VectorOptions& o : {opts(), fine}) {
      // The document is read twice: here for the count the reader makes in advance, and below for
      // the paths that are then flattened to check it.
      auto parsed = parse_svg_tree(doc, o, {});
      ASSERT_TRUE(parsed) << body;
      auto raw = read_svg_sketch(doc, o, {});
      ASSERT_TRUE(raw) << body;
      std::uint64_t made = 0;
      std::uint64_t closed = 0;
      for (const geom2d::Path2D& p : raw->paths) {
        made += geom2d::flatten_path(p, o.flatten_tolerance).points.size();  // its chords and its start
        closed += p.closed ? 1 : 0;
      }
      // The count may never be too low, since a limit rests on it. It may be too high by one for
      // each closed path. Two closed paths that flatten into 40 points allow a count from 40 to
      // 42.
      EXPECT_GE(parsed->tree.chords, made) << body;
      EXPECT_LE(parsed->tree.chords, made + closed) << body;
    }
  }
}

// Text a kilometre tall placed 25 times through `use`: 3,750 characters,
// well within the bounds of elements and characters, flatten into millions
// of chords. It is refused while the reader still lays it out; the same text
// ten metres tall reads.
TEST(SvgImport, OutlinesThatFlattenIntoTooManyChordsAreRefused) {
  // The text has 3 × 45 + 15 = 150 characters. Five uses of a group that itself uses the text five
  // times make 25 copies, hence 3,750 characters. The font size is the one thing that differs
  // between the two documents.
  const auto doc = [](const char* size) {
    std::string out =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100"><defs>)";
    out += "<text id=\"t\" font-size=\"" + std::string(size) + "\">";
    for (int k = 0; k < 3; ++k) out += "The quick brown fox jumps over the lazy dog, ";
    out += "and the cat too</text><g id=\"g\">";
    for (int k = 0; k < 5; ++k) out += R"(<use href="#t"/>)";
    out += "</g></defs>";
    for (int k = 0; k < 5; ++k) out += R"(<use href="#g"/>)";
    return out + "</svg>";
  };
  // The page maps one unit to one millimetre, so 1e4 is ten metres. Reading this first shows that
  // the number of characters alone does not cause the refusal.
  const auto fits = read_svg_sketch(doc("1e4"), opts(), {});
  ASSERT_TRUE(fits) << core::display_core_error(fits.error());
  EXPECT_FALSE(fits->paths.empty());
  const auto refused = read_svg_sketch(doc("1e6"), opts(), {});
  ASSERT_FALSE(refused);
  // The limit is reported as a parse error, and its text names the bound that was exceeded.
  EXPECT_EQ(refused.error().kind, core::CoreErrorKind::SvgParse);
  EXPECT_EQ(refused.error().text, "the document's outlines flatten into more than 4000000 chords");
}

TEST(SvgImport, FontFilesAndFoldersExtendAPrivateDatabase) {
  const std::string doc =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg"><text font-family="Own Face">x</text></svg>)svg";
  // The size of the shared database is noted first, so that the checks below can tell additions to
  // a private one from changes to the shared one.
  auto shared_before = font_db::system_fonts()->faces().size();
  auto bytes = font_db::read_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_TRUE(bytes);
  const std::vector<font_db::FontBytes> fonts = {std::make_shared<const std::string>(std::move(*bytes))};
  auto parsed = parse_svg_tree(doc, opts(), fonts);
  ASSERT_TRUE(parsed);
  // The private database holds all the system faces and the one font passed in.
  EXPECT_EQ(parsed->reader.fonts->faces().size(), shared_before + 1);
  EXPECT_EQ(font_db::system_fonts()->faces().size(), shared_before);  // the shared database is untouched
  options::VectorOptions dir;
  dir.font_dir = "/usr/share/fonts/truetype/dejavu";
  auto with_dir = parse_svg_tree(doc, dir, {});
  ASSERT_TRUE(with_dir);
  // The folder adds faces even though the system scan already covers these fonts.
  EXPECT_GT(with_dir->reader.fonts->faces().size(), shared_before);
  // Without text, no fonts are loaded at all.
  auto no_text = parse_svg_tree(R"svg(<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>)svg", dir, fonts);
  ASSERT_TRUE(no_text);
  // The pointer stays null although a font folder and a font are both given, so callers must test
  // it before use.
  EXPECT_FALSE(no_text->reader.fonts);
}

}  // namespace
}  // namespace corvantile::svg
