// What scripts read of a run: one JSON object per input, failed or not; the
// unit hints a conversion shares with the analysis of the same file; and
// refusals that cost little (a decompression bomb, a long command file that
// fails early).

#include <string>
#include <vector>

#include "core/mesh/mesh_fixtures.h"
#include "e2e_support.h"

namespace corvantile::testing {
namespace {

// Reads a stream as a sequence of JSON values with Python's own reader, as
// `jq` would: any text between them fails. One line per value: its input
// and its error code ("-" without one).
RunResult read_json_stream(const TempDir& dir, const std::string& stream) {
  dir.write("stream.txt", stream);
  return run_python(
      "import json, sys\n"
      "text = open(sys.argv[1]).read()\n"
      "decoder, at = json.JSONDecoder(), 0\n"
      "while True:\n"
      "    while at < len(text) and text[at].isspace(): at += 1\n"
      "    if at == len(text): break\n"
      "    value, at = decoder.raw_decode(text, at)\n"
      "    print(value['input'], value.get('error_code', '-'))\n",
      {(dir / "stream.txt").string()});
}

TEST(Reports, EveryInputOfAJsonRunIsOneObject) {
  TempDir dir;
  dir.write("a.svg", kSvg);
  dir.write("b.svg", kSvg);
  dir.write("notes.txt", "not a drawing");
  struct Case {
    std::vector<std::string> args;
    bool on_stdout;
    std::string read;
  };
  const Case cases[] = {
      {{"convert", "a.svg", "missing.svg", "b.svg", "--json", "--dry-run"},
       false,
       "a.svg -\nmissing.svg io\nb.svg -\n"},
      {{"analyze", "a.svg", "missing.svg", "notes.txt", "--json"},
       true,
       "a.svg -\nmissing.svg io\nnotes.txt unsupported\n"},
      {{"validate", "missing.svg", "a.svg", "--json"}, false, "missing.svg io\na.svg -\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    const RunResult read = read_json_stream(dir, c.on_stdout ? r.out : r.err);
    EXPECT_EQ(read.status, 0) << c.args[0] << ": " << read.err;
    EXPECT_EQ(read.out, c.read) << c.args[0];
    if (c.on_stdout) {
      EXPECT_EQ(r.err, "") << c.args[0];
    }
  }
  // The failure's object says what the text line says.
  const RunResult one = run_in(dir, {"convert", "missing.svg", "--json"});
  EXPECT_EQ(one.err,
            "{\n  \"error\": \"reading missing.svg: No such file or directory\",\n  \"error_code\": \"io\",\n"
            "  \"input\": \"missing.svg\"\n}\n");
}

// A conversion of a mesh whose size suggests another unit warns as its
// analysis does: an STL drawn in inches, a GLB whose numbers are
// millimetres (glTF's are metres).
TEST(Reports, AConversionGivesTheUnitHintsOfItsAnalysis) {
  TempDir dir;
  using namespace mesh_fixtures;
  dir.write("inches.stl", binary_stl(soup_of(grid_box({0, 0, 0}, {2, 1.5, 0.25}, 1))));
  dir.write("millimetres.stl", binary_stl(soup_of(grid_box({0, 0, 0}, {40, 20, 10}, 1))));
  // A GLB holding 40 for a part 40 mm long: read as metres, it is 40 m.
  dir.write("huge.stl", binary_stl(soup_of(grid_box({0, 0, 0}, {40000, 20000, 10000}, 1))));
  ASSERT_EQ(run_in(dir, {"convert", "huge.stl", "--format", "glb", "-o", "metres.glb", "-q"}).status, 2);
  const std::string inch_hint =
      "largest dimension is 2.00 mm; if this was modelled in inches, pass --units in";
  const std::string metre_hint =
      "largest dimension is 40000 mm; if this was modelled in metres or microns, pass --units";
  struct Case {
    std::string file;
    std::string hint;
  };
  for (const Case& c : {Case{"inches.stl", inch_hint}, Case{"metres.glb", metre_hint}}) {
    const RunResult analysed = run_in(dir, {"analyze", c.file, "-q"});
    EXPECT_EQ(analysed.out, c.file + ": " + c.hint + "\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"solidify", c.file, "--dry-run", "-q"},
          std::vector<std::string>{"split", c.file, "--dry-run", "-q"}}) {
      const RunResult r = run_in(dir, args);
      EXPECT_EQ(r.status, 2) << args[0] << " " << c.file;
      EXPECT_EQ(r.err, c.file + ": " + c.hint + "\n") << args[0];
    }
  }
  // A part of a plausible size draws no hint.
  EXPECT_EQ(run_in(dir, {"solidify", "millimetres.stl", "--dry-run", "-q"}).status, 0);
}

// A compressed SVG that would inflate past the 512 MiB cap is refused once
// the cap is passed, without being held: gzip members of 64 MiB of blanks
// each, nine of them.
TEST(Reports, ADecompressionBombIsRefusedAtTheCap) {
  TempDir dir;
  const RunResult made = run_python(
      "import gzip, sys\n"
      "member = gzip.compress(b'<svg xmlns=\"http://www.w3.org/2000/svg\">' + b' ' * (64 << 20), 9)\n"
      "open(sys.argv[1], 'wb').write(member * 9)\n",
      {(dir / "bomb.svgz").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult r = run_in(dir, {"convert", "bomb.svgz", "--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      first_line(r.err),
      "bomb.svgz: could not parse SVG: compressed SVG: inflated data exceeds the limit of 536870912 bytes");
}

// Commands are read as their turn comes: a file whose first command fails
// stops there, whatever follows it (a million more, or one that doesn't
// read).
TEST(Reports, ACommandFileStopsAtItsFirstFailingCommand) {
  TempDir dir;
  std::string commands = R"([{"op": "delete", "id": 99})";
  for (int i = 0; i < 100000; ++i) commands += R"(, {"op": "add_plane"})";
  commands += R"(, {"op": "nope"}])";
  dir.write("many.json", commands);
  const RunResult r = run_in(dir, {"apply", "many.json", "p.corvantile"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: many.json: command 1: there is no node 99\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "p.corvantile"));
  // Reached, a command that doesn't read fails as it always did.
  dir.write("bad.json", R"([{"op": "add_plane"}, {"op": "nope"}])");
  const RunResult bad = run_in(dir, {"apply", "bad.json", "p.corvantile"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Error: bad.json: command 2: unknown variant `nope`, expected one of ", 0), 0u)
      << bad.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "p.corvantile"));
}

}  // namespace
}  // namespace corvantile::testing
