#pragma once

// The B-rep kernel's solids as OpenCASCADE shapes, for the adapters above the
// kernel that hand solids to engines working on such shapes. Include it from
// adapter .cpp files only.
#include <TopoDS_Shape.hxx>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/occt/occt_fault.h"
#include "kernel/brep.h"

namespace corvantile::brep {

// The solid's shape: a TopoDS_Solid, or a null shape for a solid without
// shells.
const TopoDS_Shape& platform_shape(const Solid& solid);

// One solid of every shell of `shape` (a solid, a compound of solids, a shell
// or a null shape), in the order the shape holds them, each face keeping its
// orientation as the shape sees it. A shape without shells gives a solid
// without shells.
Result<Solid> solid_of_platform(const TopoDS_Shape& shape);

// A solid an engine's adapter made in the engine's own form, whose shape it
// makes only when something asks for it (the shape, a tessellation, a
// validity check, a STEP text, a transform...). Until then, and after, the
// kernel takes the maker's word for the answers below: a chain of booleans
// hands each result on to the next one without ever making its shape.
class DeferredSolid {
 public:
  virtual ~DeferredSolid() = default;
  // The shape as `solid_of_platform` takes it (a solid, or a compound of
  // solids); a null shape when it can't be made (the solid then has no
  // shells). Asked for once.
  virtual TopoDS_Shape make() const = 0;
  // The orientation flag of every face, shell by shell in face order, as
  // the shape will have them (`Solid::face_flags`, `Solid::shell_count`).
  virtual std::vector<std::vector<bool>> face_flags() const = 0;
  // A box holding the solid (`bounding_box`); none for a solid without
  // shells.
  virtual std::optional<std::array<double, 6>> box() const = 0;
  // Whether every shell is closed (`shell_conditions`, `all_shells_closed`).
  virtual bool closed() const = 0;
  // The signed volume, within what a volume check allows
  // (`elementary_volume`, `on_elementary_surfaces`); none when the maker
  // has none.
  virtual std::optional<double> volume() const = 0;
};

// A solid of the maker's (`DeferredSolid`).
Solid deferred_solid(std::shared_ptr<const DeferredSolid> maker);
// The maker of a deferred solid (whether its shape is made or not); null
// for any other solid.
std::shared_ptr<const DeferredSolid> deferred_maker(const Solid& solid);

// Keeps the text `write_step_text_ahead` made of the solid's shape with the
// solid, for `take_step_text`.
void keep_step_text(const Solid& solid, StepText text);

// Keeps what an engine's adapter started ahead for the solid's next use
// (an import of its shape) with the solid and the copies that share its
// faces, in place of what was kept before; opaque to the kernel. Taken
// once: nothing when none is kept.
void keep_engine_ahead(const Solid& solid, std::shared_ptr<void> ahead);
std::shared_ptr<void> take_engine_ahead(const Solid& solid);

// Takes the platform's message printers away from standard output (once per
// process) and keeps heap slack for the mesher; every adapter calls it
// before its first platform call.
void silence_platform();

// Runs `f` (which returns a Result) after `silence_platform`: an error it
// returns comes back with `stage` in front, any exception it throws as a
// Fault at `stage` keeping what was thrown.
template <typename F>
auto guarded(std::string_view stage, F&& f) -> decltype(f()) {
  silence_platform();
  auto r = solid_error::guarded<occt_fault::Describer>(stage, std::forward<F>(f));
  if (!r && r.error().kind != solid_error::Kind::Fault)
    r = std::unexpected(std::move(r.error()).within(stage));
  return r;
}

// The value of a platform call that answers a plain value, or `fallback`
// when the platform throws (the inspections answer what their contract says
// for a shape they cannot read).
template <typename T, typename F>
T value_or(T fallback, F&& f) {
  return solid_error::guarded_value<occt_fault::Describer>("", std::forward<F>(f))
      .value_or(std::move(fallback));
}

}  // namespace corvantile::brep
