#pragma once

// What the files of the B-rep adapter (brep*.cpp) share: the insides of the
// handles, the slot a solid keeps its answers in, and the walks over the
// platform's shapes that several of them make. Nothing outside the adapter
// includes it.
#include <Geom_Curve.hxx>
#include <Geom_Surface.hxx>
#include <IMeshTools_Parameters.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <array>
#include <cstdint>
#include <gp_Pnt.hxx>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kernel/brep.h"
#include "kernel/brep_occt.h"

namespace corvantile::brep {

struct Shape::Impl {
  TopoDS_Shape shape;
};
// The measurement and the tessellation kept with a solid and the copies that
// share its faces.
struct MeasuredSlot {
  std::mutex mutex;
  std::optional<Solid::Measured> value;
  // The last tessellation made, at `mesh_tolerance`.
  double mesh_tolerance = 0.0;
  std::shared_ptr<const std::vector<std::vector<FaceMesh>>> meshes;
  // The last positions of a tessellation made without it, at
  // `positions_tolerance`.
  double positions_tolerance = 0.0;
  std::shared_ptr<const std::vector<Vec3>> positions;
  // The answers of the validity analysis of the shells and of the volume
  // integral, for the shape each was made for (the solid or a copy of it:
  // the copies share this slot).
  TopoDS_Shape valid_shape;
  std::optional<bool> valid;
  TopoDS_Shape volume_shape;
  std::optional<double> volume;
  // Each face's part of that integral by the face's geometry (`FaceKey`),
  // for a solid made from this one (`elementary_volume(solid, source)`).
  std::shared_ptr<const std::map<std::vector<std::int64_t>, double>> face_volumes;
  // The parts of the faces' integrals their edges give (`EdgeKey`), for the
  // faces of a solid made from this one that its faces' parts don't hold.
  std::shared_ptr<const std::map<std::vector<std::int64_t>, double>> edge_volumes;
  // The bounding box, once asked for (a box of the faces: the copies share
  // it).
  std::optional<std::optional<std::array<double, 6>>> box;
  // A STEP text written ahead, of `text_shape`, until it is taken.
  TopoDS_Shape text_shape;
  std::optional<StepText> text;
  // What an engine started ahead for the solid's next use, until it is
  // taken (`keep_engine_ahead`).
  std::shared_ptr<void> engine_ahead;
};
// A solid whose shape its maker makes only when something asks for it
// (`DeferredSolid`), with the shape once made; the solid's copies share it.
struct Deferral {
  explicit Deferral(std::shared_ptr<const DeferredSolid> m) : maker(std::move(m)) {}
  std::shared_ptr<const DeferredSolid> maker;
  std::once_flag once;
  TopoDS_Shape shape;
};

struct Solid::Impl {
  Impl() = default;
  explicit Impl(TopoDS_Shape s) : shape_(std::move(s)) {}
  explicit Impl(std::shared_ptr<Deferral> d) : deferral(std::move(d)) {}

  // The shape: a TopoDS_Solid, or null for a solid without shells; a
  // deferred solid's is made first (once, whoever asks first).
  const TopoDS_Shape& shape() const;
  // The maker of a deferred solid, its shape made or not: the answers it
  // gives stand for the shape's.
  const DeferredSolid* maker() const { return deferral ? deferral->maker.get() : nullptr; }

  TopoDS_Shape shape_;
  std::shared_ptr<Deferral> deferral;
  std::shared_ptr<MeasuredSlot> measured = std::make_shared<MeasuredSlot>();
};
struct Curve::Impl {
  Handle(Geom_Curve) curve;
  double first = 0.0;
  double last = 0.0;
};
struct Surface::Impl {
  Handle(Geom_Surface) surface;
};

inline Vec3 from_pnt(const gp_Pnt& p) {
  return {p.X(), p.Y(), p.Z()};
}

// The shells of a solid in order, with their orientation composed into their
// faces: faces are read from the solid down, so a face's flag is its
// orientation as the solid sees it.
std::vector<TopoDS_Shape> shells_of(const TopoDS_Shape& solid);
std::vector<TopoDS_Face> faces_of(const TopoDS_Shape& shell);
bool face_flag(const TopoDS_Face& f);
std::vector<std::vector<TopoDS_Face>> face_lists(const TopoDS_Shape& solid);

// Whether two solids hold the same faces (the same entities, placed and
// turned alike) in shells that are placed, turned and marked alike: the
// solid and its copies, which differ only in the solid and shell entities
// themselves. Writers see the one as the other.
bool same_build(const TopoDS_Shape& a, const TopoDS_Shape& b);

// The answer `made` gives for the solid, kept in its slot (`answer`, for
// the shape `shape`) and taken from there while the solid, or a copy of it,
// is built alike. Two threads asking at once may both make it; they make
// the same.
template <class T, class Make>
T kept_answer(const Solid& solid, TopoDS_Shape MeasuredSlot::*shape, std::optional<T> MeasuredSlot::*answer,
              Make made) {
  MeasuredSlot& slot = *solid.impl().measured;
  {
    std::lock_guard lock(slot.mutex);
    if ((slot.*answer).has_value() && same_build(slot.*shape, solid.impl().shape())) return *(slot.*answer);
  }
  const T value = made();
  std::lock_guard lock(slot.mutex);
  slot.*shape = solid.impl().shape();
  slot.*answer = value;
  return value;
}

}  // namespace corvantile::brep
