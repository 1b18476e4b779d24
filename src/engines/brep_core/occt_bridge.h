#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/model/solid_error.h"
#include "engines/brep_core/kernel.h"
#include "engines/brep_core/mesh_collision.h"

namespace corvantile::brep_core {

using solid_error::Result;
using solid_error::SolidError;

// A shape of OpenCASCADE, opaque outside the bridge.
class OcctShape {
 public:
  struct Impl;
  OcctShape();
  explicit OcctShape(std::shared_ptr<const Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

// Tessellation settings: the largest distance between a face and its mesh,
// and the largest angle between neighbouring mesh normals.
struct MeshSettings {
  double chordal = 0.05;
  double angular = 0.7853981633974483;
};

// A solid (or a shell, or a compound of solids) of OpenCASCADE as the
// kernel's own solid: faces, wires, edges and vertices keep their order and
// sharing; surfaces and curves become NURBS; a degenerated edge (a pole, an
// apex) is kept with its stretch of its face's parameters. With
// `split_closed_faces`, a face that closes on itself along a seam comes in
// as two halves. A failure of OpenCASCADE is a Fault at "import".
Result<KSolid> import_solid(const OcctShape& shape, bool split_closed_faces = false);

// The kernel solid as an OpenCASCADE solid (one shell each), planes as
// planes, imported surfaces and those made as an elementary surface as
// what they are, other surfaces and curves as B-splines. A failure of OpenCASCADE
// is a Fault at "export".
Result<OcctShape> export_solid(const KSolid& solid);

// The curve where two surfaces meet, from the first point of the leader to
// its last (points on that meeting, in order along it): the line, circle or
// ellipse itself where both surfaces are planes, cylinders, cones or spheres
// and they meet in one through the leader's points, else a smooth B-spline
// through points of the meeting found between the leader's points. Either
// keeps its exact form for the way to OpenCASCADE. Nothing when the leader
// has fewer than two distinct points or no curve can be made.
std::optional<Curve> meeting_curve(const Surface& s0, const Surface& s1, const Polyline& leader);

// The elementary surface an imported surface is (plane, cylinder, cone,
// sphere or torus); nothing for another kind or a surface made here.
std::optional<Elementary> elementary_of(const Surface& s);

// Where a pole (or an apex) of `face` is reached along the iso-line of the
// face's surface through `toward` (a point of the face beside the pole): the
// parameter of the pole's curve there, strictly inside its range. Nothing
// when that can't be told: a pole not read in with the face, a curve on the
// face that isn't straight, or a point that reaches the pole at an end.
std::optional<double> degenerate_parameter(const Curve& pole, const Surface& face, Vec3 toward);

// Where an imported edge's curve, followed along its curve on the surface of
// `face` (the one it was read in with), meets the other surface, searching
// from `near`: a point on both surfaces to within 1e-9. Nothing for a curve
// without a curve on that face, or where the search does not settle within
// half a unit of `near`.
std::optional<Vec3> meeting_along_face(const Curve& c, const Surface& face, const Surface& other, Vec3 near);

// An empty memo for a curve made here: each time the curve is exported onto
// a face, the curve on that face is worked out once and kept.
std::shared_ptr<ExportMemo> export_memo();

// Tessellation of a kernel shell through OpenCASCADE's mesher. A face that
// cannot be meshed gets no mesh; an edge of no meshed face is sampled.
TessShell tessellate(const KShell& shell, const MeshSettings& settings);

// What a chain of booleans carries from one to the next beside the running
// shell in the engine's own form: that shell built once for the mesher,
// every face with its mesh, its box and its part of the volume the meshes
// enclose, each kept by the face's identity (its surface, its orientation
// and the edges of its wires, which a boolean hands on as they were where
// it leaves a face as it was). Brought up to the next shell, it builds,
// meshes and boxes only the faces that are new there; an edge they share
// with a kept face is divided by its curve alone, so the new mesh meets the
// kept one at the same points.
class CarriedShell {
 public:
  // Every face of `shell` built and meshed at the settings.
  CarriedShell(const KShell& shell, const MeshSettings& settings);
  ~CarriedShell();
  CarriedShell(const CarriedShell&) = delete;
  CarriedShell& operator=(const CarriedShell&) = delete;

  // Brought up to `shell`: the faces it holds already kept, the others
  // built, meshed and boxed. False when the platform fails; it then holds
  // no face (`holds` answers false for any shell).
  bool update(const KShell& shell);
  // Whether it holds `shell`, face for face.
  bool holds(const KShell& shell) const;
  // The signed volume the meshes enclose (each face's triangles turned by
  // its orientation); none when a face has no mesh.
  std::optional<double> volume() const;
  // A box holding every face; none when a face has none.
  std::optional<Box> box() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend class ShellTessellator;
};

// A kernel shell built once for the mesher, for a tessellation of some of
// its faces: the boxes of its faces first, then meshes of the faces chosen
// by them.
class ShellTessellator {
 public:
  explicit ShellTessellator(const KShell& shell);
  // The shell `carried` holds: its boxes and meshes are the carried ones,
  // and nothing is meshed.
  ShellTessellator(const KShell& shell, const CarriedShell& carried);

  // Each face's box as OpenCASCADE bounds its surface over the face's
  // parameters and its edges' curves, grown by their tolerances: it holds
  // every point of the face, so every node of its mesh. Nothing for a face
  // without a finite box, and for every face of a shell that could not be
  // built.
  const std::vector<std::optional<Box>>& face_boxes() const { return boxes_; }

  // The shell's tessellation with the faces whose `chosen` entry is set
  // meshed (every face when `chosen` is empty) and the others left without
  // a mesh. Edges are divided over the whole shell and a face's mesh
  // depends on its own boundary alone, so a meshed face gets the mesh of
  // tessellate() bit for bit, and so does the polyline of each of its
  // edges.
  TessShell tessellate(const MeshSettings& settings, const std::vector<bool>& chosen);

 private:
  const KShell* shell_;
  // The shell as OpenCASCADE's, with what was made on the way.
  std::shared_ptr<void> built_;
  const CarriedShell* carried_ = nullptr;
  std::vector<std::optional<Box>> boxes_;
};

}  // namespace corvantile::brep_core
