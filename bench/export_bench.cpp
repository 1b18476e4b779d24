// Project export of a plate with a 10 × 10 pattern of rounded bosses (a
// pattern of a pattern of a filleted cylinder, united with the plate) to
// STEP and to 3MF, each run evaluating the project afresh; beside
// OpenCASCADE building the same solid through its own modelling API and
// writing it as STEP, or meshing it and writing STL (it has no 3MF writer).
#include <benchmark/benchmark.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <GeomAbs_CurveType.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Writer.hxx>
#include <StlAPI_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "doc/command_apply.h"
#include "doc/export.h"
#include "edge_pick.h"
#include "eval_fixtures.h"

namespace {

using namespace corvantile;

// Times the export of one solid by two routes that share the dimensions below. The engine's route
// describes the solid as a tree of feature nodes and hands it to export_project through
// run_export, with either an empty cache per iteration or one filled beforehand. The OpenCASCADE
// route builds the shape directly in occt_bosses and writes it to a temporary file. A change to a
// dimension reaches both routes, but a change to the shape's structure has to be made in both
// builders.
constexpr int kRows = 10;
constexpr double kPitch = 20;  // mm between bosses
constexpr double kPlate = kRows * kPitch;
constexpr double kThickness = 5;
constexpr double kBossRadius = 4;
constexpr double kBossHeight = 6;
constexpr double kRound = 1;  // fillet radius of a boss's top edge
// The first boss centre, -100 + 10 = -90. The tenth falls at -90 + 9 × 20 = 90, so the grid is
// centred and its outer centres lie 10 mm inside the plate's edge.
constexpr double kFirst = -kPlate / 2 + kPitch / 2;

doc::Node feature(std::uint64_t id, std::string name, doc::Feature f, std::optional<std::uint64_t> parent) {
  return eval::testing::feature_node(id, std::move(f), parent, std::move(name));
}

doc::ProjectModel bosses_project() {
  doc::ProjectModel p = command::new_project("Bosses");
  // The last argument is the parent's id, which makes the list a tree: the union (1) holds the
  // plate (2) and the rows (3), and below the rows the columns (4), fillet (5) and cylinder (6)
  // nest one inside the next.
  p.nodes.push_back(
      feature(1, "Plate with bosses", doc::feature::Boolean{doc::BooleanOp::Union}, std::nullopt));
  p.nodes.push_back(
      feature(2, "Plate", doc::feature::Primitive{doc::prim::Box{{kPlate, kPlate, kThickness}}}, 1));
  doc::feature::Pattern rows;
  rows.pattern = doc::pattern::Linear{{0, 1, 0}, kRows, kPitch};
  p.nodes.push_back(feature(3, "Rows", rows, 1));
  doc::feature::Pattern columns;
  columns.pattern = doc::pattern::Linear{{1, 0, 0}, kRows, kPitch};
  p.nodes.push_back(feature(4, "Columns", columns, 3));
  p.nodes.push_back(feature(5, "Rounded boss", doc::feature::Fillet{{}, kRound}, 4));
  p.nodes.push_back(
      feature(6, "Boss", doc::feature::Primitive{doc::prim::Cylinder{kBossRadius, kBossHeight}}, 5));
  // back() is the cylinder just added, so this has to stay ahead of any further push. The point
  // used below to find the edge, (-86, -90, 11), lies on the top circle only in this moved
  // position.
  p.nodes.back().transform.translate = {kFirst, kFirst, kThickness};
  p.next_id = 7;
  // The boss's top circle, as a fillet stores its reference.
  const auto edge =
      eval::testing::edge_ref_near(p, p.nodes[5], {kFirst + kBossRadius, kFirst, kThickness + kBossHeight});
  if (!edge) std::abort();
  // The fillet was added without edges, as its reference is looked up on a cylinder already in the
  // project. nodes[4] is the fillet and nodes[5] the cylinder, so a node inserted before them
  // shifts both indices.
  std::get<doc::feature::Fillet>(std::get<doc::kind::Feature>(p.nodes[4].kind).feature).edges = {*edge};
  return p;
}

// One export per iteration: with `warm`, the features come from a cache
// filled before the timing (the writing alone); else each iteration
// evaluates the project afresh.
// The 100 rounded bosses alone, without the plate: the pattern's copies
// stay exact solids side by side.
doc::ProjectModel bosses_only() {
  doc::ProjectModel p = bosses_project();
  // Drops the union and the plate, the first two nodes, which brings the rows to the front. Their
  // parent, id 1, is then gone, so the link is cleared to make them the root.
  p.nodes.erase(p.nodes.begin(), p.nodes.begin() + 2);
  p.nodes.front().parent.reset();
  return p;
}

void run_export(benchmark::State& state, doc::ExportFormat format, bool warm, bool plate = true) {
  doc::ProjectModel p = plate ? bosses_project() : bosses_only();
  p.export_settings.format = format;
  std::size_t bytes = 0;
  std::uint64_t faces = 0;
  cache::DocCache warm_cache;
  // The short circuit keeps this untimed export to warm runs; it fills the cache that the timed
  // exports then read.
  if (warm && !exporting::export_project(p, warm_cache)) state.SkipWithError("the warm-up failed");
  for (auto _ : state) {
    cache::DocCache fresh;
    auto out = exporting::export_project(p, warm ? warm_cache : fresh);
    if (!out) {
      state.SkipWithError(doc::display_doc_error(out.error()).c_str());
      return;
    }
    bytes = out->files.at(0).data.size();
    // Setting this variable prints the export's notes in each iteration, inside the timed loop, so
    // leave it unset when the timings matter.
    if (std::getenv("EXPORT_BENCH_NOTES") != nullptr)
      for (const auto& n : out->report.notes) std::fprintf(stderr, "note: %s\n", n.message.c_str());
    faces = out->report.output_entities;
    benchmark::DoNotOptimize(out);
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["faces_or_triangles"] = static_cast<double>(faces);
}

void BM_ExportStep(benchmark::State& state) {
  run_export(state, doc::ExportFormat::Step, false);
}
// Iterations(3) fixes the count in place of the library's own choice by running time.
BENCHMARK(BM_ExportStep)->Name("export/bosses-10x10/step")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Export3mf(benchmark::State& state) {
  run_export(state, doc::ExportFormat::ThreeMf, false);
}
BENCHMARK(BM_Export3mf)->Name("export/bosses-10x10/3mf")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportStepWarm(benchmark::State& state) {
  run_export(state, doc::ExportFormat::Step, true);
}
BENCHMARK(BM_ExportStepWarm)
    ->Name("export/bosses-10x10/step-evaluated")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Export3mfWarm(benchmark::State& state) {
  run_export(state, doc::ExportFormat::ThreeMf, true);
}
BENCHMARK(BM_Export3mfWarm)
    ->Name("export/bosses-10x10/3mf-evaluated")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ExportStepBossesOnly(benchmark::State& state) {
  run_export(state, doc::ExportFormat::Step, false, false);
}
BENCHMARK(BM_ExportStepBossesOnly)
    ->Name("export/bosses-10x10-no-plate/step")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same solid by OpenCASCADE's own API: one boss rounded, copied to
// every place and fused with the plate in one operation.
TopoDS_Shape occt_bosses() {
  const TopoDS_Shape plate =
      BRepPrimAPI_MakeBox(gp_Pnt(-kPlate / 2, -kPlate / 2, 0), kPlate, kPlate, kThickness).Shape();
  const TopoDS_Shape cylinder =
      BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(kFirst, kFirst, kThickness), gp_Dir(0, 0, 1)), kBossRadius,
                               kBossHeight)
          .Shape();
  BRepFilletAPI_MakeFillet fillet(cylinder);
  for (TopExp_Explorer e(cylinder, TopAbs_EDGE); e.More(); e.Next()) {
    const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
    BRepAdaptor_Curve c(edge);
    // The cylinder has two circles, at heights 5 and 11, and a straight seam; testing both the
    // curve type and the height leaves the top circle alone to be rounded.
    if (c.GetType() == GeomAbs_Circle &&
        std::abs(c.Value(c.FirstParameter()).Z() - (kThickness + kBossHeight)) < 1e-9)
      fillet.Add(kRound, edge);
  }
  // Shape() runs the fillet's build if it hasn't run yet, so no separate Build() is needed here.
  const TopoDS_Shape boss = fillet.Shape();
  TopTools_ListOfShape arguments;
  TopTools_ListOfShape tools;
  arguments.Append(plate);
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kRows; ++j) {
      gp_Trsf t;
      // Offsets count from the first boss, so i = j = 9 moves it by (180, 180), from (-90, -90) to
      // (90, 90).
      t.SetTranslation(gp_Vec(i * kPitch, j * kPitch, 0));
      tools.Append(BRepBuilderAPI_Transform(boss, t, true).Shape());
    }
  BRepAlgoAPI_Fuse fuse;
  fuse.SetArguments(arguments);
  fuse.SetTools(tools);
  fuse.Build();
  return fuse.Shape();
}

std::filesystem::path temp_file(const char* name) {
  return std::filesystem::temp_directory_path() / name;
}

// Modelling is part of the timed loop, as in the exports without a warm-up, but the result goes to
// a file on disk, where export_project hands its bytes back in memory.
void BM_OcctStep(benchmark::State& state) {
  const auto path = temp_file("corvantile-export-bench.step");
  Interface_Static::SetCVal("write.step.unit", "MM");
  for (auto _ : state) {
    const TopoDS_Shape shape = occt_bosses();
    STEPControl_Writer writer;
    if (writer.Transfer(shape, STEPControl_AsIs) != IFSelect_RetDone ||
        writer.Write(path.c_str()) != IFSelect_RetDone)
      state.SkipWithError("OpenCASCADE couldn't write the STEP file");
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  std::filesystem::remove(path);
}
BENCHMARK(BM_OcctStep)->Name("occt/bosses-10x10/step")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OcctStl(benchmark::State& state) {
  const auto path = temp_file("corvantile-export-bench.stl");
  for (auto _ : state) {
    const TopoDS_Shape shape = occt_bosses();
    // The constructor does the meshing and stores the triangles in the shape, where the STL writer
    // finds them, so this object matters though nothing reads it. The limits are 0.05 mm of
    // absolute deviation and 0.3 radians.
    BRepMesh_IncrementalMesh mesh(shape, 0.05, false, 0.3, false);
    StlAPI_Writer writer;
    if (!writer.Write(shape, path.c_str())) state.SkipWithError("OpenCASCADE couldn't write the STL file");
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  std::filesystem::remove(path);
}
BENCHMARK(BM_OcctStl)->Name("occt/bosses-10x10/mesh-stl")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
