/*
 * Makes exact solids with known edges and works out, with OpenCASCADE, answers that tests can
 * compare against. An outline becomes vertices, line edges, a wire and a planar face, which is
 * then swept or revolved and oriented outward. The oracles classify points near an edge, or fillet
 * and chamfer edges picked by nearness.
 */
#include "fillet_fixtures.h"

#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <limits>
#include <stdexcept>

#include "fixtures.h"
#include "kernel/brep_occt.h"

namespace corvantile::kernel_ops_test {

namespace {

// The outline lists each corner once: the modulo closes it, so with six points the last edge runs
// from v[5] back to v[0]. Neighbouring edges share a vertex.
lib::Body swept(const std::vector<Vec3>& outline, Vec3 along) {
  std::vector<brep::Shape> v;
  for (const Vec3 p : outline) v.push_back(brep::make_vertex(p));
  std::vector<brep::Shape> edges;
  for (std::size_t i = 0; i < v.size(); ++i) edges.push_back(*brep::line_edge(v[i], v[(i + 1) % v.size()]));
  auto face = brep::planar_face({*brep::make_wire(edges)});
  if (!face) throw std::runtime_error(face.error().text());
  auto solid = brep::sweep_face(*face, along);
  if (!solid) throw std::runtime_error(solid.error().text());
  return brep::orient_outward(*solid);
}

bool outside(const brep::Solid& solid, Vec3 p) {
  BRepClass3d_SolidClassifier c(brep::platform_shape(solid), gp_Pnt(p.x, p.y, p.z), 1e-7);
  return c.State() == TopAbs_OUT;
}

}  // namespace

bool convex_by_oracle(const lib::Body& body, const edit::IndexedEdge& e) {
  const auto* solid = std::get_if<brep::Solid>(&body);
  if (solid == nullptr) return true;
  // The normals must differ, or the length divided by is zero. With normals +x and +z the steps go
  // 0.21 towards +x and -z, and the reverse: at a box's edge both leave the solid, while at the
  // L's inner edge (5, y, 5) the first lands at (5.21, y, 4.79), inside the foot.
  const Vec3 d = e.normals[0] - e.normals[1];
  const Vec3 across = (1.0 / geom3d::length(d)) * d;
  return outside(*solid, e.mid + 0.3 * across) && outside(*solid, e.mid - 0.3 * across);
}

lib::Body exact_l() {
  return swept({{0, 0, 0}, {20, 0, 0}, {20, 0, 5}, {5, 0, 5}, {5, 0, 20}, {0, 0, 20}}, {0, 10, 0});
}

lib::Body exact_boss() {
  return exact_turned({{0, 0, 0}, {20, 0, 0}, {20, 0, 5}, {5, 0, 5}, {5, 0, 15}, {0, 0, 15}});
}

// The axis is z through the origin, so points of an outline in the plane y = 0 read as radius and
// height.
lib::Body exact_turned(const std::vector<Vec3>& outline) {
  std::vector<brep::Shape> v;
  for (const Vec3 p : outline) v.push_back(brep::make_vertex(p));
  std::vector<brep::Shape> edges;
  for (std::size_t i = 0; i < v.size(); ++i) edges.push_back(*brep::line_edge(v[i], v[(i + 1) % v.size()]));
  auto face = brep::planar_face({*brep::make_wire(edges)});
  if (!face) throw std::runtime_error(face.error().text());
  auto solid = brep::revolve_face(*face, {0, 0, 0}, {0, 0, 1}, std::nullopt);
  if (!solid) throw std::runtime_error(solid.error().text());
  return brep::orient_outward(*solid);
}

brep::Result<brep::Solid> occt_fillet(const brep::Solid& solid, std::span<const Vec3> picks, double size,
                                      bool chamfer) {
  return solid_error::guarded<occt_fault::Describer>("oracle", [&]() -> brep::Result<brep::Solid> {
    const TopoDS_Shape& shape = brep::platform_shape(solid);
    BRepFilletAPI_MakeFillet fillet(shape);
    BRepFilletAPI_MakeChamfer bevel(shape);
    for (const Vec3 p : picks) {
      const TopoDS_Vertex at = BRepBuilderAPI_MakeVertex(gp_Pnt(p.x, p.y, p.z));
      TopoDS_Edge best;
      double best_d = std::numeric_limits<double>::infinity();
      // An edge shared by two faces comes up once for each; the strict comparison keeps the first
      // of equal distances.
      for (TopExp_Explorer ex(shape, TopAbs_EDGE); ex.More(); ex.Next()) {
        BRepExtrema_DistShapeShape dist(at, ex.Current());
        if (dist.IsDone() && dist.Value() < best_d) {
          best_d = dist.Value();
          best = TopoDS::Edge(ex.Current());
        }
      }
      if (best.IsNull()) return std::unexpected(brep::SolidError::refused("", "no edge"));
      if (chamfer) {
        bevel.Add(size, best);
      } else {
        fillet.Add(size, best);
      }
    }
    // Shape() runs the build and throws if it fails, which is why the work sits inside guarded.
    const TopoDS_Shape out = chamfer ? bevel.Shape() : fillet.Shape();
    return brep::solid_of_platform(out);
  });
}

}  // namespace corvantile::kernel_ops_test
