#include "core/occt/occt_step_plugin.h"

#include <BRepBuilderAPI_Sewing.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Interface_Check.hxx>
#include <Interface_EntityIterator.hxx>
#include <Interface_Graph.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <ShapeFix_Shape.hxx>
#include <Standard_Failure.hxx>
#include <StepData_StepModel.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <StepShape_BrepWithVoids.hxx>
#include <StepShape_ConnectedFaceSet.hxx>
#include <StepShape_Face.hxx>
#include <StepShape_HArray1OfFace.hxx>
#include <StepShape_OrientedClosedShell.hxx>
#include <StepShape_OrientedFace.hxx>
#include <StepShape_OrientedOpenShell.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TransferBRep.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gp_Trsf.hxx>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <spanstream>
#include <string>
#include <utility>

#include "core/occt/occt_mesh.h"

namespace corvantile::occt_step {

namespace {

// The library's transfer settings (units, healing parameters) are process
// wide: one file is open at a time.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

// The library prints its messages on standard output, which may carry the
// program's own output; every printer goes once, before the first parse.
void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_Printer));
    } catch (...) {
    }
  });
}

// Runs f, turning any exception the library throws into `fallback`.
template <typename F, typename R = std::invoke_result_t<F>>
R guarded(F&& f, R fallback) {
  try {
    return f();
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  } catch (...) {
  }
  return fallback;
}

double at_least_micro(double t) {
  return t >= 1e-6 ? t : 1e-6;  // NaN becomes the floor too
}

// One line on standard error per record the parser could not take, and per
// syntax fault it reported for the file as a whole.
void list_bad_records(const Handle(StepData_StepModel) & model) {
  const auto line = [](const std::string& text) {
    std::string out = "STEP: " + text + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
  };
  const Handle(Interface_Check)& global = model->GlobalCheck(true);
  if (!global.IsNull()) {
    for (Standard_Integer i = 1; i <= global->NbFails(); ++i) line(global->CFail(i));
  }
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    if (!model->IsErrorEntity(i)) continue;
    std::string text = "record #" + std::to_string(model->IdentLabel(model->Value(i))) + " skipped";
    const Handle(Interface_Check)& check = model->Check(i, true);
    if (!check.IsNull() && check->NbFails() > 0) text += std::string(": ") + check->CFail(1);
    line(text);
  }
}

Placement placement_of(const TopoDS_Shape& shape) {
  Placement p;
  const gp_Trsf& t = shape.Location().Transformation();
  if (!shape.Location().IsIdentity()) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) p.m.m[static_cast<std::size_t>(r * 4 + c)] = t.Value(r + 1, c + 1);
    }
  }
  p.reversed = (shape.Orientation() == TopAbs_REVERSED) != t.IsNegative();
  return p;
}

// Appends the triangulations of the shape's faces, each face's nodes in the
// shape's coordinates and its triangles turned with the face. Faces without
// a triangulation add nothing.
void append_faces(const TopoDS_Shape& shape, PolygonMesh& out) {
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
    const TopoDS_Face& face = TopoDS::Face(ex.Current());
    TopLoc_Location loc;
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
    if (tri.IsNull() || tri->NbTriangles() <= 0 || tri->NbNodes() <= 0) continue;
    const std::size_t base = out.positions.size();
    const auto nodes = static_cast<std::size_t>(tri->NbNodes());
    if (base + nodes > std::numeric_limits<std::uint32_t>::max()) return;
    const bool moved = !loc.IsIdentity();
    const gp_Trsf& trsf = loc.Transformation();
    out.positions.reserve(base + nodes);
    for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i) {
      gp_Pnt p = tri->Node(i);
      if (moved) p.Transform(trsf);
      out.positions.push_back({p.X(), p.Y(), p.Z()});
    }
    const bool flip = (face.Orientation() == TopAbs_REVERSED) != (moved && trsf.IsNegative());
    out.triangles.reserve(out.triangles.size() + static_cast<std::size_t>(tri->NbTriangles()));
    for (Standard_Integer i = 1; i <= tri->NbTriangles(); ++i) {
      Standard_Integer a = 0, b = 0, c = 0;
      tri->Triangle(i).Get(a, b, c);
      if (a < 1 || b < 1 || c < 1 || a > tri->NbNodes() || b > tri->NbNodes() || c > tri->NbNodes()) continue;
      if (flip) std::swap(b, c);
      out.triangles.push_back({static_cast<std::uint32_t>(base + static_cast<std::size_t>(a - 1)),
                               static_cast<std::uint32_t>(base + static_cast<std::size_t>(b - 1)),
                               static_cast<std::uint32_t>(base + static_cast<std::size_t>(c - 1))});
    }
  }
}

// Faces below which starting the worker threads costs more than meshing the
// faces one after another; the meshes are the same either way.
constexpr int kParallelFaces = 16;

bool mesh_shape(const TopoDS_Shape& shape, double tolerance) {
  int faces = 0;
  for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More() && faces < kParallelFaces; ex.Next()) ++faces;
  IMeshTools_Parameters params;
  params.Deflection = tolerance;
  params.Angle = 0.5;
  params.Relative = Standard_False;
  params.InParallel = faces >= kParallelFaces;
  return occt_mesh::mesh_shape(shape, params);
}

}  // namespace

// One open file.
struct Reader {
  std::unique_lock<std::mutex> lock;
  ReadSettings settings;
  STEPControl_Reader reader;
  Handle(StepData_StepModel) model;
  std::vector<ShellEntry> shells;
  // Per shell (same index): its record and its shape in the transfer's
  // result, unplaced and forward (null when the transfer did not reach it).
  std::vector<Handle(StepShape_ConnectedFaceSet)> records;
  std::vector<TopoDS_Shape> bases;
  TopoDS_Shape result;
  bool assembly = false;
  bool meshed = false;
  // The second reader's own session over the same table.
  std::optional<STEPControl_Reader> second;
  // Per entity (index − 1): it is a record the parser could not take, or
  // refers to one, directly or not. The library's translators follow such
  // references into the void, so nothing that depends on one is
  // translated. Empty when the table holds no such record.
  std::vector<bool> broken;

  void find_broken();
  bool is_broken(const Handle(Standard_Transient) & e) const;
  void find_shells();
  void transfer();
  std::optional<PolygonMesh> first(std::size_t index);
  std::optional<PolygonMesh> resew(std::size_t index);
};

void Reader::find_broken() {
  const Standard_Integer n = model->NbEntities();
  bool any = false;
  for (Standard_Integer i = 1; i <= n && !any; ++i) any = model->IsErrorEntity(i);
  if (!any) return;
  const Interface_Graph& graph = reader.WS()->Graph();
  // 0 not seen, 1 on the path, 2 sound, 3 broken; depth first without
  // recursion, a record taken when all it refers to is done.
  std::vector<std::uint8_t> state(static_cast<std::size_t>(n) + 1, 0);
  std::vector<std::pair<Standard_Integer, Interface_EntityIterator>> stack;
  for (Standard_Integer root = 1; root <= n; ++root) {
    if (state[static_cast<std::size_t>(root)] != 0) continue;
    state[static_cast<std::size_t>(root)] = 1;
    stack.emplace_back(root, graph.Shareds(model->Value(root)));
    stack.back().second.Start();
    while (!stack.empty()) {
      auto& [at, refs] = stack.back();
      if (refs.More()) {
        const Standard_Integer next = model->Number(refs.Value());
        refs.Next();
        if (next >= 1 && next <= n && state[static_cast<std::size_t>(next)] == 0) {
          state[static_cast<std::size_t>(next)] = 1;
          stack.emplace_back(next, graph.Shareds(model->Value(next)));
          stack.back().second.Start();
        }
        continue;
      }
      bool bad = model->IsErrorEntity(at);
      for (refs.Start(); refs.More() && !bad; refs.Next()) {
        const Standard_Integer ref = model->Number(refs.Value());
        bad = ref >= 1 && ref <= n && state[static_cast<std::size_t>(ref)] == 3;
      }
      state[static_cast<std::size_t>(at)] = bad ? 3 : 2;
      stack.pop_back();
    }
  }
  broken.assign(static_cast<std::size_t>(n), false);
  for (Standard_Integer i = 1; i <= n; ++i)
    broken[static_cast<std::size_t>(i - 1)] = state[static_cast<std::size_t>(i)] == 3;
}

bool Reader::is_broken(const Handle(Standard_Transient) & e) const {
  if (broken.empty()) return false;
  const Standard_Integer i = model->Number(e);
  return i < 1 || static_cast<std::size_t>(i) > broken.size() || broken[static_cast<std::size_t>(i - 1)];
}

void Reader::find_shells() {
  std::vector<std::pair<std::uint64_t, Handle(StepShape_ConnectedFaceSet)>> found;
  // The shell records that solids name as their voids.
  std::vector<std::uint64_t> voids;
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient)& e = model->Value(i);
    if (e->IsKind(STANDARD_TYPE(StepRepr_NextAssemblyUsageOccurrence))) assembly = true;
    if (e->IsKind(STANDARD_TYPE(StepShape_BrepWithVoids))) {
      const Handle(StepShape_BrepWithVoids) solid = Handle(StepShape_BrepWithVoids)::DownCast(e);
      for (Standard_Integer v = 1; v <= solid->NbVoids(); ++v) {
        const Handle(StepShape_OrientedClosedShell) oriented = solid->VoidsValue(v);
        if (oriented.IsNull() || oriented->ClosedShellElement().IsNull()) continue;
        const Standard_Integer label = model->IdentLabel(oriented->ClosedShellElement());
        if (label > 0) voids.push_back(static_cast<std::uint64_t>(label));
      }
    }
    if (!e->IsKind(STANDARD_TYPE(StepShape_ConnectedFaceSet))) continue;
    // An oriented shell names another shell record, which is listed itself.
    if (e->IsKind(STANDARD_TYPE(StepShape_OrientedClosedShell)) ||
        e->IsKind(STANDARD_TYPE(StepShape_OrientedOpenShell))) {
      continue;
    }
    const Standard_Integer label = model->IdentLabel(e);
    if (label <= 0) continue;
    found.emplace_back(static_cast<std::uint64_t>(label), Handle(StepShape_ConnectedFaceSet)::DownCast(e));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(voids.begin(), voids.end());
  for (auto& [number, record] : found) {
    shells.push_back({number, {}, std::binary_search(voids.begin(), voids.end(), number)});
    records.push_back(record);
  }
  bases.assign(shells.size(), TopoDS_Shape());
}

void Reader::transfer() {
  const bool done = guarded(
      [&] {
        // The product structure reaches its shapes through records that
        // refer to the product, not the other way round, so a broken record
        // anywhere may lie on its path: then only the second reader reads.
        if (!broken.empty()) return false;
        reader.TransferRoots();
        result = reader.OneShape();
        return true;
      },
      false);
  if (!done || result.IsNull()) return;
  const Handle(Transfer_TransientProcess) process = reader.WS()->TransferReader()->TransientProcess();
  if (process.IsNull()) return;
  // The shells the transfer bound to each record, by their shared part.
  std::map<const TopoDS_TShape*, std::size_t> by_shape;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TopoDS_Shape bound =
        guarded([&] { return TransferBRep::ShapeResult(process, records[i]); }, TopoDS_Shape());
    if (bound.IsNull() || bound.ShapeType() != TopAbs_SHELL) continue;
    by_shape.emplace(bound.TShape().get(), i);
  }
  // Every use of those shells in the result, placed; a use met twice (the
  // same shell at the same place) counts once.
  std::vector<std::vector<TopoDS_Shape>> seen(records.size());
  for (TopExp_Explorer ex(result, TopAbs_SHELL); ex.More(); ex.Next()) {
    const TopoDS_Shape& shell = ex.Current();
    const auto it = by_shape.find(shell.TShape().get());
    if (it == by_shape.end()) continue;
    const std::size_t i = it->second;
    const bool repeat = std::any_of(seen[i].begin(), seen[i].end(), [&](const TopoDS_Shape& s) {
      return s.Location().IsEqual(shell.Location()) && s.Orientation() == shell.Orientation();
    });
    if (repeat) continue;
    seen[i].push_back(shell);
    shells[i].places.push_back(placement_of(shell));
    if (bases[i].IsNull()) {
      bases[i] = shell.Located(TopLoc_Location()).Oriented(TopAbs_FORWARD);
    }
  }
}

std::optional<PolygonMesh> Reader::first(std::size_t index) {
  if (bases[index].IsNull()) return std::nullopt;
  if (!meshed) {
    meshed = true;
    guarded([&] { return mesh_shape(result, settings.tolerance); }, false);
  }
  return guarded(
      [&]() -> std::optional<PolygonMesh> {
        PolygonMesh mesh;
        append_faces(bases[index], mesh);
        return mesh;
      },
      std::optional<PolygonMesh>());
}

std::optional<PolygonMesh> Reader::resew(std::size_t index) {
  const Handle(StepShape_ConnectedFaceSet)& record = records[index];
  if (record.IsNull()) return std::nullopt;
  return guarded(
      [&]() -> std::optional<PolygonMesh> {
        if (!second) {
          // A session of its own over the same table: nothing of the first
          // transfer's results is reused.
          Handle(XSControl_WorkSession) session = new XSControl_WorkSession();
          session->SelectNorm("STEP");
          session->SetModel(model);
          second.emplace(session, Standard_False);
        }
        const Handle(Transfer_TransientProcess) process = second->WS()->TransferReader()->TransientProcess();
        BRepBuilderAPI_Sewing sewing(settings.sew_tolerance);
        int faces = 0;
        const Standard_Integer n = record->NbCfsFaces();
        for (Standard_Integer i = 1; i <= n; ++i) {
          Handle(StepShape_Face) face = record->CfsFacesValue(i);
          bool flip = false;
          // An oriented face is the face it names, turned when its flag is
          // false.
          for (int depth = 0;
               depth < 8 && !face.IsNull() && face->IsKind(STANDARD_TYPE(StepShape_OrientedFace)); ++depth) {
            const Handle(StepShape_OrientedFace) oriented = Handle(StepShape_OrientedFace)::DownCast(face);
            if (!oriented->Orientation()) flip = !flip;
            face = oriented->FaceElement();
          }
          if (face.IsNull() || is_broken(face)) continue;
          const bool ok = guarded([&] { return static_cast<bool>(second->TransferEntity(face)); }, false);
          if (!ok) continue;
          TopoDS_Shape shape = guarded(
              [&] { return process.IsNull() ? TopoDS_Shape() : TransferBRep::ShapeResult(process, face); },
              TopoDS_Shape());
          if (shape.IsNull()) continue;
          if (flip) shape.Reverse();
          for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            sewing.Add(ex.Current());
            ++faces;
          }
        }
        if (faces == 0) return std::nullopt;
        sewing.Perform();
        TopoDS_Shape sewn = sewing.SewedShape();
        if (sewn.IsNull()) return std::nullopt;
        ShapeFix_Shape fix(sewn);
        fix.SetPrecision(settings.sew_tolerance);
        fix.SetMaxTolerance(settings.sew_tolerance);
        fix.Perform();
        if (!fix.Shape().IsNull()) sewn = fix.Shape();
        mesh_shape(sewn, settings.tolerance);
        PolygonMesh mesh;
        append_faces(sewn, mesh);
        return mesh;
      },
      std::optional<PolygonMesh>());
}

namespace {

void* parse(std::string_view text, const ReadSettings& settings) {
  silence_library();
  auto impl = std::make_unique<Reader>();
  impl->lock = std::unique_lock<std::mutex>(file_mutex());
  impl->settings = settings;
  impl->settings.tolerance = at_least_micro(settings.tolerance);
  impl->settings.sew_tolerance = at_least_micro(settings.sew_tolerance);
  const bool parsed = guarded(
      [&] {
        std::ispanstream stream(std::span<const char>(text.data(), text.size()));
        if (impl->reader.ReadStream("step", stream) != IFSelect_RetDone) return false;
        impl->model = impl->reader.StepModel();
        if (impl->model.IsNull()) return false;
        // Geometry comes out in the unit asked for: no conversion when that
        // is the file's own.
        const double unit =
            settings.unit_mm > 0.0 && std::isfinite(settings.unit_mm) ? settings.unit_mm : 1.0;
        impl->reader.SetSystemLengthUnit(unit);
        return true;
      },
      false);
  if (!parsed) return nullptr;
  guarded(
      [&] {
        list_bad_records(impl->model);
        return true;
      },
      false);
  guarded(
      [&] {
        impl->find_broken();
        impl->find_shells();
        return true;
      },
      false);
  impl->transfer();
  return impl.release();
}

void destroy(void* file) {
  delete static_cast<Reader*>(file);
}

const std::vector<ShellEntry>& shells(const void* file) {
  return static_cast<const Reader*>(file)->shells;
}

bool has_assembly(const void* file) {
  return static_cast<const Reader*>(file)->assembly;
}

std::optional<std::size_t> index_of(const std::vector<ShellEntry>& shells, std::uint64_t number) {
  const auto it = std::lower_bound(shells.begin(), shells.end(), number,
                                   [](const ShellEntry& e, std::uint64_t n) { return e.number < n; });
  if (it == shells.end() || it->number != number) return std::nullopt;
  return static_cast<std::size_t>(it - shells.begin());
}

std::optional<PolygonMesh> mesh_first(void* file, std::uint64_t number) {
  auto* reader = static_cast<Reader*>(file);
  const auto index = index_of(reader->shells, number);
  if (!index) return std::nullopt;
  return reader->first(*index);
}

std::optional<PolygonMesh> mesh_second(void* file, std::uint64_t number) {
  auto* reader = static_cast<Reader*>(file);
  const auto index = index_of(reader->shells, number);
  if (!index) return std::nullopt;
  return reader->resew(*index);
}

constexpr PluginApi kApi{kPluginVersion, parse, destroy, shells, has_assembly, mesh_first, mesh_second};

}  // namespace

}  // namespace corvantile::occt_step

extern "C" __attribute__((visibility("default"))) const void* corvantile_occt_step_entry() {
  return &corvantile::occt_step::kApi;
}
