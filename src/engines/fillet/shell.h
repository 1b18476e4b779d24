#pragma once

// The engine's working shell: the kernel's topology over NURBS surfaces and
// three curve kinds, and the conversions to and from the kernel's shells.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "engines/brep_core/kernel.h"
#include "engines/brep_core/nurbs.h"
#include "engines/brep_core/search.h"
#include "engines/brep_core/topology.h"

namespace corvantile::fillet {

using brep_core::CurvePoint;
using brep_core::HPoint;
using brep_core::NurbsCurve;
using brep_core::NurbsSurface;
using geom3d::Vec3;
using UV = std::array<double, 2>;

// The straight segment from a to b in a surface's parameter plane, carried
// onto the surface; parameter over [0, 1]. The surface is an unchanging copy.
struct PCurve {
  std::shared_ptr<const NurbsSurface> surface;
  UV a{0, 0};
  UV b{0, 0};

  UV uv(double t) const { return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])}; }
};

// The curve along which two surfaces meet, followed from a leader on one of
// them; parameter over [0, 1].
using IntersectionCurve = brep_core::IntersectionCurve<PCurve>;

struct FilletCurve {
  std::variant<NurbsCurve, PCurve, IntersectionCurve> kind;

  // First to last knot for a NURBS curve, 0 to 1 for the others.
  std::pair<double, double> range() const;
  CurvePoint eval(double t) const;
  Vec3 point(double t) const { return eval(t).point; }
  // The same points the other way over the same range.
  FilletCurve inverted() const;
  // The pieces before and after s (strictly inside the range).
  std::pair<FilletCurve, FilletCurve> cut(double s) const;
};

using FEdge = brep_core::Edge<FilletCurve>;
using FWire = brep_core::Wire<FilletCurve>;
using FFace = brep_core::Face<FilletCurve, NurbsSurface>;
using FilletShell = brep_core::Shell<FilletCurve, NurbsSurface>;
using CurveHandle = brep_core::Shared<FilletCurve>;
using SurfaceHandle = brep_core::Shared<NurbsSurface>;

// The kernel curve each working curve was made from, by the working curve's
// handle.
using SourceCurves = std::map<std::uint64_t, brep_core::Shared<brep_core::Curve>>;

// The elementary surfaces of a working shell's faces, by surface handle.
using SurfaceKinds = std::map<std::uint64_t, brep_core::Elementary>;

// The kernel shell as a working shell: same faces, wires and edge uses in
// the same order, sharing kept; every curve the exact NURBS piece over the
// range its edge uses; every face a surface handle of its own. `sources`,
// when given, gets the kernel curve of every working curve.
std::optional<FilletShell> to_fillet_shell(const brep_core::KShell& shell, SourceCurves* sources = nullptr);
// The working shell as kernel faces, sharing kept; a curve on a surface
// becomes the exact curve of the surface where it runs along a parameter
// line, and a meeting curve the polyline through 17 of its points. A face
// whose surface is still the very NURBS of a face of `source` gets that
// face's kernel surface back, and an edge whose curve is still the one made
// from a kernel curve (between the same points) gets that curve back: what
// the fillets left alone keeps the kind it came with (a cylinder stays a
// cylinder, a circle a circle).
// Another face whose surface `kinds` names is written out as that surface.
std::optional<brep_core::KShell> from_fillet_shell(const FilletShell& shell,
                                                   const brep_core::KShell* source = nullptr,
                                                   const SourceCurves* sources = nullptr,
                                                   const SurfaceKinds* kinds = nullptr);

}  // namespace corvantile::fillet
