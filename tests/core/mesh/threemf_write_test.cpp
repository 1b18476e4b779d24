/*
 * Pins the exact text of the 3MF model document, the zip package around it and the plate layout
 * that arranges parts. Small helpers build parts, turn them into the pointer list that the layout
 * and XML functions take, and return the resulting XML. For arranged output the tests compute a
 * layout from that list first, then hand its placements to the model document or the whole layout
 * to the settings document. Both documents number an object by its part's index, so list order has
 * to match between the calls. Most documents are compared as whole strings, so a change in
 * whitespace, attribute order or number format fails here.
 */
#include <gtest/gtest.h>

#include "core/io/zip_io.h"
#include "core/mesh/mesh_write.h"
#include "core/progress.h"
#include "mesh_fixtures.h"
#include "mesh_part_support.h"

namespace corvantile::mesh_write {
namespace {

using geom3d::Vec3;
using mesh_part_test::triangle;
using model::MeshPart;

using PartList = std::vector<const MeshPart*>;

// A box part of the given footprint and height, its corner at `at`.
MeshPart box(double sx, double sy, double sz = 1, Vec3 at = {0, 0, 0}, std::string name = "") {
  mesh::TriMesh m = mesh_fixtures::cube();
  // Scaling happens before the move, so `at` stays the lowest corner: box(20, 40, 20, {40, -40,
  // 10}) spans x 40 to 60, y -40 to 0 and z 10 to 30.
  for (Vec3& v : m.vertices) v = {at.x + v.x * sx, at.y + v.y * sy, at.z + v.z * sz};
  return {std::move(name), m.vertices, m.triangles, std::nullopt};
}

// The list points into `parts` and owns nothing, so the vector must outlive it and must not grow
// while it is in use.
PartList refs(const std::vector<MeshPart>& parts) {
  PartList out;
  for (const MeshPart& p : parts) out.push_back(&p);
  return out;
}

// With null `placements` the document has plain build items; with a layout's placements the
// vertices are shifted and each item carries a transform.
std::string model(std::string_view title, const std::vector<MeshPart>& parts,
                  const std::vector<PlatePlacement>* placements = nullptr) {
  auto text = model_xml(title, refs(parts), placements);
  EXPECT_TRUE(text);
  // A failed write is already recorded by the check above; the empty string lets the caller's
  // comparison fail too instead of dereferencing an empty result.
  return text ? *text : "";
}

TEST(ThreeMfWrite, ModelDocument) {
  // Holds the five characters that XML escapes, and is used as a part name so that both the base
  // and the object attribute are covered.
  const std::string special = "<&>\"'";
  std::vector<MeshPart> parts{
      triangle(special, {-0.0, 1.23456789, 2.5000001}, {1, 0, 0}, {0, 1, 0}, model::Rgb{10, 200, 255}),
      triangle(""),
      // No triangle of three different corners: no object, and no base.
      MeshPart{"empty", {{0, 0, 0}}, {{0, 0, 0}}, model::Rgb{1, 2, 3}},
      triangle("d", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, model::Rgb{0, 0, 0}),
  };
  // A triangle whose corners repeat is not written.
  parts[3].triangles.push_back({1, 1, 2});
  // The object of a triangle part: its opening line, then the mesh.
  const auto object = [](const std::string& open, const std::string& first_vertex) {
    // Only the first vertex varies between the expected objects. The single triangle line also
    // proves that the added {1, 1, 2} was left out of part "d".
    return "  " + open + "\n   <mesh>\n    <vertices>\n     " + first_vertex +
           "\n     <vertex x=\"1\" y=\"0\" z=\"0\"/>\n     <vertex x=\"0\" y=\"1\" z=\"0\"/>\n"
           "    </vertices>\n    <triangles>\n     <triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n    </triangles>\n"
           "   </mesh>\n  </object>\n";
  };
  const std::string origin = "<vertex x=\"0\" y=\"0\" z=\"0\"/>";
  // Object ids are the part index plus 2, as id 1 belongs to the base materials. The skipped part
  // at index 2 leaves a gap, giving 2, 3 and 5. The pindex counts just the bases written, so "d"
  // gets 1. Coordinates lose the sign of -0.0 and are rounded: 1.23456789 becomes 1.234568 and
  // 2.5000001 becomes 2.5.
  EXPECT_EQ(
      model("T&itle", parts),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <metadata name=\"Title\">T&amp;itle</metadata>\n"
      " <metadata name=\"Application\">Corvantile</metadata>\n"
      " <resources>\n"
      "  <basematerials id=\"1\">\n"
      "   <base name=\"&lt;&amp;&gt;&quot;&apos;\" displaycolor=\"#0AC8FFFF\"/>\n"
      "   <base name=\"d\" displaycolor=\"#000000FF\"/>\n"
      "  </basematerials>\n" +
          object("<object id=\"2\" type=\"model\" name=\"&lt;&amp;&gt;&quot;&apos;\" pid=\"1\" pindex=\"0\">",
                 "<vertex x=\"0\" y=\"1.234568\" z=\"2.5\"/>") +
          object("<object id=\"3\" type=\"model\" name=\"\">", origin) +
          object("<object id=\"5\" type=\"model\" name=\"d\" pid=\"1\" pindex=\"1\">", origin) +
          " </resources>\n"
          " <build>\n"
          "  <item objectid=\"2\"/>\n"
          "  <item objectid=\"3\"/>\n"
          "  <item objectid=\"5\"/>\n"
          " </build>\n"
          "</model>\n");
  // Without a coloured part there is no basematerials element, while the title, resources and
  // build elements are written even when empty.
  EXPECT_EQ(model("", {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
            " <metadata name=\"Title\"></metadata>\n"
            " <metadata name=\"Application\">Corvantile</metadata>\n"
            " <resources>\n"
            " </resources>\n"
            " <build>\n"
            " </build>\n"
            "</model>\n");
  // Escaping is not idempotent: the & of an existing entity is escaped again, so text must pass
  // through once. The newline and the control character come out unchanged.
  EXPECT_EQ(xml_escape("a&amp;<b>\"'\n\x01"), "a&amp;amp;&lt;b&gt;&quot;&apos;\n\x01");
}

TEST(ThreeMfWrite, ArrangedPlacesItemsAndShiftsVertices) {
  const std::vector<MeshPart> parts{box(10, 20, 30, {40, -30, 10})};
  const PlateLayout layout = layout_plate(refs(parts), {});
  // The part's own position of {40, -30, 10} must not show in the output: the shift removes it
  // from the vertices and the item's transform alone places the part.
  const std::string text = model("p", parts, &layout.placements);
  // Centred on its origin in x and y, standing on z = 0.
  EXPECT_NE(text.find("<vertex x=\"-5\" y=\"-10\" z=\"0\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<vertex x=\"5\" y=\"10\" z=\"30\"/>"), std::string::npos) << text;
  // The first nine numbers are an identity rotation and the last three the translation. A lone
  // part lands at the middle of the 256 plate, 256 / 2 = 128.
  EXPECT_NE(text.find("<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 128 128 0\" printable=\"1\"/>"),
            std::string::npos)
      << text;
}

TEST(ThreeMfWrite, Packages) {
  // The second part is 300 wide, more than the 246 that fits, so the arranged pass also covers an
  // oversize part.
  const std::vector<MeshPart> parts{triangle("a"), box(300, 10, 1, {}, "  ")};
  for (const bool arrange : {false, true}) {
    PlateOptions plate;
    plate.arrange = arrange;
    const auto bytes = write_mesh(core::MeshFormat::ThreeMf, "p", parts, plate);
    ASSERT_TRUE(bytes);
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto archive = zip_io::Archive::open(data);
    ASSERT_TRUE(archive) << archive.error();
    std::vector<std::string> names;
    for (const auto& e : archive->entries()) {
      names.push_back(e.name);
      EXPECT_EQ(e.method, zip_io::kDeflate);
    }
    // The order matters as well as the names, because the reads below address entries by index.
    std::vector<std::string> want{"[Content_Types].xml", "_rels/.rels", "3D/3dmodel.model"};
    if (arrange) want.push_back("Metadata/model_settings.config");
    EXPECT_EQ(names, want);
    const std::string types = *archive->read(0);
    const std::string rels = *archive->read(1);
    EXPECT_EQ(rels.size(), 260u);
    EXPECT_EQ(rels,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
              "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>\n");
    if (!arrange) {
      EXPECT_EQ(types.size(), 319u);
      // An unarranged package holds the same model text as a call without placements.
      EXPECT_EQ(*archive->read(2), model("p", parts));
    } else {
      // The settings part has a content type too.
      EXPECT_NE(types.find("<Default Extension=\"config\" ContentType=\"text/xml\"/>"), std::string::npos);
      const PlateLayout layout = layout_plate(refs(parts), plate);
      EXPECT_EQ(*archive->read(3), plate_settings_xml(refs(parts), layout));
      // Oversize parts are reported by their zero-based index in the list, not by object id.
      EXPECT_EQ(layout.oversize, std::vector<std::uint64_t>{1});
    }
    // The same parts give the same bytes.
    EXPECT_EQ(*bytes, *write_mesh(core::MeshFormat::ThreeMf, "p", parts, plate));
  }
}

TEST(ThreeMfWrite, StopRequestCancels) {
  const mesh::TriMesh t = mesh_fixtures::torus(100, 50);
  const std::vector<MeshPart> parts{{"t", t.vertices, t.triangles, std::nullopt}};
  int calls = 0;
  // The reporter allows the first call and returns false from the second on, which requests the
  // stop. The scope is held in a variable so that it outlives the write.
  auto scope = progress::install_reporter(
      progress::make_callback([&](std::string_view, double) { return ++calls < 2; }));
  progress::progress_stage("write", 0);
  const auto out = write_mesh(core::MeshFormat::ThreeMf, "p", parts, {});
  // Stops the test here on success, since there would be no error to read below.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, core::CoreErrorKind::Cancelled);
}

// Used where the expected value contains 256 * 1.2, which has no exact binary form; positions
// ending in .5 are compared exactly instead.
void expect_near(const Vec3& got, const Vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.z, want.z, 1e-9);
}

TEST(PlateLayout, ShelvesPlatesAndGrid) {
  // Three footprints of 100 × 50 on a 256 × 256 plate with spacing 5.
  const std::vector<MeshPart> three{box(100, 50), box(100, 50), box(100, 50)};
  PlateLayout layout = layout_plate(refs(three), {});
  EXPECT_EQ(layout.plates, 1u);
  EXPECT_TRUE(layout.oversize.empty());
  // Two parts and a gap take 100 + 5 + 100 = 205 of the 246 usable; a third would need 310, so it
  // opens a second row. The 205 × 105 block is centred on the plate: its left edge is (256 - 205)
  // / 2 = 25.5, and half a part further gives 75.5. The third part lines up with the left edge,
  // not the row's middle.
  const Vec3 want[] = {{75.5, 100.5, 0}, {180.5, 100.5, 0}, {75.5, 155.5, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout.placements[i].plate, 0u);
    EXPECT_EQ(layout.placements[i].translation, want[i]) << i;
  }

  // Exactly W - 2s wide fits; a hair wider gets a plate of its own after the
  // others. Larger y sizes go first, equal ones keep their order.
  const std::vector<MeshPart> mixed{box(10, 10), box(246, 20), box(246.000001, 5), box(10, 10)};
  // The plate is 256 wide with 5 kept free on both sides, so the limit is 246.
  layout = layout_plate(refs(mixed), {});
  EXPECT_EQ(layout.oversize, std::vector<std::uint64_t>{2});
  EXPECT_EQ(layout.plates, 2u);
  EXPECT_EQ(layout.placements[2].plate, 1u);
  // Part 1 opens the first row; parts 0 and 3 share the second.
  EXPECT_LT(layout.placements[1].translation.y, layout.placements[0].translation.y);
  EXPECT_EQ(layout.placements[0].translation.y, layout.placements[3].translation.y);
  EXPECT_LT(layout.placements[0].translation.x, layout.placements[3].translation.x);
  // The oversize plate is the second of a 2 × 2 grid: 1.2 plate widths along x.
  expect_near(layout.placements[2].translation, {256 * 1.2 + 128, 128, 0});

  // Parts 200 deep: one per plate; five plates make a grid of three columns.
  std::vector<MeshPart> deep(5, box(240, 200));
  // Neither a second row (200 + 5 + 200) nor a neighbour (240 + 5 + 240) fits within 246.
  layout = layout_plate(refs(deep), {});
  EXPECT_EQ(layout.plates, 5u);
  EXPECT_EQ(layout.placements[3].plate, 3u);
  // Plate 3 is the first of the second grid row. Rows run towards negative y, so its centre is at
  // -307.2 + 128 = -179.2.
  expect_near(layout.placements[3].translation, {128, -256 * 1.2 + 128, 0});
  expect_near(layout.placements[4].translation, {256 * 1.2 + 128, -256 * 1.2 + 128, 0});

  // Shifts: centred in x-y, lifted from its lowest z.
  const std::vector<MeshPart> lifted{box(20, 40, 20, {40, -40, 10})};
  // The box's centre is x = 50, y = -20 and its lowest z is 10; the shift is the negative of
  // these.
  EXPECT_EQ(layout_plate(refs(lifted), {}).placements[0].shift, (Vec3{-50, 20, -10}));

  // Nothing to place: one empty plate.
  layout = layout_plate({}, {});
  // The plate count never drops to zero here, so the settings still describe one plate, with no
  // instances on it.
  EXPECT_EQ(layout.plates, 1u);
  EXPECT_TRUE(layout.placements.empty());
  EXPECT_EQ(plate_settings_xml({}, layout),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <plate>\n"
            "    <metadata key=\"plater_id\" value=\"1\"/>\n    <metadata key=\"plater_name\" value=\"\"/>\n"
            "    <metadata key=\"locked\" value=\"false\"/>\n  </plate>\n</config>\n");
}

TEST(PlateLayout, SettingsDocument) {
  // Covers a name to escape, an empty name, a blank name, and a part without triangles, which gets
  // no object and no instance.
  const std::vector<MeshPart> parts{box(10, 10, 1, {}, "a&b"), box(240, 240), box(10, 10, 1, {}, " \t"),
                                    MeshPart{"no faces", {{0, 0, 0}}, {}, std::nullopt}};
  const PartList list = refs(parts);
  const PlateLayout layout = layout_plate(list, {});
  // The 240 × 240 box leaves no room for a 10 wide part beside or below it, as 240 + 5 + 10 = 255
  // exceeds 246.
  ASSERT_EQ(layout.plates, 2u);
  // Empty and blank names become "Body" plus the one-based part number, so index 1 gives "Body 2"
  // under object id 3. Objects are listed in part order but instances follow the layout: the
  // deepest part is placed first, so plate 1 holds object 3 and the two small parts share plate 2.
  EXPECT_EQ(plate_settings_xml(list, layout),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n"
            "  <object id=\"2\">\n    <metadata key=\"name\" value=\"a&amp;b\"/>\n"
            "    <metadata key=\"extruder\" value=\"1\"/>\n  </object>\n"
            "  <object id=\"3\">\n    <metadata key=\"name\" value=\"Body 2\"/>\n"
            "    <metadata key=\"extruder\" value=\"1\"/>\n  </object>\n"
            "  <object id=\"4\">\n    <metadata key=\"name\" value=\"Body 3\"/>\n"
            "    <metadata key=\"extruder\" value=\"1\"/>\n  </object>\n"
            "  <plate>\n    <metadata key=\"plater_id\" value=\"1\"/>\n    <metadata key=\"plater_name\" "
            "value=\"\"/>\n"
            "    <metadata key=\"locked\" value=\"false\"/>\n"
            "    <model_instance>\n      <metadata key=\"object_id\" value=\"3\"/>\n"
            "      <metadata key=\"instance_id\" value=\"0\"/>\n    </model_instance>\n  </plate>\n"
            "  <plate>\n    <metadata key=\"plater_id\" value=\"2\"/>\n    <metadata key=\"plater_name\" "
            "value=\"\"/>\n"
            "    <metadata key=\"locked\" value=\"false\"/>\n"
            "    <model_instance>\n      <metadata key=\"object_id\" value=\"2\"/>\n"
            "      <metadata key=\"instance_id\" value=\"0\"/>\n    </model_instance>\n"
            "    <model_instance>\n      <metadata key=\"object_id\" value=\"4\"/>\n"
            "      <metadata key=\"instance_id\" value=\"0\"/>\n    </model_instance>\n  </plate>\n"
            "</config>\n");
}

}  // namespace
}  // namespace corvantile::mesh_write
