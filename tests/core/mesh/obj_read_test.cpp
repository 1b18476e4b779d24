/*
 * Feeds small OBJ texts to the mesh reader and compares what comes back with strings or corner
 * coordinates. Accepted input is flattened by `objects_of` into one line of text, and
 * `read_outcome` gives either the note of a successful read or the error message, so tables of
 * cases can hold plain strings. Further tests look at single corners, at the message for each kind
 * of malformed line, and at a read stopped through the progress callback.
 */
#include <gtest/gtest.h>

#include "core/mesh/mesh_read.h"
#include "core/progress.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using mesh_fixtures::objects_of;
using mesh_fixtures::read_outcome;

// Vertices 1 to 3 and no face, so a case appends its own faces, and vertices it adds after these
// start at number 4.
constexpr std::string_view kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

core::CoreResult<RawMesh> read_obj_text(std::string_view text) {
  return read_obj(text, {});
}

TEST(ObjRead, ObjectsTheirIdsAndNames) {
  struct Case {
    const char* name;
    std::string text;
    // The form is id:name:triangle count, joined by ", " when there are several objects, as in
    // "1:part one:1, 2:grp:2".
    std::string objects;  // or the error message
    // Left empty, the note of that case is not compared.
    std::string note = "";
  };
  const std::string tri(kTri);
  const Case cases[] = {
      {"faces without an object line", tri + "f 1 2 3\n", "1:unnamed_object:1", "OBJ with 1 triangle(s)"},
      {"an o line without a name", "o\n" + tri + "f 1 2 3\n", "1:unnamed_object:1"},
      {"names are trimmed, g splits too", tri + "o   part one \t\nf 1 2 3\ng  grp\nf 3 2 1\nf 1 2 3\n",
       "1:part one:1, 2:grp:2", "OBJ with 3 triangle(s) in 2 object(s)"},
      // An object line with no face before the next one is never emitted.
      {"an empty object before another", "o a\no b\n" + tri + "f 1 2 3\n", "1:b:1"},
      // The last object is emitted even empty, then dropped; the others keep
      // their numbers.
      {"an empty object at the end", tri + "o a\nf 1 2 3\no b\nf 1 2 3\no c\n", "1:a:1, 2:b:1"},
      {"faces before the first object line", tri + "f 1 2 3\no a\nf 1 2 3\n", "1:unnamed_object:1, 2:a:1"},
      {"quad and pentagon are fans", tri + "v 1 1 0\nv 2 2 0\nf 1 2 4 3\nf 1 2 4 3 5\n",
       "1:unnamed_object:5"},
      {"points and lines make triangles without area", tri + "f 1\nl 1 2\nl 1 2 3\np 1 2 3\n",
       "1:unnamed_object:3"},
      {"negative references", tri + "f -3 -2 -1\n", "1:unnamed_object:1"},
      {"texture and normal references", tri + "vt 0 0\nvt 1 0 0\nvn 0 0 1\nf 1/1 2/2/1 3//1\n",
       "1:unnamed_object:1"},
      {"a face before its vertices", "f 1 2 3\n" + tri, "1:unnamed_object:1"},
      {"materials are never loaded",
       "mtllib /no/such/file.mtl\n" + tri + "usemtl red\nf 1 2 3\nusemtl blue\nf 1 2 3\n",
       "1:unnamed_object:2"},
      {"vertex colours are read and passed over", "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0 1 0 0\nf 1 2 3\n",
       "1:unnamed_object:1"},
      {"a byte-order mark, comments and CR LF ends",
       "\xEF\xBB\xBFv 0 0 0\r\n# comment\r\nv 1 0 0\r\n\r\nv 0 1 0\r\nf 1 2 3\r\n", "1:unnamed_object:1"},
      {"only vertices", tri, "mesh contained no triangles"},
      {"only empty objects", "o a\no b\n" + tri, "mesh contained no triangles"},
  };
  for (const Case& c : cases) {
    const auto raw = read_obj_text(c.text);
    // A failed read puts its message in the same string, so one expected column serves both
    // outcomes, and an unexpected error shows up as text in the failure output.
    const std::string got = raw ? objects_of(*raw) : read_outcome(raw);
    EXPECT_EQ(got, c.objects) << c.name;
    if (raw && !c.note.empty()) {
      EXPECT_EQ(read_outcome(raw), c.note) << c.name;
    }
    if (raw) {
      // With default options the scale stays 1 and the axes are not marked as y up, whatever the
      // text holds.
      EXPECT_EQ(raw->unit_scale, 1.0);
      EXPECT_FALSE(raw->y_up);
    }
  }
}

TEST(ObjRead, Corners) {
  // w divides the point; a pentagon fans around its first vertex.
  const auto raw = read_obj_text("v 2 4 6 2\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 6 6\nf 1 2 3 4 5\nl 2 3\n");
  ASSERT_TRUE(raw) << read_outcome(raw);
  const auto& t = raw->objects.at(0).triangles;
  // The pentagon gives 5 - 2 = 3 triangles and the line one more, in file order, so the line's
  // triangle is t[3].
  ASSERT_EQ(t.size(), 4u);
  // The first vertex is (2, 4, 6) with w = 2, hence (1, 2, 3).
  EXPECT_EQ(t[0][0], (Vec3{1, 2, 3}));
  // The third fan triangle is made of vertices 1, 4 and 5, so it starts at the divided point
  // again.
  EXPECT_EQ(t[2][0], (Vec3{1, 2, 3}));
  EXPECT_EQ(t[2][1], (Vec3{5, 5, 5}));
  EXPECT_EQ(t[2][2], (Vec3{6, 6, 6}));
  // A line (a, b) becomes the triangle (a, b, b).
  EXPECT_EQ(t[3][0], (Vec3{1, 0, 0}));
  EXPECT_EQ(t[3][1], (Vec3{0, 1, 0}));
  EXPECT_EQ(t[3][2], (Vec3{0, 1, 0}));
  // Coordinates are 32-bit floats widened.
  const auto fine = read_obj_text("v 0.1 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Comparing with the double 0.1 would fail, since the nearest float to 0.1 is a different number
  // once widened.
  EXPECT_EQ(fine->objects.at(0).triangles[0][0].x, static_cast<double>(0.1f));

  options::MeshOptions inches;
  inches.units = options::LengthUnit::In;
  // One inch is 25.4 mm; the unit comes from the options and ends up in `unit_scale`.
  EXPECT_EQ(read_obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", inches)->unit_scale, 25.4);
}

TEST(ObjRead, ReaderErrors) {
  const std::string tri(kTri);
  // Each text is paired with the end of its message. Indices count from 1, or back from the latest
  // entry when negative: with three vertices -3 is the first, so -4 is out of bounds, as are 0 and
  // 9. The same bounds hold for texture coordinates and normals, where one entry is present and 2
  // or -2 is asked for.
  const std::pair<std::string, const char*> cases[] = {
      {tri + "f 1 2 3\n\xC3\x28\n", "read error"},
      {"v 1 2\n", "position parse error"},
      {"v 1 two 3\n", "position parse error"},
      {"v 1 2 3 0\n", "scaling (w) by zero"},
      {"v 1 2 3 4 5\n", "color parse error (too many or too few components)"},
      {"v 1 2 3 4 5 6 7\n", "color parse error (too many or too few components)"},
      {"vn 0 0\n", "normal parse error"},
      {"vt 0\n", "texcoord parse error"},
      {tri + "f 1 x 3\n", "face parse error"},
      {tri + "f 1/1/1/1 2 3\n", "face parse error"},
      {tri + "f\n", "invalid polygon"},
      {tri + "usemtl\n", "material parse error"},
      {tri + "f 1 2 9\n", "face vertex index out of bounds"},
      {tri + "f 0 1 2\n", "face vertex index out of bounds"},
      {tri + "f -4 1 2\n", "face vertex index out of bounds"},
      {tri + "vt 0 0\nf 1/2 2/1 3/1\n", "face texcoord index out of bounds"},
      {tri + "vn 0 0 1\nf 1//1 2//1 3//-2\n", "face normal index out of bounds"},
  };
  for (const auto& [text, error] : cases) {
    // The cases have no names, so the text itself is printed to identify a failure.
    EXPECT_EQ(read_outcome(read_obj_text(text)), std::string("could not parse mesh: OBJ: ") + error) << text;
  }
}

TEST(ObjRead, StopRequestCancels) {
  std::string text;
  // Ten thousand lines of 8 bytes give the reader a long run in which to call the reporter, whose
  // callback answers false to ask for a stop.
  for (int i = 0; i < 10000; ++i) text += "v 0 0 0\n";
  auto scope =
      progress::install_reporter(progress::make_callback([](std::string_view, double) { return false; }));
  const auto raw = read_obj_text(text);
  ASSERT_FALSE(raw);
  // The kind has to be checked as well: this text has no faces, so a read that ran to its end
  // would fail too, only with another error.
  EXPECT_EQ(raw.error().kind, core::CoreErrorKind::Cancelled);
}

}  // namespace
}  // namespace corvantile::mesh
