#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/shell_condition.h"
#include "core/model/solid_error.h"
#include "core/model/trimesh.h"

// The boundary-representation modelling kernel behind one adapter: exact
// solids, the construction steps the kernel's features build them from
// (vertices, edges, planar faces, translational and rotational sweeps), their
// tessellation, shell condition, outward orientation and affine map.
//
// A solid is an ordered list of shells, a shell an ordered list of faces;
// each face carries an orientation flag (set: its outside is the side its
// surface normal points to). Vertices, edges and surfaces are shared by
// identity between faces and between copies and are never changed in place:
// every operation builds new lists or new entities.
//
// Failures come back as the solid stack's error record, never as exceptions:
// an input a step does not take (an edge from a vertex to itself, a face from
// a non-planar wire) is Refused, a platform step that does not work out
// Failed, an exception of the platform a Fault keeping its message; the
// stage names the operation ("line edge", "face revolution" …). Nothing
// reaches the process's fatal-error hook. The inspections that answer a
// plain value (a flag, a list, an optional normal) answer their documented
// fallback when the platform throws.
namespace corvantile::brep {

using ::corvantile::ShellCondition;
using geom3d::Vec3;
using solid_error::Result;
using solid_error::SolidError;

// A vertex, edge, wire, face or shell: a handle that shares its entity with
// its copies. Made by the construction steps below.
class Shape {
 public:
  Shape();
  ~Shape();
  Shape(const Shape&);
  Shape& operator=(const Shape&);
  Shape(Shape&&) noexcept;
  Shape& operator=(Shape&&) noexcept;

  struct Impl;
  explicit Shape(std::unique_ptr<Impl> impl);
  [[nodiscard]] const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A solid. Copying builds new shell and face lists whose faces share their
// vertices, edges and surfaces with the source and keep their flags.
class Solid {
 public:
  Solid();  // no shells
  ~Solid();
  Solid(const Solid&);
  Solid& operator=(const Solid&);
  Solid(Solid&&) noexcept;
  Solid& operator=(Solid&&) noexcept;

  [[nodiscard]] std::size_t shell_count() const;
  // The orientation flag of every face, shell by shell in face order.
  [[nodiscard]] std::vector<std::vector<bool>> face_flags() const;

  // What a measurement found on the solid's tessellation at a chordal
  // tolerance, kept with the solid for the next one: it depends on the faces
  // and their flags alone, so the solid's copies share it and every change
  // (flip_faces, a new solid) starts without. Two changes carry it on: a
  // rigid transform keeps the volume (its sign turned by a reflection), and
  // a solid of solids takes the sum of theirs when each was measured at one
  // tolerance.
  struct Measured {
    double tolerance = 0.0;
    double signed_volume = 0.0;
    bool has_triangles = false;
  };
  [[nodiscard]] std::optional<Measured> measured(double tolerance) const;
  void remember_measured(const Measured& m) const;

  struct Impl;
  explicit Solid(std::unique_ptr<Impl> impl);
  [[nodiscard]] const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// --- construction ---------------------------------------------------------

Shape make_vertex(Vec3 p);
// A straight edge; the two vertices must differ.
Result<Shape> line_edge(const Shape& from, const Shape& to);
// A cubic Bézier edge with the vertices' points as its end control points.
Result<Shape> bezier_edge(const Shape& from, Vec3 c1, Vec3 c2, const Shape& to);
// The circular arc from one vertex through `via` to the other.
Result<Shape> arc_edge(const Shape& from, Vec3 via, const Shape& to);
// Edges joined end to start, in order.
Result<Shape> make_wire(const std::vector<Shape>& edges);
// The planar face bounded by the first wire, the others holes in it; whatever
// sense the wires run in. An error when the wires are not closed and planar.
Result<Shape> planar_face(const std::vector<Shape>& wires);
// The face `planar_face` makes of wires whose sense is known: the first runs
// counter-clockwise seen from the side `up` points to, the holes clockwise.
// Nothing is classified: for wires known to bound a region, not to touch
// themselves or each other.
Result<Shape> planar_face_about(const std::vector<Shape>& wires, Vec3 up);

// Translational sweeps along `d`: a vertex into an edge, an edge into a face,
// a face into a solid of one shell: the face reversed, one side face per
// boundary edge in wire order, then the translated face. No validity check.
Result<Shape> sweep_vertex(const Shape& vertex, Vec3 d);
Result<Shape> sweep_edge(const Shape& edge, Vec3 d);
Result<Solid> sweep_face(const Shape& face, Vec3 d);

// Rotational sweeps about the line through `origin` along `axis`,
// right-handed (counter-clockwise seen from the axis' tip).
// A vertex into a closed wire of 4 quarter arcs starting at the vertex.
Result<Shape> revolve_vertex_full(const Shape& vertex, Vec3 origin, Vec3 axis);
// A vertex into an open wire of 3 arcs through half a turn.
Result<Shape> revolve_vertex_half(const Shape& vertex, Vec3 origin, Vec3 axis);
// A wire through a full turn into a shell; ends on the axis collapse.
Result<Shape> revolve_wire(const Shape& wire, Vec3 origin, Vec3 axis);
// A face into a solid: a full turn when `angle_rad` is empty, else by that
// angle (0 < angle < 2π).
Result<Solid> revolve_face(const Shape& face, Vec3 origin, Vec3 axis, std::optional<double> angle_rad);

// One solid of the shells of the given solids and shells, in order. With
// `check`, every shell must be closed (`ShellCondition::Closed`).
Result<Solid> solid_from_shells(const std::vector<Shape>& shells, bool check);
Result<Solid> solid_from_solids(const std::vector<Solid>& solids, bool check);
Result<Solid> solid_from_solids(std::span<const Solid* const> solids, bool check);

// --- ruled construction (drafted walls) -------------------------------------

// A shape with its orientation flipped: an edge travelled the other way, a
// face whose outside is the other side. Shares the entity.
Shape reversed(const Shape& shape);
// A key of the entity for look-up tables (never iterated into results).
std::uintptr_t entity_key(const Shape& shape);
// The edges of a wire in order of travel, each with its direction in the
// wire; the edges of a face's first (outer) wire. Empty for anything else.
std::vector<Shape> wire_edges(const Shape& wire);
std::vector<Shape> face_outer_edges(const Shape& face);
// The vertex an edge starts and ends at as travelled.
Result<Shape> edge_start(const Shape& edge);
Result<Shape> edge_end(const Shape& edge);
Result<Vec3> vertex_point(const Shape& vertex);
// Whether the edge's curve is a straight line.
bool is_line_edge(const Shape& edge);
// The face bounded by [lower, end connector, upper reversed, start connector
// reversed] on the ruled surface between the lower and upper edges' curves
// as travelled (a B-spline surface; first parameter along the curves, second
// from the lower curve to the upper one, both over 0..1). The face's flag is
// set; its normal is the travel direction along `lower` crossed with the
// ruling up to `upper`. The connectors run from the lower edge's ends to the
// upper edge's ends.
Result<Shape> ruled_face(const Shape& lower, const Shape& upper, const Shape& start_connector,
                         const Shape& end_connector);
// Puts the plane through o, p and q (normal (p − o) × (q − o)) in place of
// the face's surface, in the face itself: every handle of the face sees it;
// boundary and flag stay.
Result<void> replace_face_surface_by_plane(const Shape& face, Vec3 o, Vec3 p, Vec3 q);
// The faces of every shell of the solid, shell by shell in face order, each
// with its flag as the solid sees it.
std::vector<Shape> solid_faces(const Solid& solid);
// Whether the face's flag is set (its outside is its surface's normal side).
bool face_flag(const Shape& face);
// A copy of the face: its boundary copied, its surface shared, its flag kept.
Result<Shape> copy_face(const Shape& face);
// A shell of the faces, in order.
Result<Shape> make_shell(const std::vector<Shape>& faces);

// --- inspection -------------------------------------------------------------

// How the faces of each shell meet at their edges (core/model/shell_condition;
// degenerated edges at poles and apices are not counted, a seam used twice by
// one face balances, a shell without edges counts as oriented).
std::vector<ShellCondition> shell_conditions(const Solid& solid);
// Whether the solid has shells and every one of them is closed.
bool all_shells_closed(const Solid& solid);

// A face's tessellation in its surface's sense (before the face's flag is
// applied). The platform gives triangles only; the quadrilateral and
// polygon lists are there for meshes that carry them.
using PolyMesh = mesh::PolygonMesh;

struct FaceMesh {
  bool flag = true;              // the face's orientation flag
  std::optional<PolyMesh> mesh;  // none for a face that could not be meshed
};

// Angular deflection of every tessellation, radians: with a chordal 0.05 mm
// it keeps small spheres, cones and tori within 2 % of their volume.
inline constexpr double kAngularDeflection = 0.3;

// Every face of every shell at the chordal tolerance (mm), shell by shell in
// face order. Works on a fresh copy of the solid, so earlier tessellations
// never show through and shared entities are not written to. Runs on the
// platform's worker pool; the result does not depend on the worker count.
// The solid and its copies keep the last one made and answer it again for
// the same tolerance.
std::vector<std::vector<FaceMesh>> tessellate(const Solid& solid, double tolerance);
// The same tessellation as the one the solid keeps, shared rather than
// copied.
std::shared_ptr<const std::vector<std::vector<FaceMesh>>> kept_tessellation(const Solid& solid,
                                                                            double tolerance);

// The vertex positions of `tessellate(solid, tolerance)`, face after face in
// its order (faces without a mesh left out), made without triangulating
// the faces on planes: the platform meshes a planar face on the nodes of
// its boundary alone, as the discretisations of its edges give them, so
// those nodes, gathered before the triangulation, are the face's positions.
// A face the run leaves without a mesh, or a planar face that would take
// other nodes, sends it to the full tessellation, as does a tessellation
// the solid keeps already. The solid and its copies keep the last positions
// made. For what reads the positions alone (a box).
std::vector<Vec3> tessellation_positions(const Solid& solid, double tolerance);

// Sum of p0 · (p1 × p2) / 6 over the tessellation at `tolerance`, faces with
// a clear flag inverted.
double signed_volume(const Solid& solid, double tolerance);
// The face alone tessellated at the chordal tolerance, on a fresh copy, in
// the face's own sense (its flag applied); none when it gets no mesh.
std::optional<PolyMesh> tessellate_face(const Shape& face, double tolerance);

// An edge's curve, trimmed to the edge: a value of its own (copying it copies
// the curve), evaluated over its parameter range.
class Curve {
 public:
  Curve();
  ~Curve();
  Curve(const Curve&);
  Curve& operator=(const Curve&);
  Curve(Curve&&) noexcept;
  Curve& operator=(Curve&&) noexcept;

  struct Range {
    double first = 0.0;
    double last = 0.0;
  };
  [[nodiscard]] Range range() const;
  [[nodiscard]] Vec3 value(double t) const;
  // The same points run the other way over the mapped range.
  [[nodiscard]] Curve reversed() const;

  struct Impl;
  explicit Curve(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A face's surface.
class Surface {
 public:
  Surface();
  ~Surface();
  Surface(const Surface&);
  Surface& operator=(const Surface&);
  Surface(Surface&&) noexcept;
  Surface& operator=(Surface&&) noexcept;

  [[nodiscard]] bool is_plane() const;
  [[nodiscard]] bool is_bspline() const;
  // The unit normal at the middle of the parameter range.
  [[nodiscard]] std::optional<Vec3> middle_normal() const;
  // The unit normal of the surface itself (the face's flag not applied) at a
  // parameter; none where it is not defined (a pole).
  [[nodiscard]] std::optional<Vec3> normal(double u, double v) const;

  struct Impl;
  explicit Surface(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A face's surface (shared with the face: see replace_face_surface_by_plane).
Result<Surface> face_surface(const Shape& face);

// Only tests call it: they check the curves of a built solid.
// Every edge with a curve (degenerated edges left out) once, in order of
// first use by the shells' faces.
std::vector<Curve> edge_curves(const Solid& solid);
// One edge of a shell as the shell's faces use it: its curve in the
// direction of its first use, and the number of every face that uses it, one
// entry per use (faces counted over the whole solid from 0, shell after
// shell, as `tessellate` lists them). A seam lists its face twice.
// `normals` holds, per use, the outward unit normal of the face's exact
// surface at the middle of the edge's parameter range (none where it is not
// defined).
struct ShellEdge {
  Curve curve;
  std::vector<std::size_t> faces;
  std::vector<std::optional<Vec3>> normals;
};
// Per shell, its edges with a curve (degenerated edges left out) once each,
// in order of first use: faces in order, each face's wires in order as the
// face sees them (a face with a clear flag runs every wire backwards, each
// edge reversed), edges in wire order. The same on every run for one solid.
std::vector<std::vector<ShellEdge>> shell_edges(const Solid& solid);
// Every face's surface, shell by shell in face order.
std::vector<std::vector<Surface>> face_surfaces(const Solid& solid);

// --- changes (each returns a new solid) ------------------------------------

// Tessellated at 0.1 mm; when the signed volume is negative every face's flag
// is flipped.
Solid orient_outward(const Solid& solid);
// Every face's flag flipped.
Solid flip_faces(const Solid& solid);
// Every shell mapped by the 3 × 4 matrix given row by row (x' = m0·x + m1·y +
// m2·z + m3, ...): points, curves and surfaces, shared vertices and edges
// mapped once; faces keep their wire order and their flags, so a map with a
// negative determinant leaves the solid inside out. Never fails; a map the
// platform refuses (singular) gives a solid without shells.
Solid transform(const Solid& solid, const std::array<double, 12>& rows);

// A box holding the solid: minimum x, y, z, then maximum x, y, z, from its
// curves and surfaces (no tessellation, so it is cheap however large the
// solid; it may be somewhat larger than the solid). None for a solid without
// shells. The solid and its copies keep it once made.
std::optional<std::array<double, 6>> bounding_box(const Solid& solid);
// The same box for each shell of the solid, in order; empty when a shell
// has none.
std::vector<std::array<double, 6>> shell_boxes(const Solid& solid);

// --- exchange ---------------------------------------------------------------

// The solid as the whole text of a STEP file (ISO 10303-21, AP214, lengths
// in millimetres as the kernel holds them) written by the platform's own
// STEP writer, in the form a file holds a solid: one face per patch of a
// plane, cylinder, cone, sphere or torus (the faces the kernel splits
// such a patch into for its own work joined again, and the faces on
// surfaces of revolution of lines and circles on the surface they are),
// edges along one line or circle between two faces joined as well. The
// solid itself is not changed. An error when the writer refuses the solid
// or the solid has no shells. One call at a time (the writer's settings
// are process-wide).
struct StepText {
  std::string text;
  // Groups of neighbouring faces on one surface written apart as the kernel
  // holds them: the face they make didn't check out.
  std::size_t faces_kept_apart = 0;
};
Result<StepText> step_text(const Solid& solid);
// The solid's STEP text written now and kept with the solid for the next
// `step_text` of this very shape, which takes it from there instead of
// writing it again: for a caller that has other work to do before it
// writes the solid. Nothing is kept when the writer fails (`step_text`
// then fails again, alike).
void write_step_text_ahead(const Solid& solid);
// The text `write_step_text_ahead` made of this very shape (not of a copy of
// the solid, which is another shape), taken from the solid: given once.
std::optional<StepText> take_step_text(const Solid& solid);
// Has the STEP writer's tables built on a thread of their own, so that a
// later `step_text` finds them ready; once per process, later calls do
// nothing. For callers that know a STEP file will be written.
void prepare_step_writer();

// --- independent checks (tests, diagnostics) --------------------------------

// The solid with each group of neighbouring faces on one plane, cylinder,
// cone, sphere or torus joined into one face and each chain of edges along
// one line or circle between the same two faces into one edge, as a file
// holds it (the seam a union leaves across a face is gone); nothing where
// nothing joins.
std::optional<Solid> faces_joined(const Solid& solid);

// The platform's own validity analysis of the whole solid.
bool is_valid(const Solid& solid);
// The platform's validity analysis of each shell on its own: vertices, edges
// with their curves on the faces' surfaces, wires, faces, and the shell's
// closure and consistent orientation. Unlike `is_valid` it accepts a solid of
// several outer shells side by side. False for a solid without shells.
// Analysed once: the solid and its copies keep the answer.
bool shells_valid(const Solid& solid);
// Only tests call it: the platform's own integral, their volume oracle.
// The platform's volume integral of the exact geometry (signed by the flags).
double exact_volume(const Solid& solid);
// The same integral at the platform's fixed quadrature order instead of to a
// relative error of 1e-9: exact on planar faces, within 1e-6 on a
// cylinder's, and a fraction of the cost. For telling a closed solid's
// orientation and checking a volume to within a percent.
double integrated_volume(const Solid& solid);
// `integrated_volume` of a solid whose faces all lie on planes, cylinders,
// cones, spheres and tori: exact on planar faces; within 1e-6 on cylinders;
// to rounding on cones, spheres and tori bounded along their parameter
// lines (fillets, revolutions), and to some 1e-4 on a sphere or torus face
// whose boundary runs across them (a skew hole through it): well inside a
// tessellation's own error. None for a solid without faces, with a face on
// any other surface (a spline above all), or whose integral is not a finite
// number. A volume without a tessellation, for checks that allow more than
// the tessellation's own error. Integrated once, face by face (the sum
// agrees with `integrated_volume` to rounding): the solid and its copies
// keep it, and each face's part.
std::optional<double> elementary_volume(const Solid& solid);
// The same for a solid made from `source` (a boolean's result from its
// first body): a face with the surface, orientation and boundary curves of
// a face of the source takes that face's part of the source's integral,
// where the source keeps one, so only the faces the operation made or
// changed are integrated.
std::optional<double> elementary_volume(const Solid& solid, const Solid& source);
// Only tests call it: the oracle of `elementary_volume`'s reuse of parts.
// The integral `elementary_volume` takes, each face integrated whole and
// the faces' parts added in order, without parts kept or taken from
// anywhere (NaN when the platform throws): what `elementary_volume` gives,
// to the last bit, however it came by its faces' parts.
double integrated_volume_face_by_face(const Solid& solid);
// Whether the solid has faces and every one lies on a plane, a cylinder, a
// cone, a sphere or a torus: whether `elementary_volume` can give its
// volume.
bool on_elementary_surfaces(const Solid& solid);

struct TopologyCounts {
  std::size_t shells = 0;
  std::size_t faces = 0;
  std::size_t edges = 0;
  std::size_t degenerated_edges = 0;
  std::size_t vertices = 0;
  std::size_t plane_faces = 0;
};
TopologyCounts topology(const Solid& solid);

}  // namespace corvantile::brep
