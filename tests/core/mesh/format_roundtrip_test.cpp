// Every mesh format written and read back: the same objects, names,
// colours, triangle counts, volumes and vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/mesh/mesh.h"
#include "core/mesh/mesh_write.h"
#include "core/mesh_input/mesh_input.h"
#include "mesh_fixtures.h"

namespace corvantile::mesh {
namespace {

using core::InputFormat;
using core::MeshFormat;
using model::MeshPart;

// One row of the table. Writer and reader are listed apart because two writers can share a reader:
// Stl and StlAscii both come back through InputFormat::Stl, Gltf and Glb through
// InputFormat::Gltf.
struct Format {
  MeshFormat out;
  InputFormat in;
  bool per_part;  // one object per part (else all parts merged into one)
  bool names;     // part names come back (a blank one as "Body {n}" but in 3MF)
  bool colours;   // part colours come back (merged formats: the first)
  bool arranged = false;
  double tolerance = 0;  // on coordinates
};

// The largest distance from a point of `want` to the nearest point of `got`.
double farthest(const std::vector<Vec3>& want, const std::vector<Vec3>& got) {
  // Each difference is the largest of the three axis differences, not the straight-line distance.
  // An empty `want` gives 0, while an empty `got` gives infinity and so fails any finite
  // tolerance.
  double worst = 0;
  for (const Vec3& w : want) {
    double best = std::numeric_limits<double>::infinity();
    for (const Vec3& g : got)
      best = std::min(best, std::max({std::abs(g.x - w.x), std::abs(g.y - w.y), std::abs(g.z - w.z)}));
    worst = std::max(worst, best);
  }
  return worst;
}

TEST(FormatRoundTrip, EveryFormatReadsBackWhatItWrote) {
  const TriMesh cube = mesh_fixtures::cube({-2.5, 1.25, 3}, 10);
  const TriMesh ring = mesh_fixtures::torus(24, 16);
  const std::vector<MeshPart> parts{{"cube", cube.vertices, cube.triangles, model::Rgb{255, 128, 0}},
                                    {"", ring.vertices, ring.triangles, std::nullopt}};
  const Format formats[] = {
      {MeshFormat::Stl, InputFormat::Stl, false, false, false, false, 1e-5},
      {MeshFormat::StlAscii, InputFormat::Stl, false, false, false, false, 1e-5},
      {MeshFormat::Obj, InputFormat::Obj, true, true, false, false, 1e-5},
      {MeshFormat::Ply, InputFormat::Ply, false, false, true, false, 1e-5},
      {MeshFormat::Gltf, InputFormat::Gltf, true, true, true, false, 1e-4},
      {MeshFormat::Glb, InputFormat::Gltf, true, true, true, false, 1e-4},
      {MeshFormat::ThreeMf, InputFormat::ThreeMf, true, true, true, false, 1e-6},
      {MeshFormat::ThreeMf, InputFormat::ThreeMf, true, true, true, true, 1e-6},
  };
  // The reference volumes come from the meshes before writing, in the same order as `parts`, so
  // stats[i] belongs to parts[i].
  std::vector<MeshObject> originals(2);
  originals[0].mesh = cube;
  originals[1].mesh = ring;
  const auto stats = mesh_stats(originals);
  for (const Format& f : formats) {
    // The factor of 10 leaves the last digit for `arranged`, which tells the two ThreeMf rows
    // apart when a check fails.
    SCOPED_TRACE(static_cast<int>(f.out) * 10 + f.arranged);
    mesh_write::PlateOptions plate;
    plate.arrange = f.arranged;
    const auto bytes = mesh_write::write_mesh(f.out, "round trip", parts, plate);
    ASSERT_TRUE(bytes);
    const auto loaded = load_mesh({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, f.in, {});
    ASSERT_TRUE(loaded) << core::display_core_error(loaded.error());
    const auto rows = mesh_stats(loaded->objects);
    // A merged file must still hold both bodies: the triangle counts add up, the two closed
    // surfaces count as two shells, and the volume is the sum of both.
    if (!f.per_part) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].triangles, cube.triangles.size() + ring.triangles.size());
      EXPECT_EQ(rows[0].shells, 2u);
      EXPECT_NEAR(rows[0].volume_mm3, stats[0].volume_mm3 + stats[1].volume_mm3, 1e-6 * rows[0].volume_mm3);
      EXPECT_EQ(loaded->objects[0].colour, f.colours ? parts[0].colour : std::nullopt);
      continue;
    }
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const MeshObject& o = loaded->objects[i];
      EXPECT_EQ(rows[i].triangles, parts[i].triangles.size());
      EXPECT_TRUE(rows[i].watertight);
      EXPECT_NEAR(rows[i].volume_mm3, stats[i].volume_mm3, 1e-6 * stats[i].volume_mm3);
      if (f.names) {
        // A blank name is numbered by the part's place, counted from 1, so the unnamed torus at
        // index 1 becomes "Body 2".
        EXPECT_EQ(o.name, i == 0 ? "cube" : f.in == InputFormat::ThreeMf ? "" : "Body 2");
      }
      EXPECT_EQ(o.colour, f.colours ? parts[i].colour : std::nullopt);
      // Arranging moves parts to new places on the plate, so their coordinates can't be compared
      // with the originals; count, volume, name and colour still can.
      if (f.arranged) continue;
      EXPECT_EQ(o.mesh.vertices.size(), parts[i].vertices.size());
      // Both directions are needed. The first finds an original vertex that was lost or moved, the
      // second a vertex in the result that matches no original.
      EXPECT_LE(farthest(parts[i].vertices, o.mesh.vertices), f.tolerance);
      EXPECT_LE(farthest(o.mesh.vertices, parts[i].vertices), f.tolerance);
    }
  }
}

}  // namespace
}  // namespace corvantile::mesh
