#pragma once

// What the files of the OpenCASCADE crossing (occt_bridge*.cpp) share: the
// records imported geometry keeps of the platform's, the exporter that builds
// the platform's shells, and the helpers one file makes and another calls.
// No file outside the crossing includes it.

#include <BRep_Builder.hxx>
#include <Geom2d_Curve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Vertex.hxx>
#include <cstdint>
#include <gp_Pnt.hxx>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/occt/occt_fault.h"
#include "core/util/hugepages.h"
#include "engines/brep_core/occt_bridge.h"
#include "engines/brep_core/occt_shape.h"

namespace corvantile::brep_core {

struct ForeignSurface {
  Handle(Geom_Surface) surface;
  std::uint64_t serial = 0;
};

struct ForeignCurve {
  // Its curve on one face's surface; a seam of that face has a second one,
  // for the other side (`curve` for the edge taken forward in the face).
  struct OnSurface {
    std::uint64_t surface = 0;
    Handle(Geom2d_Curve) curve;
    Handle(Geom2d_Curve) other_side = {};
    double tolerance = 1e-7;
  };
  Handle(Geom_Curve) curve;
  double first = 0.0;
  double last = 0.0;
  std::vector<OnSurface> on_surfaces;
  // Made here (a meeting of two surfaces), not read in: its curves on the
  // faces are made to follow its parameter when it goes out.
  bool made_here = false;
};

struct ExportMemo {
  struct OnSurface {
    std::uint64_t surface = 0;
    Handle(Geom2d_Curve) curve;
    double first = 0.0;
    double last = 0.0;
  };
  std::mutex mutex;
  std::vector<OnSurface> on_surfaces;
};

inline Vec3 vec(const gp_Pnt& p) {
  return {p.X(), p.Y(), p.Z()};
}
inline gp_Pnt pnt(Vec3 v) {
  return {v.x, v.y, v.z};
}

// One call to OpenCASCADE: its value, or the Fault of what it threw at
// `stage`. The heap keeps slack for the mesher first.
template <class F>
auto guarded(std::string_view stage, F&& f) {
  hugepages::keep_heap_slack();
  return solid_error::guarded_value<occt_fault::Describer>(stage, std::forward<F>(f));
}

// ---- OpenCASCADE to kernel (occt_bridge.cpp) --------------------------------

NurbsCurve curve_from(const Handle(Geom_BSplineCurve) & bs);
Handle(Geom_Surface) untrimmed(const Handle(Geom_Surface) & s);
Handle(Geom2d_Curve) untrimmed(const Handle(Geom2d_Curve) & c);
std::vector<std::vector<TopoDS_Face>> faces_by_shell(const TopoDS_Shape& s);
Result<KSolid> import_shape(const OcctShape& shape, bool split_closed_faces, bool& divided);

// ---- curves on surfaces (occt_bridge_fit.cpp) -------------------------------

struct Trimmed {
  Handle(Geom_Curve) curve;
  double first = 0.0;
  double last = 0.0;
};

// How near a curve and its curve on a face must keep by
// `alike_curves_gap_bound` for the platform's search along the whole edge
// to be left out: far below the 1e-7 every edge's tolerance starts at.
inline constexpr double kAlikeWithin = 1e-9;

double near_period(double x, double to, double period);
double trimmed_gap(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs, int samples = 128);
double alike_gap_or_sampled(const Trimmed& t, const Handle(Geom2d_Curve) & pc,
                            const Handle(Geom_Surface) & gs, int samples = 128);
bool meets_poles_along_meridians(const Trimmed& t, const Geom2d_Curve& pc, const Handle(Geom_Surface) & gs);
bool within_bounds(const Trimmed& t, const Geom2d_Curve& pc, const Geom_Surface& gs);
Handle(Geom2d_Curve) interpolated_on(const Trimmed& t, const Handle(Geom_Surface) & gs, int n);
struct FitOn {
  Handle(Geom2d_Curve) curve;
  double gap = 0.0;
};
std::optional<FitOn> refined_on(const Trimmed& t, const Handle(Geom_Surface) & gs, double keep);

// ---- kernel to OpenCASCADE (occt_bridge_export.cpp) -------------------------

Handle(Geom_Surface) occt_surface(const Surface& s);

struct Exporter {
  BRep_Builder builder;
  // Edges on elementary surfaces made here, with their faces: their
  // tolerance is measured once the shell is built.
  std::vector<std::pair<TopoDS_Edge, TopoDS_Face>> measured;
  // Curves made here that bound a face made here as an elementary surface:
  // written as the line or circle they are, where they are one.
  std::set<std::uint64_t> on_elementary;
  std::map<std::uint64_t, Trimmed> conics;
  std::map<std::uint64_t, TopoDS_Vertex> vertices;
  std::map<std::uint64_t, TopoDS_Edge> edges;
  std::vector<TopoDS_Face> faces;
  std::map<std::uint64_t, Handle(Geom_Surface)> surfaces;
  // Edges whose curves were made here rather than read in, in the order
  // they were made: their tolerances are measured once the shell is built.
  std::vector<TopoDS_Edge> made;
  // Edges read in that bound a face on a surface their curves weren't read
  // on: measured with those made here.
  std::set<std::uint64_t> read_elsewhere;

  TopoDS_Vertex vertex(const Vertex& v);
  TopoDS_Edge edge(const KEdge& e);
  // Each edge made here gets a tolerance that covers the largest distance
  // between its curve in space and its curves on its faces, as the
  // platform's own check finds it (searched along the whole edge, not only
  // at samples), with a margin of a twentieth. The edges are measured one
  // after another on this thread: the check takes a process-wide lock for
  // every point it tries (its error handlers' list), so on the worker pool
  // the checks wait on each other longer than they run (1200 fillet edges:
  // 0.25 s here, 0.6-0.7 s on eight threads).
  void cover_curves_on_faces(const TopoDS_Shape& shell);
  TopoDS_Shell shell(const KShell& shell);
  // The faces built into `container` (a shell or a compound) as `shell`
  // builds a shell's, on the vertices and edges made before where they are
  // the faces' own: the curves on the faces of their edges (or, with
  // `every_edge`, of every edge made so far) fixed, and the tolerances
  // raised where these faces need it.
  void add_faces(const std::vector<const KFace*>& faces, TopoDS_Shape& container, bool every_edge);
};

}  // namespace corvantile::brep_core
