// The solid boolean engine on the kernel's solids: the one place where a
// kernel solid crosses to the engine's OpenCASCADE entry and back, and
// where a chain's results stay in the engine's own form from one boolean to
// the next.
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/boolean/boolean.h"
#include "engines/brep_core/occt_shape.h"
#include "kernel/brep_occt.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::lib {

namespace {

// A boolean's result kept in the engine's form for the boolean that takes
// it next: its shape is exported only when something asks for it. Its
// closure is the engine's (every shell it hands out is closed), its box
// and volume those of the carried shell's faces and meshes.
class EngineBody : public brep::DeferredSolid {
 public:
  EngineBody(brep_core::KSolid solid, std::optional<double> volume, std::optional<brep_core::Box> box)
      : solid_(std::move(solid)), volume_(volume), box_(box) {}

  TopoDS_Shape make() const override {
    auto shape = brep_core::export_solid(solid_);
    return shape ? brep_core::occt_shape(*shape) : TopoDS_Shape();
  }
  std::vector<std::vector<bool>> face_flags() const override {
    std::vector<std::vector<bool>> out;
    for (const brep_core::KShell& shell : solid_.shells) {
      auto& flags = out.emplace_back();
      for (const brep_core::KFace& f : shell) flags.push_back(f.flag);
    }
    return out;
  }
  std::optional<std::array<double, 6>> box() const override {
    if (!box_) return std::nullopt;
    return std::array<double, 6>{box_->lo.x, box_->lo.y, box_->lo.z, box_->hi.x, box_->hi.y, box_->hi.z};
  }
  bool closed() const override { return !solid_.shells.empty(); }
  std::optional<double> volume() const override { return volume_; }

  const brep_core::KSolid& solid() const { return solid_; }

 private:
  brep_core::KSolid solid_;
  std::optional<double> volume_;
  std::optional<brep_core::Box> box_;
};

// What the boolean that takes a carried body next finds kept with it: the
// body's shell as the chain carries it.
struct Carry {
  std::shared_ptr<brep_core::CarriedShell> shell;
  const EngineBody* body = nullptr;
};

// The first solid as the engine's: a carried body as it was made, with its
// carried shell where one is kept with it; any other solid imported.
struct EngineFirst {
  std::shared_ptr<const EngineBody> carried_body;
  std::optional<brep_core::KSolid> imported;
  std::shared_ptr<brep_core::CarriedShell> shell;
  const brep_core::KSolid& solid() const { return carried_body ? carried_body->solid() : *imported; }
};

brep_core::Result<EngineFirst> engine_first(const brep::Solid& solid) {
  EngineFirst out;
  out.carried_body = std::dynamic_pointer_cast<const EngineBody>(brep::deferred_maker(solid));
  if (out.carried_body) {
    if (auto kept = std::static_pointer_cast<Carry>(brep::take_engine_ahead(solid)))
      if (kept->body == out.carried_body.get()) out.shell = std::move(kept->shell);
    return out;
  }
  auto imported = brep_core::import_solid(brep_core::wrap_shape(brep::platform_shape(solid)), true);
  if (!imported) return std::unexpected(std::move(imported.error()));
  out.imported = std::move(*imported);
  return out;
}

// As the engine's boolean on the two shapes: both in through its
// import (a body carried from the boolean before as it is), `boolean` on
// them, the result out. With `carry`, a result of one shell is kept in the
// engine's form with its shell carried on for the boolean that takes it
// next (`CarryAhead`); without, its shape is made now.
template <class Boolean>
brep::Result<brep::Solid> through_engine(const brep::Solid& first, const brep::Solid& second, bool carry,
                                         Boolean&& boolean) {
  auto a = engine_first(first);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = brep_core::import_solid(brep_core::wrap_shape(brep::platform_shape(second)), true);
  if (!b) return std::unexpected(std::move(b.error()));
  const brep_core::KSolid& operand = a->solid();
  // The first link of a chain starts carrying its shell.
  if (carry && !a->shell && operand.shells.size() == 1) {
    auto started = std::make_shared<brep_core::CarriedShell>(operand.shells.front(), boolean::kMeshSettings);
    if (started->holds(operand.shells.front())) a->shell = std::move(started);
  }
  auto r = boolean(operand, *b, a->shell.get());
  if (!r) return std::unexpected(std::move(r.error()));
  if (carry && a->shell && r->shells.size() == 1 && a->shell->update(r->shells.front())) {
    auto body = std::make_shared<const EngineBody>(std::move(*r), a->shell->volume(), a->shell->box());
    brep::Solid solid = brep::deferred_solid(body);
    brep::keep_engine_ahead(solid, std::make_shared<Carry>(Carry{std::move(a->shell), body.get()}));
    return solid;
  }
  auto shape = brep_core::export_solid(*r);
  if (!shape) return std::unexpected(std::move(shape.error()));
  return brep::solid_of_platform(brep_core::occt_shape(*shape));
}

}  // namespace

brep::Result<brep::Solid> engine_boolean(BooleanOp op, const brep::Solid& first, const brep::Solid& second) {
  return through_engine(first, second, CarryAhead::on(),
                        [&](const auto& a, const auto& b, const brep_core::CarriedShell* carried) {
                          return boolean::apply_solid_boolean(op, a, b, carried);
                        });
}

brep::Result<brep::Solid> engine_boolean_apart(BooleanOp op, const brep::Solid& first,
                                               const brep::Solid& second) {
  return through_engine(first, second, false,
                        [&](const auto& a, const auto& b, const brep_core::CarriedShell* carried) {
                          return boolean::apply_solid_boolean_apart(op, a, b, carried);
                        });
}

}  // namespace corvantile::lib
