/*
 * Exercises read_3mf on packages that the tests build as strings, from the XML up to the ZIP
 * bytes. Small helpers nest into each other: triangle_object and items make the inner elements,
 * model wraps them, and package zips the result together with the relationships part. The bytes
 * then go through read_3mf_bytes, and the outcome is flattened to one line of text, either the
 * objects read or the error. Since most expectations compare such lines, they fix the wording of
 * notes and errors as well as the geometry, colours and units.
 */
#include <gtest/gtest.h>

#include "core/io/zip_io.h"
#include "core/mesh/mesh_read.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using mesh_fixtures::objects_of;
using mesh_fixtures::read_outcome;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are written in the order given, which matters to the case that expects the first model
// part. If writing fails the test is marked as failed and an empty string goes on to the reader.
// The streamed error() is evaluated only on that failure, as gtest skips the message when the
// check holds.
std::string package(const Entries& entries) {
  std::vector<zip_io::NewEntry> list;
  for (const auto& [name, data] : entries) list.push_back({.name = name, .data = data});
  auto bytes = zip_io::write_archive(list);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::string();
}

// The target is pasted in without XML escaping, so callers must pass text that is valid inside a
// double-quoted attribute.
std::string rels(std::string_view target) {
  return "<?xml version=\"1.0\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"r0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" "
         "Target=\"" +
         std::string(target) + "\"/></Relationships>";
}

// An empty unit leaves the attribute out altogether, which the reader reports as "millimeter
// (default)". The build argument is a whole element: passing "" gives a model with no build, as
// the tests of the fallback need.
std::string model(std::string_view resources, std::string_view build, std::string_view unit = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model " +
         (unit.empty() ? std::string() : "unit=\"" + std::string(unit) + "\" ") +
         "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>" +
         std::string(resources) + "</resources>" + std::string(build) + "</model>";
}

// An object holding the triangle (0,0,0) (1,0,0) (0,1,0), with more
// attributes and children as given.
std::string triangle_object(std::string_view id, std::string_view attrs = "", std::string_view extra = "") {
  // The extra text follows the closing mesh tag, so one object can hold a triangle and components
  // at once. The nested chain and the expansion tests rely on this to have a triangle at each
  // level.
  return "<object id=\"" + std::string(id) + "\" " + std::string(attrs) +
         "><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
         "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" "
         "v3=\"2\"/></triangles>"
         "</mesh>" +
         std::string(extra) + "</object>";
}

// Each string is the attribute text of one item. Order and repeats are kept, so naming an object
// twice really makes two items.
std::string items(std::initializer_list<std::string_view> list) {
  std::string out = "<build>";
  for (std::string_view i : list) out += "<item " + std::string(i) + "/>";
  return out + "</build>";
}

// The usual package: relationships naming 3D/3dmodel.model.
std::string plain(std::string_view resources, std::string_view build, std::string_view unit = "") {
  // The relationship target starts with a slash and the ZIP entry name does not; the reader has to
  // match the two.
  return package(
      {{"_rels/.rels", rels("/3D/3dmodel.model")}, {"3D/3dmodel.model", model(resources, build, unit)}});
}

// Auto leaves the unit to the file; another value is passed to test that the option wins.
core::CoreResult<RawMesh> read_3mf_bytes(const std::string& bytes,
                                         options::LengthUnit units = options::LengthUnit::Auto) {
  options::MeshOptions o;
  o.units = units;
  return read_3mf(bytes, o);
}

// One string stands for both outcomes, so a table can expect objects or an error in the same
// column. An object reads as id, name, triangle count and, if it has one, its colour: "1:a:1" is
// object 1 named a with one triangle, "1::1:#FF0000" has no name but a colour. No objects at all
// give an empty string.
std::string objects(const std::string& bytes) {
  const auto raw = read_3mf_bytes(bytes);
  return raw ? objects_of(*raw) : read_outcome(raw);
}

TEST(ThreeMfRead, ChoosingTheModelParts) {
  const std::string body = model(triangle_object("1", "name=\"a\""), items({"objectid=\"1\""}));
  struct Case {
    const char* name;
    Entries entries;
    std::string objects;
  };
  // The cases walk down the choice of the main part: the relationship's target, then
  // 3D/3dmodel.model, then the first model part. The column in the mismatched tag error can be
  // counted: "<model><resources>" takes 18 characters and "</" two more, so the name of the wrong
  // end tag starts at column 21. The byte FF can't occur in UTF-8, wherever it stands.
  const Case cases[] = {
      {"by relationship", {{"_rels/.rels", rels("/3D/3dmodel.model")}, {"3D/3dmodel.model", body}}, "1:a:1"},
      {"relationship to a part of another name",
       {{"_rels/.rels", rels("/3D/main.model")}, {"3D/main.model", body}},
       "1:a:1"},
      {"without relationships, any case", {{"3D/3DModel.model", body}}, "1:a:1"},
      // Chosen as main part, but not read: its name doesn't end in ".model".
      {"main part in capitals", {{"3D/3DMODEL.MODEL", body}}, ""},
      {"a target that is missing falls back",
       {{"_rels/.rels", rels("/3D/other.model")}, {"3D/3dmodel.model", body}},
       "1:a:1"},
      {"then the first model part",
       {{"_rels/.rels", rels("/3D/other.model")}, {"x/first.model", body}},
       "1:a:1"},
      {"relationships that are not XML are ignored",
       {{"_rels/.rels", "<Relationships"}, {"3D/3dmodel.model", body}},
       "1:a:1"},
      {"no model part",
       {{"_rels/.rels", rels("/3D/3dmodel.model")}, {"readme.txt", "hi"}},
       "could not parse mesh: 3MF has no .model part"},
      {"no entry at all", {}, "could not parse mesh: 3MF has no .model part"},
      {"a model part that is not XML",
       {{"3D/3dmodel.model", "<model><resources></model>"}},
       "could not parse mesh: 3MF 3D/3dmodel.model: mismatched tag at line 1 column 21"},
      {"a model part that is not UTF-8",
       {{"3D/3dmodel.model", "<model>\xFF</model>"}},
       "could not parse mesh: 3MF 3D/3dmodel.model: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(objects(package(c.entries)), c.objects) << c.name;
  // Starting with PK is not enough; the end of central directory record is what is missed here. An
  // archive with no entries, as in the table above, gets past this point and fails later for want
  // of a model part.
  EXPECT_EQ(read_outcome(read_3mf_bytes("PK not a zip")),
            "could not parse mesh: 3MF zip: not a ZIP archive (no end of central directory record)");
}

TEST(ThreeMfRead, TransformsAndComponents) {
  // ASSERT macros can't be used in a lambda that returns a value, so a failed read is recorded
  // with EXPECT and a zero vector is returned instead of indexing into nothing.
  const auto first_corner = [](const std::string& bytes, std::size_t k) {
    const auto raw = read_3mf_bytes(bytes);
    EXPECT_TRUE(raw && !raw->objects.empty()) << read_outcome(raw);
    return raw && !raw->objects.empty() ? raw->objects[0].triangles[0][k] : Vec3{};
  };
  const std::string tri = triangle_object("1");
  // The last three numbers are the shift, so corner 1 at (1,0,0) moves by 10 to (11,0,0).
  EXPECT_EQ(first_corner(plain(tri, items({"objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 10 0 0\""})), 1),
            (Vec3{11, 0, 0}));
  // Twelve numbers or nothing: 16 and 11 give the identity; a piece that is
  // not a number is dropped.
  EXPECT_EQ(
      first_corner(plain(tri, items({"objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 0 0 0 0 0 0 1\""})), 1),
      (Vec3{1, 0, 0}));
  EXPECT_EQ(first_corner(plain(tri, items({"objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 0\""})), 1),
            (Vec3{1, 0, 0}));
  // Thirteen pieces are written here; without the x twelve remain, and the shift is 5 0 0. The
  // leading space doesn't count as a piece.
  EXPECT_EQ(first_corner(plain(tri, items({"objectid=\"1\" transform=\" 1 0 0 0 1 0 0 0 1 5 x 0 0\""})), 0),
            (Vec3{5, 0, 0}));
  // The component's transform first, then the item's.
  const std::string assembly =
      tri +
      "<object id=\"2\"><components><component objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 1 0 0\"/>"
      "</components></object>";
  // Corner 1 goes from x = 1 to 2 by the component's shift and to 4 by the item's scale. The other
  // order would give 1 * 2 + 1 = 3.
  EXPECT_EQ(first_corner(plain(assembly, items({"objectid=\"2\" transform=\"2 0 0 0 2 0 0 0 2 0 0 0\""})), 1),
            (Vec3{4, 0, 0}));
  // A component in another part, named with a prefixed path attribute.
  const std::string other = model(triangle_object("7"), "");
  // Object 7 exists only in the other part, so a lookup in the main part alone would find nothing.
  // The prefix is bound to a made-up namespace, which shows that the path attribute is accepted
  // without the usual one. The result carries the id and name of the outer object, not those of
  // the component.
  const std::string main = model(
      "<object id=\"3\" name=\"outer\"><components><component xmlns:p=\"urn:p\" p:path=\"/3D/parts.model\" "
      "objectid=\"7\"/></components></object>",
      items({"objectid=\"3\""}));
  EXPECT_EQ(objects(package({{"_rels/.rels", rels("/3D/3dmodel.model")},
                             {"3D/parts.model", other},
                             {"3D/3dmodel.model", main}})),
            "3:outer:1");

  // 40 nested levels, each with a triangle of its own: levels 0 to 32 count.
  std::string chain;
  // Object 40 names an object 41 that is never defined, but the walk ends at level 32, which is
  // object 33, and never gets there. The 33 triangles land in a single output object.
  for (int i = 1; i <= 40; ++i) {
    chain +=
        triangle_object(std::to_string(i), "",
                        "<components><component objectid=\"" + std::to_string(i + 1) + "\"/></components>");
  }
  EXPECT_EQ(objects(plain(chain, items({"objectid=\"1\""}))), "1::33");
}

TEST(ThreeMfRead, BuildItemsAndTheFallback) {
  const std::string a = triangle_object("1", "name=\"a\"");
  const std::string b = triangle_object("2", "name=\"b\"");
  const std::string support = triangle_object("3", "type=\"support\"");
  struct Case {
    const char* name;
    std::string bytes;
    std::string objects;
    // Left empty, the notes are not compared for that case.
    std::string notes = "";
  };
  // Each item that resolves to a model object gives one output object, even for a repeated id.
  // Only when the build gives none, as with the unknown id 9 or a lone support item, are the model
  // objects of the main part read instead. One good item is enough to prevent that: in the case
  // with "01", object 2 is read and object 1 is left out.
  const Case cases[] = {
      {"two items, one object", plain(a, items({"objectid=\"1\"", "objectid=\"1\""})), "1:a:1, 1:a:1",
       "3MF with 2 triangle(s) in 2 object(s), unit millimeter (default)"},
      {"ids are texts", plain(a + b, items({"objectid=\"01\"", "objectid=\"2\""})), "2:b:1"},
      {"a support item is skipped", plain(a + support, items({"objectid=\"3\"", "objectid=\"1\""})), "1:a:1",
       "3MF with 1 triangle(s) in 1 object(s), unit millimeter (default) | skipped 1 support/modifier "
       "object(s); only model objects are converted"},
      {"a missing item: the main part's meshes", plain(a + support + b, items({"objectid=\"9\""})),
       "1:a:1, 2:b:1",
       "3MF with 2 triangle(s) in 2 object(s), unit millimeter (default) | skipped 1 support/modifier "
       "object(s); "
       "only model objects are converted"},
      // The support object the build named is counted once.
      {"only a support item", plain(a + support, items({"objectid=\"3\""})), "1:a:1",
       "3MF with 1 triangle(s) in 1 object(s), unit millimeter (default) | skipped 1 support/modifier "
       "object(s); "
       "only model objects are converted"},
      {"no build", plain(a, ""), "1:a:1"},
      {"nothing with triangles", plain("<object id=\"1\"><mesh><vertices/><triangles/></mesh></object>", ""),
       "", "3MF with 0 triangle(s) in 0 object(s), unit millimeter (default)"},
  };
  for (const Case& c : cases) {
    const auto raw = read_3mf_bytes(c.bytes);
    EXPECT_EQ(raw ? objects_of(*raw) : read_outcome(raw), c.objects) << c.name;
    if (!c.notes.empty()) {
      EXPECT_EQ(read_outcome(raw), c.notes) << c.name;
    }
  }
}

TEST(ThreeMfRead, VerticesTrianglesAndColours) {
  // The first x is " 5" with a space. If that vertex were dropped instead of read as 0, the
  // indices of the next two would shift. The second x shows that a plus sign and an exponent are
  // accepted.
  const std::string vertices =
      "<vertices><vertex x=\" 5\" y=\"0\" z=\"0\"/><vertex x=\"+1e0\" y=\"0\" z=\"0\"/><vertex x=\"0\" "
      "y=\"1\" "
      "z=\"0\"/></vertices>";
  const auto mesh_of = [&](std::string_view triangles, std::string_view attrs = "") {
    return plain("<object id=\"1\" " + std::string(attrs) + "><mesh>" + vertices + "<triangles>" +
                     std::string(triangles) + "</triangles></mesh></object>",
                 items({"objectid=\"1\""}));
  };
  // A coordinate with white space around it reads 0 and keeps its index.
  const auto raw = read_3mf_bytes(mesh_of("<triangle v1=\"0\" v2=\"+1\" v3=\"2\"/>"));
  // Stops the test on a failed read, since the next lines dereference the result.
  ASSERT_TRUE(raw) << read_outcome(raw);
  EXPECT_EQ(raw->objects[0].triangles[0][0], (Vec3{0, 0, 0}));
  EXPECT_EQ(raw->objects[0].triangles[0][1], (Vec3{1, 0, 0}));
  // Indices are stricter than coordinates: 3 is one past the last of three vertices, a minus sign
  // is refused even before 0, and so are white space, empty text, trailing letters and a number
  // beyond 64 bits. A plus sign passed above. A bad index drops the triangle without an error, and
  // an object left with no triangles is not listed.
  for (const char* bad : {"v3=\"3\"", "v3=\"-0\"", "v3=\" 2\"", "v3=\"2 \"", "v3=\"\"", "v3=\"2x\"",
                          "v3=\"99999999999999999999\""}) {
    EXPECT_EQ(objects(mesh_of("<triangle v1=\"0\" v2=\"1\" " + std::string(bad) + "/>")), "") << bad;
  }

  // Entry 0 loses its last two digits and gives #FF0000; entry 1 shows that repeated # signs are
  // stripped and letters come out in capitals; entries 2 and 3 have no usable colour; entry 4 is
  // trimmed. In group 6 each pair is read as a number with a sign, so "+A" is 0A and the whole is
  // #0A0B0C.
  const std::string groups =
      "<basematerials id=\"5\"><base name=\"r\" displaycolor=\"#FF000080\"/><base displaycolor=\"##00ff00\"/>"
      "<base displaycolor=\"#F00\"/><base/><base displaycolor=\" #0a0B0c \"/></basematerials>"
      "<colorgroup id=\"6\"><color color=\"#+A+B+C\"/></colorgroup>";
  // The first argument sets the object's own pid and pindex, the second the attributes of its only
  // triangle, so the order of lookup between the two can be tested.
  const auto coloured = [&](std::string_view object_attrs, std::string_view triangle_attrs = "") {
    return objects(plain(groups + "<object id=\"1\" " + std::string(object_attrs) + "><mesh>" + vertices +
                             "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" " +
                             std::string(triangle_attrs) + "/></triangles></mesh></object>",
                         items({"objectid=\"1\""})));
  };
  EXPECT_EQ(coloured("pid=\"5\" pindex=\"0\""), "1::1:#FF0000");
  EXPECT_EQ(coloured("pid=\"5\""), "1::1:#FF0000");  // pindex 0 when absent
  EXPECT_EQ(coloured("pid=\"5\" pindex=\"1\""), "1::1:#00FF00");
  // An entry without a colour leaves the object without one; its triangles
  // then look up their p1 (entry 0 when absent).
  EXPECT_EQ(coloured("pid=\"5\" pindex=\"2\""), "1::1:#FF0000");
  // The triangle names no pid, so its p1 is looked up in the object's group. Entry 3 has no colour
  // there either, and the object ends up without one.
  EXPECT_EQ(coloured("pid=\"5\" pindex=\"3\"", "p1=\"3\""), "1::1");
  EXPECT_EQ(coloured("pid=\"5\" pindex=\"4\""), "1::1:#0A0B0C");
  EXPECT_EQ(coloured("pid=\"6\""), "1::1:#0A0B0C");
  // An object index past its group: the first triangle that resolves.
  EXPECT_EQ(coloured("pid=\"5\" pindex=\"9\"", "p1=\"1\""), "1::1:#00FF00");
  // The triangle's own pid is used when the object has none, again with entry 0 for the absent p1.
  EXPECT_EQ(coloured("", "pid=\"6\""), "1::1:#0A0B0C");
  // A pid that names no group is not an error; the object just has no colour.
  EXPECT_EQ(coloured("pid=\"7\""), "1::1");

  // An assembly without a colour takes its components' first.
  const std::string parts =
      groups + triangle_object("1") + triangle_object("2", "pid=\"5\" pindex=\"1\"") +
      "<object id=\"3\"><components><component objectid=\"1\"/><component objectid=\"2\"/>"
      "</components></object>";
  // Object 1 has no colour and is passed over, so the assembly takes that of object 2, while the
  // triangles of both are counted.
  EXPECT_EQ(objects(plain(parts, items({"objectid=\"3\""}))), "3::2:#00FF00");
}

TEST(ThreeMfRead, Units) {
  const std::string tri = triangle_object("1");
  const auto inch = read_3mf_bytes(plain(tri, items({"objectid=\"1\""}), "inch"));
  ASSERT_TRUE(inch);
  EXPECT_EQ(inch->unit_scale, 25.4);
  EXPECT_EQ(read_outcome(inch), "3MF with 1 triangle(s) in 1 object(s), unit inch");
  // The option replaces the scale but not the note, which still names the unit written in the
  // file.
  const auto mm = read_3mf_bytes(plain(tri, items({"objectid=\"1\""}), "inch"), options::LengthUnit::Mm);
  EXPECT_EQ(mm->unit_scale, 1.0);
  EXPECT_EQ(read_outcome(mm), "3MF with 1 triangle(s) in 1 object(s), unit inch");
  // Names are matched with their case: "Meter" and "parsec" are both unknown and fall back to a
  // scale of 1, as for millimeters.
  const std::pair<std::string, double> units[] = {{"micron", 0.001}, {"centimeter", 10}, {"meter", 1000},
                                                  {"foot", 304.8},   {"Meter", 1},       {"parsec", 1}};
  for (const auto& [unit, scale] : units) {
    EXPECT_EQ(read_3mf_bytes(plain(tri, items({"objectid=\"1\""}), unit))->unit_scale, scale) << unit;
  }
}

TEST(ThreeMfRead, ExpansionIsBounded) {
  // Two components per level, 32 levels: 2^32 copies of one triangle from a
  // file of a few kilobytes are refused before any is made.
  std::string bomb;
  // Object i names object i + 1 twice, and the triangle sits in object 32, at the deepest level
  // that still counts. The total of 2^32 is one more than 32 bits can hold, so a narrower counter
  // would wrap to 0 and let the file through.
  for (int i = 0; i < 32; ++i) {
    const std::string next = std::to_string(i + 1);
    bomb += "<object id=\"" + std::to_string(i) + "\"><components><component objectid=\"" + next +
            "\"/><component objectid=\"" + next + "\"/></components></object>";
  }
  bomb += triangle_object("32");
  EXPECT_EQ(read_outcome(read_3mf_bytes(plain(bomb, items({"objectid=\"0\""})))),
            "unsupported input: 3MF components expand to 4294967296 triangles; at most 4000000 are read");
  // Without a build the fallback pass is bounded too.
  std::string fallback = triangle_object("1");
  // Here objects name the one before them, and each has a triangle of its own, so object k expands
  // to 2^k - 1 triangles. Object 22 alone comes to 4194303, past the limit of 4000000.
  for (int i = 2; i <= 33; ++i) {
    const std::string prev = std::to_string(i - 1);
    fallback += triangle_object(std::to_string(i), "",
                                "<components><component objectid=\"" + prev + "\"/><component objectid=\"" +
                                    prev + "\"/></components>");
  }
  EXPECT_TRUE(read_outcome(read_3mf_bytes(plain(fallback, "")))
                  .starts_with("unsupported input: 3MF components expand to "));

  // An object whose two components are itself, and no triangle anywhere:
  // the walk is counted, not the triangles alone.
  const std::string cycle =
      "<object id=\"1\"><components><component objectid=\"1\"/><component objectid=\"1\"/>"
      "</components></object>";
  // Object 1 is used once at level 0, twice at level 1 and 2^32 times at level 32, which adds up
  // to 2^33 - 1 = 8589934591. Only the depth limit makes this sum finite.
  EXPECT_EQ(read_outcome(read_3mf_bytes(plain(cycle, items({"objectid=\"1\""})))),
            "unsupported input: 3MF components expand to 8589934591 object uses; at most 100000 are read");
  // The same below an object with a triangle, read by the fallback pass.
  EXPECT_TRUE(
      read_outcome(read_3mf_bytes(plain(cycle + triangle_object("2", "",
                                                                "<components><component objectid=\"1\"/>"
                                                                "</components>"),
                                        "")))
          .ends_with(" object uses; at most 100000 are read"));

  // Mesh text packed 100:1 and more (triangles repeated, a little varied
  // text among them) is not inflated either: a package of a megabyte would
  // stand for hundreds of megabytes of text.
  std::string packed = "<object id=\"1\" type=\"model\"><mesh><vertices>";
  // A fixed seed and unsigned 32-bit arithmetic, which wraps by definition, give the same text on
  // each run. The first step yields 1103527590, so the first vertex is x = 27590, y = 46798, z =
  // 20971.
  std::uint32_t seed = 1;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    packed += "<vertex x=\"" + std::to_string(seed % 100000) + "\" y=\"" + std::to_string(seed / 7 % 100000) +
              "\" z=\"" + std::to_string(seed / 49 % 100000) + "\"/>";
  }
  packed += "</vertices><triangles>";
  // Each triangle takes 32 characters, 4800000 in all. The count of 150000 is well below the
  // triangle limit, so it is the packing that gets this file refused.
  for (int i = 0; i < 150000; ++i) packed += "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>";
  packed += "</triangles></mesh></object>";
  EXPECT_TRUE(read_outcome(read_3mf_bytes(plain(packed, items({"objectid=\"1\""}))))
                  .starts_with("could not parse mesh: 3MF "))
      << read_outcome(read_3mf_bytes(plain(packed, items({"objectid=\"1\""}))));

  // A part packed far more tightly than mesh text ever packs is not inflated.
  const std::string spaces = model(std::string(8u << 20, ' '), "");
  // The size in the message is that of the whole part, wrapper included, and is therefore taken
  // from the string. The packed size depends on the compressor, so the comparison ends before it.
  EXPECT_TRUE(read_outcome(read_3mf_bytes(package({{"3D/3dmodel.model", spaces}})))
                  .starts_with("could not parse mesh: 3MF 3D/3dmodel.model: " +
                               std::to_string(spaces.size()) + " bytes packed into "));
}

}  // namespace
}  // namespace corvantile::mesh
