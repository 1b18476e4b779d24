// Exact booleans of the engine beside OpenCASCADE's on the same operands, and
// a seeded random run of box and cylinder pairs with its outcome counts.
#include <benchmark/benchmark.h>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRep_Builder.hxx>
#include <Geom_Circle.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

#include "core/util/pool.h"
#include "engines/boolean/transversal/shell_pair/face_side.h"
#include "engines/brep_core/occt_shape.h"
#include "fixtures.h"

namespace {

using corvantile::boolean::BooleanOp;
namespace bt = corvantile::boolean_test;

TopoDS_Shape occt_boolean(BooleanOp op, const TopoDS_Shape& a, const TopoDS_Shape& b) {
  switch (op) {
    case BooleanOp::Union:
      return BRepAlgoAPI_Fuse(a, b).Shape();
    case BooleanOp::Subtract:
      return BRepAlgoAPI_Cut(a, b).Shape();
    case BooleanOp::Intersect:
      break;
  }
  return BRepAlgoAPI_Common(a, b).Shape();
}

struct Operands {
  BooleanOp op;
  TopoDS_Shape a;
  TopoDS_Shape b;
};

Operands box_minus_cylinder() {
  return {BooleanOp::Subtract, bt::box(0, 0, 0, 20, 20, 10), bt::cylinder(10, 10, -5, 4, 20)};
}
Operands sphere_union_cylinder() {
  return {BooleanOp::Union, bt::sphere(0, 0, 5, 6), bt::cylinder(2, 1, -10, 2.5, 30)};
}
Operands crossing_cylinders() {
  return {BooleanOp::Union, bt::cylinder(0.3, 0.2, -2, 4, 14),
          bt::placed(bt::cylinder(0, 0, -12, 3, 24), 1, 0, 0, 90, 0.5, 0, 5)};
}

// A sphere and a cone on the end of a cylinder of their radius: the
// meeting runs along the cylinder's rim, put in from the closed form.
Operands capsule_end() {
  return {BooleanOp::Union, bt::cylinder(0, 0, 0, 8, 20),
          bt::placed(bt::revolved_sphere(8), 0, 0, 1, 0, 0, 0, 20)};
}
Operands pin() {
  return {BooleanOp::Union, bt::cylinder(0, 0, 0, 5, 20),
          bt::placed(bt::revolved_cone(5, 10), 0, 0, 1, 0, 0, 0, 20)};
}
// Cylinders r 10 and r 6 in a tee: a meeting that is no conic, made with
// its curves on both faces to 2e-8.
Operands tee() {
  return {BooleanOp::Union, bt::cylinder(0, 0, -20, 10, 40),
          bt::placed(bt::cylinder(0, 0, 0, 6, 20), 0, 1, 0, 90, 0, 0, 0)};
}

std::vector<TopoDS_Shape> hundred_pins() {
  std::vector<TopoDS_Shape> pins;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) pins.push_back(bt::cylinder(5 + 10 * i, 5 + 10 * j, -5, 2, 20));
  return pins;
}

TopoDS_Shape compound(const std::vector<TopoDS_Shape>& parts) {
  BRep_Builder b;
  TopoDS_Compound c;
  b.MakeCompound(c);
  for (const auto& p : parts) b.Add(c, p);
  return c;
}

template <Operands (*Make)()>
void BM_Engine(benchmark::State& state) {
  const Operands o = Make();
  const auto a = corvantile::brep_core::wrap_shape(o.a);
  const auto b = corvantile::brep_core::wrap_shape(o.b);
  bool exact = true;
  for (auto _ : state) {
    auto r = corvantile::boolean::apply_solid_boolean(o.op, a, b);
    exact = r.has_value();
    benchmark::DoNotOptimize(r);
  }
  state.counters["exact"] = exact ? 1 : 0;
}

template <Operands (*Make)()>
void BM_Occt(benchmark::State& state) {
  const Operands o = Make();
  for (auto _ : state) benchmark::DoNotOptimize(occt_boolean(o.op, o.a, o.b));
}

BENCHMARK(BM_Engine<box_minus_cylinder>)->Name("engine/box-cylinder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Occt<box_minus_cylinder>)->Name("occt/box-cylinder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<sphere_union_cylinder>)->Name("engine/sphere+cylinder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Occt<sphere_union_cylinder>)->Name("occt/sphere+cylinder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<crossing_cylinders>)->Name("engine/cylinder+cylinder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Occt<crossing_cylinders>)->Name("occt/cylinder+cylinder")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<capsule_end>)->Name("engine/capsule-end")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Occt<capsule_end>)->Name("occt/capsule-end")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<pin>)->Name("engine/pin")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Occt<pin>)->Name("occt/pin")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<tee>)->Name("engine/tee-10-6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Occt<tee>)->Name("occt/tee-10-6")->Unit(benchmark::kMillisecond);

// The sample point of a face that came out of a division: a 200 × 200
// plate's face with an 8 × 8 grid of round holes, each a polygon of 48
// sides, as the division hands its loops over.
void BM_FaceSampleAmongHoles(benchmark::State& state) {
  std::vector<corvantile::boolean::ParamPolygon> loops{{{0, 0}, {200, 0}, {200, 200}, {0, 200}}};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      corvantile::boolean::ParamPolygon hole;
      for (int k = 0; k < 48; ++k) {
        const double a = -2 * M_PI * k / 48;
        hole.push_back({12.5 + 25 * i + 4 * std::cos(a), 12.5 + 25 * j + 4 * std::sin(a)});
      }
      loops.push_back(std::move(hole));
    }
  for (auto _ : state) benchmark::DoNotOptimize(corvantile::boolean::interior_parameter(loops, 1.0, 1.0));
}
BENCHMARK(BM_FaceSampleAmongHoles)->Name("engine/face-sample-64-holes")->Unit(benchmark::kMicrosecond);

// A 100 × 100 × 10 plate with 100 holes: one subtraction per hole in turn.
void BM_EngineHolesOneByOne(benchmark::State& state) {
  const auto pins = hundred_pins();
  int exact = 0;
  for (auto _ : state) {
    exact = 0;
    auto part = corvantile::brep_core::wrap_shape(bt::box(0, 0, 0, 100, 100, 10));
    for (const auto& p : pins) {
      auto r = corvantile::boolean::apply_solid_boolean(BooleanOp::Subtract, part,
                                                        corvantile::brep_core::wrap_shape(p));
      if (!r) break;
      part = *r;
      ++exact;
    }
  }
  state.counters["exact holes"] = exact;
}
void BM_OcctHolesOneByOne(benchmark::State& state) {
  const auto pins = hundred_pins();
  for (auto _ : state) {
    TopoDS_Shape part = bt::box(0, 0, 0, 100, 100, 10);
    for (const auto& p : pins) part = BRepAlgoAPI_Cut(part, p).Shape();
    benchmark::DoNotOptimize(part);
  }
}
// All hundred at once: the second solid has one shell per pin.
void BM_EngineHolesCombined(benchmark::State& state) {
  const auto a = corvantile::brep_core::wrap_shape(bt::box(0, 0, 0, 100, 100, 10));
  const auto b = corvantile::brep_core::wrap_shape(compound(hundred_pins()));
  bool exact = true;
  for (auto _ : state) {
    auto r = corvantile::boolean::apply_solid_boolean(BooleanOp::Subtract, a, b);
    exact = r.has_value();
    benchmark::DoNotOptimize(r);
  }
  state.counters["exact"] = exact ? 1 : 0;
}
// The same hundred pins, which lie apart, met in one pass as one shell.
void BM_EngineHolesApart(benchmark::State& state) {
  const auto a = corvantile::brep_core::wrap_shape(bt::box(0, 0, 0, 100, 100, 10));
  const auto b = corvantile::brep_core::wrap_shape(compound(hundred_pins()));
  bool exact = true;
  for (auto _ : state) {
    auto r = corvantile::boolean::apply_solid_boolean_apart(BooleanOp::Subtract, a, b);
    exact = r.has_value();
    benchmark::DoNotOptimize(r);
  }
  state.counters["exact"] = exact ? 1 : 0;
}
void BM_OcctHolesCombined(benchmark::State& state) {
  const TopoDS_Shape a = bt::box(0, 0, 0, 100, 100, 10);
  const TopoDS_Shape b = compound(hundred_pins());
  for (auto _ : state) benchmark::DoNotOptimize(BRepAlgoAPI_Cut(a, b).Shape());
}
// The running plate as each step of a one-by-one subtraction reads it in:
// the engine's result with 100 holes, each hole in halves already, imported
// with closed faces split.
void BM_ImportHoledPlate(benchmark::State& state) {
  const auto plate = corvantile::boolean::apply_solid_boolean_apart(
      BooleanOp::Subtract, corvantile::brep_core::wrap_shape(bt::box(0, 0, 0, 100, 100, 10)),
      corvantile::brep_core::wrap_shape(compound(hundred_pins())));
  if (!plate) {
    state.SkipWithError("the holed plate failed");
    return;
  }
  std::size_t faces = 0;
  for (auto _ : state) {
    auto in = corvantile::brep_core::import_solid(*plate, true);
    faces = in ? in->shells.front().size() : 0;
    benchmark::DoNotOptimize(in);
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_ImportHoledPlate)->Name("engine/import-plate-100-holes")->Unit(benchmark::kMillisecond);

// What each step of a one-by-one subtraction does with the running plate
// before it intersects anything: the plate (the first `range(0)` of the
// hundred holes made already) built for the mesher with its faces' boxes,
// then the faces near the next pin meshed, which are the plate's top and
// bottom with every hole so far. The pin at (10, 10) lies between holes.
void BM_MeshPlateNearAPin(benchmark::State& state) {
  auto pins = hundred_pins();
  pins.resize(static_cast<std::size_t>(state.range(0)));
  const auto plate = corvantile::boolean::apply_solid_boolean_apart(
      BooleanOp::Subtract, corvantile::brep_core::wrap_shape(bt::box(0, 0, 0, 100, 100, 10)),
      corvantile::brep_core::wrap_shape(compound(pins)));
  if (!plate) {
    state.SkipWithError("the holed plate failed");
    return;
  }
  const auto in = corvantile::brep_core::import_solid(*plate, true);
  if (!in || in->shells.size() != 1) {
    state.SkipWithError("the holed plate's import failed");
    return;
  }
  const corvantile::brep_core::KShell& shell = in->shells.front();
  const corvantile::brep_core::MeshSettings settings{0.05, 0.7853981633974483};
  std::size_t meshed = 0;
  for (auto _ : state) {
    corvantile::brep_core::ShellTessellator built(shell);
    std::vector<bool> chosen(shell.size(), false);
    for (std::size_t f = 0; f < shell.size(); ++f) {
      const auto& box = built.face_boxes()[f];
      chosen[f] = !box || (box->lo.x <= 10 && box->hi.x >= 10 && box->lo.y <= 10 && box->hi.y >= 10);
    }
    auto tess = built.tessellate(settings, chosen);
    meshed = static_cast<std::size_t>(std::count(chosen.begin(), chosen.end(), true));
    benchmark::DoNotOptimize(tess);
  }
  state.counters["faces"] = static_cast<double>(shell.size());
  state.counters["meshed"] = static_cast<double>(meshed);
}
BENCHMARK(BM_MeshPlateNearAPin)
    ->Name("engine/mesh-plate-near-a-pin")
    ->Arg(25)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
// An 8 x 8 grid of pins as the modelling kernel makes a cylinder's through
// holes: a disk bounded by four quarter arcs swept into a prism (six faces,
// no seam), made once for each row of eight and copied along it, as the
// primitive inputs of a boolean are made in runs of eight.
TopoDS_Shape kernel_pins() {
  const Handle(Geom_Circle) circle =
      new Geom_Circle(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)), 4);
  std::vector<TopoDS_Shape> pins;
  for (int i = 0; i < 8; ++i) {
    BRepBuilderAPI_MakeWire wire;
    const TopoDS_Vertex first = BRepBuilderAPI_MakeVertex(circle->Value(0)).Vertex();
    TopoDS_Vertex previous = first;
    for (int k = 1; k <= 4; ++k) {
      const TopoDS_Vertex next =
          k == 4 ? first : BRepBuilderAPI_MakeVertex(circle->Value(k * M_PI / 2)).Vertex();
      wire.Add(BRepBuilderAPI_MakeEdge(circle, previous, next, (k - 1) * M_PI / 2, k * M_PI / 2).Edge());
      previous = next;
    }
    const TopoDS_Shape pin =
        BRepPrimAPI_MakePrism(BRepBuilderAPI_MakeFace(wire.Wire(), Standard_True).Face(), gp_Vec(0, 0, 20))
            .Shape();
    for (int j = 0; j < 8; ++j) {
      gp_Trsf t;
      t.SetTranslation(gp_Vec(-87.5 + 25 * i, -87.5 + 25 * j, -5));
      pins.push_back(BRepBuilderAPI_Transform(pin, t, Standard_True).Shape());
    }
  }
  return compound(pins);
}

// The tools of a 64-hole plate's subtraction, as the engine reads them in:
// their faces and edges read side by side on the pool ahead of the import.
// The argument is the pool's thread limit, 0 for none.
void BM_ImportPins(benchmark::State& state) {
  const auto pins = corvantile::brep_core::wrap_shape(kernel_pins());
  std::optional<corvantile::pool::ThreadLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  std::size_t shells = 0;
  for (auto _ : state) {
    auto in = corvantile::brep_core::import_solid(pins, true);
    shells = in ? in->shells.size() : 0;
    benchmark::DoNotOptimize(in);
  }
  state.counters["shells"] = static_cast<double>(shells);
}
BENCHMARK(BM_ImportPins)->Name("engine/import-64-pins")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EngineHolesApart)
    ->Name("engine/plate-100-holes-apart")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_EngineHolesOneByOne)
    ->Name("engine/plate-100-holes-one-by-one")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OcctHolesOneByOne)
    ->Name("occt/plate-100-holes-one-by-one")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_EngineHolesCombined)
    ->Name("engine/plate-100-holes-combined")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OcctHolesCombined)
    ->Name("occt/plate-100-holes-combined")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Seeded random pairs: exact with the oracle's volume (within the kernel's
// band), error, or wrong.
void BM_RandomRun(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  int exact = 0;
  int errors = 0;
  int wrong = 0;
  for (auto _ : state) {
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> size(2.0, 10.0);
    std::uniform_real_distribution<double> pos(-4.0, 4.0);
    std::uniform_real_distribution<double> tilt(-8.0, 8.0);
    auto body = [&](bool round) {
      const TopoDS_Shape s =
          round ? bt::cylinder(0, 0, -size(rng) / 2, size(rng) / 3, size(rng))
                : bt::box(-size(rng) / 2, -size(rng) / 2, -size(rng) / 2, size(rng), size(rng), size(rng));
      return bt::placed(s, 0.3, 0.5, 1.0, tilt(rng), pos(rng), pos(rng), pos(rng));
    };
    exact = errors = wrong = 0;
    for (int i = 0; i < pairs; ++i) {
      const TopoDS_Shape a = body(i % 3 == 2);
      const TopoDS_Shape b = body(i % 2 == 1);
      const auto o = bt::run(static_cast<BooleanOp>(i % 3), a, b);
      if (!o.exact)
        ++errors;
      else if (std::abs(o.volume - o.oracle) <= 0.02 * o.oracle + 0.05)
        ++exact;
      else {
        ++wrong;
        std::printf("wrong: pair %d op %d volume %.6g oracle %.6g valid %d\n", i, i % 3, o.volume, o.oracle,
                    o.valid);
      }
    }
  }
  state.counters["exact"] = exact;
  state.counters["error"] = errors;
  state.counters["wrong"] = wrong;
  std::printf("random run: %d pairs: %d exact, %d errors, %d wrong\n", pairs, exact, errors, wrong);
}
BENCHMARK(BM_RandomRun)->Arg(2000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
