// Conversions end to end: the binary run as a child process on small
// vector-art files, its outputs checked on disk and by an independent reader.

#include <gtest/gtest.h>

#include "core/util/json.h"
#include "e2e_support.h"
#include "support/run_binary.h"
#include "support/sketch_test_util.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// A LINE on layer 0.
std::string layer0_dxf_line(double x1, double y1, double x2, double y2) {
  auto n = [](double v) { return std::to_string(v); };
  return "0\nLINE\n8\n0\n10\n" + n(x1) + "\n20\n" + n(y1) + "\n11\n" + n(x2) + "\n21\n" + n(y2) + "\n";
}

// A 40 × 20 mm plate with a round hole: two closed profiles.
std::string plate_dxf() {
  return dxf_drawing(layer0_dxf_line(0, 0, 40, 0) + layer0_dxf_line(40, 0, 40, 20) +
                     layer0_dxf_line(40, 20, 0, 20) + layer0_dxf_line(0, 20, 0, 0) +
                     "0\nCIRCLE\n8\n0\n10\n20\n20\n10\n40\n4\n");
}

// One open line: converts with a warning.
std::string open_dxf() {
  return dxf_drawing(layer0_dxf_line(0, 0, 10, 0));
}

// The summary of the plate: the four lines join into one outline, which
// snapping closes; DXF writes it and the hole as two entities, SVG as one
// path.
std::string plate_summary(const std::string& entities) {
  return "input: 5 element(s) → output: " + entities +
         "\n"
         "profiles: 2 closed, 0 open\n"
         "cleanup: closed 1 by snapping\n"
         "size: 40.00 × 20.00 mm\n"
         "note: DXF unknown with 5 entities, unitless, assumed mm\n";
}

// The entity types ezdxf reads from a DXF file.
std::string ezdxf_types(const std::filesystem::path& file) {
  RunResult r = run_python(
      "import sys, ezdxf\n"
      "doc = ezdxf.readfile(sys.argv[1])\n"
      "print(' '.join(sorted(e.dxftype() for e in doc.modelspace())))\n",
      {file.native()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Convert, BareListOfFilesWritesNextToOrIntoTheOutputFolder) {
  TempDir dir;
  dir.write("art/plate.dxf", plate_dxf());
  RunResult r = run_in(dir, {"art/plate.dxf", "--out-dir", "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "art/plate.dxf → out/plate.dxf\n" + plate_summary("2 entities"));
  EXPECT_EQ(ezdxf_types(dir / "out/plate.dxf"), "CIRCLE LWPOLYLINE\n");

  RunResult svg = run_in(dir, {"art/plate.dxf", "--format", "svg"});
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(svg.err.substr(0, svg.err.find('\n')), "art/plate.dxf → art/plate.svg");
  RunOptions rsvg;
  rsvg.args = {(dir / "art/plate.svg").native(), "-o", (dir / "plate.png").native()};
  RunResult check = run_program("rsvg-convert", rsvg);
  EXPECT_EQ(check.status, 0) << check.err;
}

TEST(Convert, OutputOptions) {
  TempDir dir;
  dir.write("plate.dxf", plate_dxf());

  // -o names the file and, by its extension, the format.
  RunResult o = run_in(dir, {"convert", "plate.dxf", "-o", "deep/new/p.svg"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_file(dir / "deep/new/p.svg").rfind("<?xml", 0), 0u);

  // --stdout: the bytes alone on standard output, no arrow line.
  RunResult out = run_in(dir, {"sketch", "plate.dxf", "--format", "svg", "--stdout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.rfind("<?xml", 0), 0u);
  EXPECT_EQ(out.err, plate_summary("1 entity"));

  // A dry run writes nothing and says so.
  RunResult dry = run_in(dir, {"convert", "plate.dxf", "-o", "dry.dxf", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err.substr(0, dry.err.find('\n')), "plate.dxf → dry.dxf (dry run, nothing written)");
  EXPECT_FALSE(std::filesystem::exists(dir / "dry.dxf"));

  // An existing target is refused without --overwrite, kept, and replaced with it.
  dir.write("taken.dxf", "mine");
  RunResult refused = run_in(dir, {"plate.dxf", "-o", "taken.dxf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "plate.dxf: taken.dxf already exists; pass --overwrite to replace it\n" + kHint);
  EXPECT_EQ(read_file(dir / "taken.dxf"), "mine");
  RunResult dry_existing = run_in(dir, {"plate.dxf", "-o", "taken.dxf", "--dry-run"});
  EXPECT_EQ(dry_existing.err.substr(0, dry_existing.err.find('\n')),
            "plate.dxf → taken.dxf (dry run; exists — would need --overwrite)");
  RunResult replaced = run_in(dir, {"plate.dxf", "-o", "taken.dxf", "--overwrite"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(ezdxf_types(dir / "taken.dxf"), "CIRCLE LWPOLYLINE\n");

  // --quiet prints nothing for a clean input.
  RunResult quiet = run_in(dir, {"plate.dxf", "-o", "quiet.svg", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(std::filesystem::exists(dir / "quiet.svg"));

  // validate converts without writing and prints nothing for a clean file.
  RunResult validate = run_in(dir, {"validate", "plate.dxf"});
  EXPECT_EQ(validate.status, 0);
  EXPECT_EQ(validate.err, "");
  EXPECT_EQ(validate.out, "");
}

TEST(Convert, RecursiveRunsInSortedOrder) {
  TempDir dir;
  dir.write("in/b.dxf", plate_dxf());
  dir.write("in/sub/a.dxf", plate_dxf());
  dir.write("in/notes.txt", "not a drawing");
  RunResult r = run_in(dir, {"convert", "-r", "in", "--format", "svg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "in/b.dxf → in/b.svg\n" + plate_summary("1 entity") + "in/sub/a.dxf → in/sub/a.svg\n" +
                       plate_summary("1 entity"));
  EXPECT_TRUE(std::filesystem::exists(dir / "in/sub/a.svg"));
}

TEST(Convert, ANameThatIsNotUtf8) {
  TempDir dir;
  const std::string name = "bad\xff.dxf";
  dir.write(name, plate_dxf());
  // Shown with a replacement character, converted all the same.
  RunResult shown = run_in(dir, {name, "--format", "svg"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err.substr(0, shown.err.find('\n')), "bad\uFFFD.dxf \u2192 bad\uFFFD.svg");
  EXPECT_TRUE(std::filesystem::exists(dir / "bad\xff.svg"));
  // The JSON report of the written file shows the names the same way: it
  // stays JSON, and the status says the file was written.
  std::filesystem::remove(dir / "bad\xff.svg");
  RunResult json = run_in(dir, {name, "--format", "svg", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  auto report = json::parse(json.err);
  ASSERT_TRUE(report) << json.err;
  EXPECT_EQ((*report)["input"], "bad\uFFFD.dxf");
  EXPECT_EQ((*report)["output"], "bad\uFFFD.svg");
  EXPECT_TRUE(std::filesystem::exists(dir / "bad\xff.svg"));
}

TEST(Convert, ExtentsBeyondTheNumberRangeAreRefused) {
  TempDir dir;
  dir.write("huge.dxf",
            "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n-1e308\n20\n0\n11\n1e308\n21\n1\n0\nENDSEC\n0\nEOF\n");
  for (const char* out : {"huge-out.dxf", "huge-out.svg"}) {
    const RunResult r = run_in(dir, {"convert", "huge.dxf", "-o", out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "huge.dxf: unsupported input: coordinates too large: the drawing reaches beyond ±1e307 mm")
        << out;
    EXPECT_FALSE(std::filesystem::exists(dir / out)) << out;
  }
}

// SVG input past the reader's bounds: refused at once with one line and
// status 1, and nothing written. Text placed through groups that use each
// other (a fuzz finding that laid out 2.4 million glyphs), and text a
// kilometre tall placed 25 times, whose outlines flatten into millions of
// chords.
TEST(Convert, SvgPastTheReadersBoundsIsRefused) {
  TempDir dir;
  std::string tall =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100"><defs>)"
      R"(<text id="t" font-size="1e6">)";
  for (int k = 0; k < 3; ++k) tall += "The quick brown fox jumps over the lazy dog, ";
  tall += R"(and the cat too</text><g id="g">)";
  for (int k = 0; k < 5; ++k) tall += R"(<use href="#t"/>)";
  tall += "</g></defs>";
  for (int k = 0; k < 5; ++k) tall += R"(<use href="#g"/>)";
  dir.write("tall.svg", tall + "</svg>");
  const std::filesystem::path cycle =
      std::filesystem::path(CORVANTILE_SOURCE_DIR) / "tests/fuzz/svg/crashes/large_text_through_use.svg";
  struct Case {
    std::string input;
    std::string line;
  };
  const Case cases[] = {
      {cycle.native(), cycle.native() +
                           ": could not parse SVG: the document's text expands to more than 100000 "
                           "characters"},
      {"tall.svg",
       "tall.svg: could not parse SVG: the document's outlines flatten into more than 4000000 chords"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, {"convert", c.input, "-o", "out.dxf"});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, c.line + "\n" + kHint) << c.input;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dxf")) << c.input;
  }
}

// A damaged 12 KB drawing whose nested inserts stack thousands of segments
// over one another in each of hundreds of outlines: the search for
// self-crossings gives up on the rest once it has looked at its share of
// pairs, says so, and the conversion ends with its warnings.
TEST(Convert, StackedOutlinesEndWithAWarning) {
  TempDir dir;
  const std::filesystem::path file = std::filesystem::path(CORVANTILE_SOURCE_DIR) /
                                     "tests/fuzz/dxf/crashes/stacked_inserts_crossing_search.dxf";
  // As found, the file's last INSERT holds a header variable's `70 4`: a
  // column count, so four copies of a block that already expands to most
  // of the bound on inserts, and the file is refused as too large. Without
  // that pair it places one copy.
  std::string bytes = read_file(file);
  const std::string columns = "$INSUNITS\n70\n4\n0\nEND\x80";
  const std::size_t at = bytes.find(columns);
  ASSERT_NE(at, std::string::npos);
  const RunResult found = run_in(dir, {"convert", file.native(), "-o", "out.svg"});
  EXPECT_EQ(found.status, 1) << found.err;
  EXPECT_EQ(
      first_line(found.err),
      file.native() +
          ": could not parse DXF: block inserts expand to more than 250000 entities (a block may insert "
          "itself)");
  bytes.erase(at + std::string_view("$INSUNITS\n").size(), std::string_view("70\n4\n").size());
  dir.write("stacked.dxf", bytes);
  const RunResult r = run_in(dir, {"convert", "stacked.dxf", "-o", "out.svg"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("WARN: didn't look for self-crossings in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" path(s): too many of their segments lie over one another\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "out.svg"));
}

TEST(Convert, WarningsFailuresAndJson) {
  TempDir dir;
  dir.write("plate.dxf", plate_dxf());
  dir.write("open.dxf", open_dxf());
  dir.write("broken.dxf", "0\nSECTION\n2\nENTITIES\nnot a code\nLINE\n");

  // A warning: status 2 and the hint.
  RunResult warn = run_in(dir, {"open.dxf", "--format", "svg"});
  EXPECT_EQ(warn.status, 2);
  EXPECT_NE(warn.err.find("WARN: 1 open path(s) will not extrude in CAD"), std::string::npos) << warn.err;
  EXPECT_EQ(warn.err.substr(warn.err.size() - kHint.size()), kHint);

  // --quiet keeps the warning, naming the input.
  RunResult quiet = run_in(dir, {"open.dxf", "--format", "svg", "--quiet", "--overwrite"});
  EXPECT_EQ(quiet.status, 2);
  EXPECT_EQ(quiet.err.rfind("open.dxf: 1 open path(s) will not extrude in CAD", 0), 0u) << quiet.err;

  // --json: one object per input on standard error, keys sorted, no hint.
  RunResult json = run_in(dir, {"plate.dxf", "open.dxf", "--json", "--out-dir", "j", "--format", "svg"});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.out, "");
  std::vector<json::Value> objects;
  std::size_t pos = 0;
  while (pos < json.err.size()) {
    std::size_t end = json.err.find("\n}\n", pos);
    ASSERT_NE(end, std::string::npos) << json.err;
    auto v = json::parse(std::string_view(json.err).substr(pos, end + 2 - pos));
    ASSERT_TRUE(v) << v.error();
    objects.push_back(*v);
    pos = end + 3;
  }
  ASSERT_EQ(objects.size(), 2u);
  const std::string head =
      R"({"dry_run":false,"input":"plate.dxf","kind":"dxf","output":"j/plate.svg","report":{)";
  EXPECT_EQ(json::write(objects[0]).substr(0, head.size()), head);
  EXPECT_EQ(objects[1]["report"]["notes"].back()["level"], "warn");
  EXPECT_EQ(objects[1]["report"]["open_paths"], 1);

  // --json outweighs --quiet.
  RunResult both = run_in(dir, {"plate.dxf", "--json", "--quiet", "--dry-run", "-o", "q.svg"});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.err.rfind("{\n  \"dry_run\": true,\n  \"input\": \"plate.dxf\",", 0), 0u) << both.err;

  // A failure among good inputs: status 1, the others still converted.
  RunResult mixed = run_in(dir, {"broken.dxf", "plate.dxf", "--out-dir", "m", "--quiet"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.err.rfind("broken.dxf: could not parse DXF: ", 0), 0u) << mixed.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "m/plate.dxf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "m/broken.dxf"));
}

}  // namespace
}  // namespace corvantile::testing

namespace corvantile::testing {
namespace {

// A 30 × 20 mm frame with a square hole, drawn in millimetres.
const std::string kFrameSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='30mm' height='20mm' viewBox='0 0 30 20'>"
    "<path fill-rule='evenodd' d='M0 0H30V20H0Z M10 5H20V15H10Z'/></svg>";

// Messages of vector input say what the file holds and what happened: the
// one line of a failed input (status 1, nothing written), or a line of a
// conversion that is written.
TEST(Convert, MessagesSayWhatTheFileHolds) {
  TempDir dir;
  const std::string head =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40mm" height="20mm" viewBox="0 0 40 20">)";
  dir.write("raster.svg",
            head + R"(<image width="10" height="10" href="data:image/png;base64,AA=="/></svg>)");
  dir.write(
      "sheet.svg",
      head + R"(<defs><path id="a" d="M0 0h5v5z"/></defs><symbol id="s"><circle r="3"/></symbol></svg>)");
  dir.write("empty.dxf", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
  // Forty levels of blocks, each inserting the next twice: 2^40 lines.
  std::string doubling = "0\nBLOCK\n2\nL0\n" + layer0_dxf_line(0, 0, 1, 0) + "0\nENDBLK\n";
  for (int level = 1; level <= 40; ++level) {
    const std::string below = "0\nINSERT\n2\nL" + std::to_string(level - 1) + "\n";
    doubling += "0\nBLOCK\n2\nL" + std::to_string(level) + "\n" + below + below + "0\nENDBLK\n";
  }
  dir.write("doubling.dxf", dxf_drawing("0\nINSERT\n2\nL40\n", {}, doubling));
  dir.write("plate.dxf", plate_dxf());
  const std::string none = "no usable geometry (paths/shapes); text needs fonts or outlining";
  const struct Failure {
    std::vector<std::string> args;
    std::string line;
  } failures[] = {
      {{"raster.svg"},
       "raster.svg: " + none + " (skipped 1 raster image(s); only vector geometry is converted)"},
      {{"sheet.svg"},
       "sheet.svg: " + none + " (2 shape(s) stand only inside <defs> or <symbol>, and no <use> draws them)"},
      {{"empty.dxf"}, "empty.dxf: " + none + " (the drawing holds no entities)"},
      {{"doubling.dxf"},
       "doubling.dxf: could not parse DXF: block inserts expand to more than 250000 entities"},
      {{"plate.dxf", "--offset", "-30"},
       "plate.dxf: SVG has no closed profiles; every path was open and --closed-only dropped them all "
       "(--offset -30 shrank all 2 closed profile(s) to nothing)"},
  };
  for (const Failure& f : failures) {
    std::vector<std::string> args = {"sketch", "-o", "out.dxf"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 1) << f.line;
    EXPECT_EQ(r.err, f.line + "\n" + kHint);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.dxf")) << f.line;
  }

  // Converted, with what the reader could not keep.
  dir.write("cut.dxf", "0\nSECTION\n2\nENTITIES\n" + layer0_dxf_line(0, 0, 10, 0) + "0\nLINE\n8\n0\n10\n5\n");
  dir.write("filled.svg", head + R"(<path id="tri" d="M0 0 L10 0 L10 10" fill="red"/></svg>)");
  dir.write("viewport.svg",
            head + R"(<svg width="10" height="10"><rect x="5" width="10" height="10"/></svg></svg>)");
  dir.write("unsized.svg", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="10" height="5"/></svg>)");
  const struct Written {
    std::vector<std::string> args;
    int status;
    std::string line;
  } written[] = {
      {{"cut.dxf"},
       2,
       "WARN: the file is cut off inside its ENTITIES section; its last entity (LINE on layer '0') may be "
       "incomplete\n"},
      {{"filled.svg"},
       2,
       "WARN: 1 open path(s) of filled shapes have no closing Z, so their fill is dropped (close them "
       "with Z, or join their ends with --close-gaps 14.143)\n"},
      {{"viewport.svg", "--format", "svg"},
       2,
       "WARN: 1 nested <svg>/<symbol> viewport(s) cut off what overflows them, which the SVG sketch does not "
       "keep; geometry was exported unclipped\n"},
      {{"unsized.svg"},
       0,
       "note: SVG has no width and height and no viewBox; sized from the origin to the far edges of what it "
       "draws, reading px as 96 per inch\n"},
  };
  for (const Written& w : written) {
    std::vector<std::string> args = {"sketch", "--overwrite", "-o", "out.svg"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    const RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, w.status) << w.line << r.err;
    EXPECT_NE(r.err.find(w.line), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.svg")) << w.line;
  }
}

TEST(ConvertSvg, SketchesOfSvgArt) {
  TempDir dir;
  dir.write("frame.svg", kFrameSvg);
  dir.write("open.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='10mm' height='10mm' viewBox='0 0 10 10'>"
            "<path fill='none' stroke='black' d='M0 0L10 10'/></svg>");

  RunResult dxf = run_corvantile({"convert", "frame.svg"}, dir.path());
  EXPECT_EQ(dxf.status, 0) << dxf.err;
  EXPECT_EQ(dxf.err.substr(0, dxf.err.find('\n')), "frame.svg → frame.dxf");
  EXPECT_NE(dxf.err.find("profiles: 2 closed, 0 open\n"), std::string::npos) << dxf.err;
  EXPECT_NE(dxf.err.find("size: 30.00 × 20.00 mm\n"), std::string::npos) << dxf.err;
  RunResult read = run_python(
      "import sys, ezdxf\n"
      "doc = ezdxf.readfile(sys.argv[1])\n"
      "print(len(doc.modelspace()))\n",
      {(dir / "frame.dxf").native()});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "2\n");

  RunResult svgz = run_corvantile({"sketch", "frame.svg", "-o", "f.svgz"}, dir.path());
  EXPECT_EQ(svgz.status, 0) << svgz.err;
  EXPECT_EQ(read_file(dir / "f.svgz").substr(0, 2), "\x1f\x8b");

  RunResult warn = run_corvantile({"sketch", "open.svg", "--json"}, dir.path());
  EXPECT_EQ(warn.status, 2);
  EXPECT_EQ(warn.err.find("See "), std::string::npos);
  EXPECT_NE(warn.err.find("\"level\": \"warn\""), std::string::npos) << warn.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "open.dxf"));
}

TEST(TextCommand, SetsTextAndNamesTheFileAfterItsFirstLine) {
  TempDir dir;
  RunResult r = run_corvantile({"text", "Part #1", "second\\nthird"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n', r.err.find("third"))), "Part #1\nsecond\nthird → Part _1.dxf");
  EXPECT_NE(r.err.find("profiles: "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "Part _1.dxf"));

  RunResult out = run_corvantile({"text", "Hi", "--format", "svg", "--stdout"}, dir.path());
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out.rfind("<?xml", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "Hi.svg"));

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case refused[] = {
      {{"text", "Hi", "--depth", "3", "--format", "svg"},
       "Error: text writes a solid (step, stl, stl-ascii, 3mf, obj, ply, gltf or glb), not svg\n"},
      {{"text", "Hi", "--format", "stl"}, "Error: text writes a sketch (dxf, svg or svgz), not stl\n"},
      {{"text", ""}, "Error: invalid option: text is empty\n"},
      {{"text", "Hi", "--font-file", "missing.ttf"},
       "Error: reading missing.ttf\n\nCaused by:\n    No such file or directory\n"},
  };
  for (const Case& c : refused) {
    RunResult e = run_corvantile(c.args, dir.path());
    EXPECT_EQ(e.status, 1) << c.args[1];
    EXPECT_EQ(e.err, c.err) << c.args[1];
  }
}

}  // namespace
}  // namespace corvantile::testing
