// The platform's STEP writer, a plug-in library of its own: an exact solid
// into the text of a STEP file. Its exchange toolkits load with it, on the
// first write or its preparation, rather than with the program.
#include "kernel/brep_step_plugin.h"

#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IFSelect_WorkSession.hxx>
#include <Interface_Check.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_StepModelType.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <Standard_Type.hxx>
#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <StepData_WriterLib.hxx>
#include <StepGeom_HArray1OfPcurveOrSurface.hxx>
#include <StepGeom_Pcurve.hxx>
#include <StepGeom_PcurveOrSurface.hxx>
#include <StepGeom_Surface.hxx>
#include <StepGeom_SurfaceCurve.hxx>
#include <StepShape_ConnectedFaceSet.hxx>
#include <StepShape_FaceSurface.hxx>
#include <StepShape_HArray1OfFace.hxx>
#include <TColStd_SequenceOfTransient.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_DataMapOfShapeInteger.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <XSControl_WorkSession.hxx>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/occt/occt_fault.h"
#include "core/util/leftovers.h"
#include "kernel/brep_written.h"

namespace corvantile::brep::step_plugin {

namespace {

void set_units() {
  // The kernel's lengths are millimetres: the writer must neither scale
  // them nor declare another unit.
  Interface_Static::SetCVal("xstep.cascade.unit", "MM");
  Interface_Static::SetCVal("write.step.unit", "MM");
}

// The writer makes each edge's entities where it first meets the edge, and
// there it bounds the parameters of the whole face it is on, over every edge
// of that face: a face of n edges met first costs n² bounds of curves (a
// plate round a grid of holes has hundreds of edges on each side). Handed
// the faces of fewer edges first, it meets most edges of a large face before
// that face and makes its entities once. The file stays the one the solid's
// own order gives: the model is put back in that order before it is printed
// (`restore_solid_order`).
struct FacesInWritingOrder {
  TopoDS_Shape shape;
  // The position in the solid's shell of each face of `shape`'s shell.
  std::vector<std::size_t> original;
};

// Whether the order the writer meets the faces in changes nothing but the
// order of the shell's faces and of each edge's two curves on its faces:
// every edge lies on at most two faces (counted with their uses) and has a
// curve in space (where it has none, the writer makes one from the first
// face it meets).
bool order_free(const std::vector<TopoDS_Shape>& faces, std::vector<std::size_t>& edge_counts) {
  TopTools_DataMapOfShapeInteger uses;
  edge_counts.reserve(faces.size());
  for (const TopoDS_Shape& face : faces) {
    std::size_t n = 0;
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next(), ++n) {
      const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
      if (Standard_Integer* u = uses.ChangeSeek(edge)) {
        if (++*u > 2) return false;
        continue;
      }
      double first = 0.0;
      double last = 0.0;
      if (!BRep_Tool::Degenerated(edge) && BRep_Tool::Curve(edge, first, last).IsNull()) return false;
      uses.Bind(edge, 1);
    }
    edge_counts.push_back(n);
  }
  return true;
}

// The solid with its one shell's faces by rising count of edges (ties in
// the shell's order), or nothing when that is the shell's order already or
// the order could change the file.
std::optional<FacesInWritingOrder> fewest_edges_first(const TopoDS_Shape& shape) {
  if (shape.ShapeType() != TopAbs_SOLID || shape.NbChildren() != 1) return std::nullopt;
  const TopoDS_Shape shell = TopoDS_Iterator(shape, Standard_False, Standard_False).Value();
  if (shell.ShapeType() != TopAbs_SHELL) return std::nullopt;
  std::vector<TopoDS_Shape> faces;
  faces.reserve(static_cast<std::size_t>(shell.NbChildren()));
  for (TopoDS_Iterator it(shell, Standard_False, Standard_False); it.More(); it.Next()) {
    if (it.Value().ShapeType() != TopAbs_FACE) return std::nullopt;
    faces.push_back(it.Value());
  }
  std::vector<std::size_t> edge_counts;
  if (!order_free(faces, edge_counts)) return std::nullopt;
  FacesInWritingOrder out;
  out.original.resize(faces.size());
  std::iota(out.original.begin(), out.original.end(), std::size_t{0});
  std::ranges::stable_sort(out.original, {}, [&](std::size_t k) { return edge_counts[k]; });
  if (std::ranges::is_sorted(out.original)) return std::nullopt;
  // (Adding a face to the new shell marks the face as not free, which the
  // face of a shell is already: the solid's shapes are only read.)
  const BRep_Builder builder;
  TopoDS_Shell ordered_shell;
  builder.MakeShell(ordered_shell);
  for (const std::size_t k : out.original) builder.Add(ordered_shell, faces[k]);
  take_flags(ordered_shell, shell);
  TopoDS_Solid solid;
  builder.MakeSolid(solid);
  builder.Add(solid, ordered_shell);
  take_flags(solid, shape);
  out.shape = solid;
  return out;
}

// Puts the model of a solid written in `order` back as the solid's own order
// makes it: the shell's faces in their places, each edge's curve on the face
// that comes first in the shell before the other, and the model's entities
// numbered anew (the numbering walks the references from the first entity
// down, so it follows the order of each list). False when the model isn't
// the one shell of the solid's faces.
bool restore_solid_order(const Handle(StepData_StepModel) & model, const Handle(StepData_Protocol) & protocol,
                         const std::vector<std::size_t>& order) {
  Handle(StepShape_ConnectedFaceSet) shell;
  TColStd_SequenceOfTransient entities;
  std::vector<Handle(StepGeom_SurfaceCurve)> curves;
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient)& e = model->Value(i);
    entities.Append(e);
    if (e->IsKind(STANDARD_TYPE(StepShape_ConnectedFaceSet))) {
      if (!shell.IsNull()) return false;
      shell = Handle(StepShape_ConnectedFaceSet)::DownCast(e);
    } else if (e->IsInstance(STANDARD_TYPE(StepGeom_SurfaceCurve))) {
      // (A seam's two curves lie on one face: their order is that face's.)
      curves.push_back(Handle(StepGeom_SurfaceCurve)::DownCast(e));
    }
  }
  if (shell.IsNull()) return false;
  const Handle(StepShape_HArray1OfFace) written = shell->CfsFaces();
  if (written.IsNull() || written->Length() != static_cast<Standard_Integer>(order.size())) return false;
  const Handle(StepShape_HArray1OfFace) faces = new StepShape_HArray1OfFace(1, written->Length());
  for (std::size_t k = 0; k < order.size(); ++k)
    faces->SetValue(static_cast<Standard_Integer>(order[k]) + 1,
                    written->Value(static_cast<Standard_Integer>(k) + 1));
  // Each face's surface is an entity of its own: a curve on a face is known
  // by the surface it is drawn on.
  std::unordered_map<const Standard_Transient*, Standard_Integer> place;
  for (Standard_Integer i = 1; i <= faces->Length(); ++i) {
    const auto face = Handle(StepShape_FaceSurface)::DownCast(faces->Value(i));
    if (face.IsNull() || face->FaceGeometry().IsNull()) return false;
    if (!place.emplace(face->FaceGeometry().get(), i).second) return false;
  }
  const auto place_of = [&](const StepGeom_PcurveOrSurface& on) -> std::optional<Standard_Integer> {
    const Handle(StepGeom_Pcurve) pcurve = on.Pcurve();
    if (pcurve.IsNull()) return std::nullopt;
    const auto found = place.find(pcurve->BasisSurface().get());
    if (found == place.end()) return std::nullopt;
    return found->second;
  };
  for (const Handle(StepGeom_SurfaceCurve) & curve : curves) {
    const Handle(StepGeom_HArray1OfPcurveOrSurface) on = curve->AssociatedGeometry();
    if (on.IsNull() || on->Length() != 2 || on->Value(2).IsNull()) continue;
    const auto a = place_of(on->Value(1));
    const auto b = place_of(on->Value(2));
    if (!a || !b) return false;
    if (*a > *b) {
      const StepGeom_PcurveOrSurface first = on->Value(1);
      on->SetValue(1, on->Value(2));
      on->SetValue(2, first);
    }
  }
  shell->SetCfsFaces(faces);
  model->ClearEntities();
  for (const Handle(Standard_Transient) & e : entities)
    if (model->Number(e) == 0) model->AddWithRefs(e, protocol);
  return model->NbEntities() == entities.Length();
}

// What a writer leaves once its text is handed back: the session (its model,
// the records of the transfer) and the printed lines. Freeing them costs
// about a tenth of the text, paid by whoever waits for the text; a process
// that writes one text and ends needn't pay it at all. So the last text's
// leftovers are kept reachable until the next text is written, which frees
// them first: at most one writer's are ever held.
struct WriterLeftovers {
  Handle(XSControl_WorkSession) session;
  std::vector<std::unique_ptr<StepData_StepWriter>> printers;
};

// Entities of the data section a run of the printing takes at least, and
// the most runs.
constexpr Standard_Integer kEntitiesPerRun = 1000;
constexpr Standard_Integer kMostRuns = 16;

void append_lines(std::string& out, const StepData_StepWriter& printer, Standard_Integer from,
                  Standard_Integer to) {
  for (Standard_Integer i = from; i <= to; ++i) {
    out.append(printer.Line(i)->ToCString());
    out.push_back('\n');
  }
}

// The model's text as the writer prints it whole, its data section printed
// in runs of entities on the pool, each run by a printer of its own. The
// printer starts every entity on a line of its own, back at the margin,
// and what it prints of an entity depends on the entity alone: the runs'
// lines one after the other are the lines of one printer. Nothing when the
// model is too small to share out, carries messages the whole print would
// write before its entities, or a run fails (the caller prints it whole,
// which fails the same way). The printers are left in `printers`.
std::optional<std::string> printed_in_runs(const Handle(StepData_StepModel) & model,
                                           const Handle(StepData_Protocol) & protocol,
                                           std::vector<std::unique_ptr<StepData_StepWriter>>& printers,
                                           RunChunks run_chunks) {
  const Standard_Integer count = model->NbEntities();
  const Standard_Integer runs = std::min(kMostRuns, count / kEntitiesPerRun);
  if (runs < 2) return std::nullopt;
  const Handle(Interface_Check) global = model->GlobalCheck();
  if (!global.IsNull() && global->NbFails() > 0) return std::nullopt;
  // The header and the data section's start, then its end, by one printer.
  StepData_StepWriter& frame = *printers.emplace_back(std::make_unique<StepData_StepWriter>(model));
  frame.SendModel(protocol, Standard_True);
  frame.SendData();
  const Standard_Integer opening = frame.NbLines();
  // (A library made for a protocol remembers it in the platform's globals:
  // they are made here, before the runs share them.)
  std::vector<StepData_WriterLib> libraries;
  libraries.reserve(static_cast<std::size_t>(runs));
  for (Standard_Integer r = 0; r < runs; ++r) {
    libraries.emplace_back(protocol);
    printers.push_back(std::make_unique<StepData_StepWriter>(model));
  }
  std::vector<char> failed(static_cast<std::size_t>(runs), 0);
  run_chunks(static_cast<std::size_t>(runs), [&](std::size_t r) {
    const auto run = static_cast<Standard_Integer>(r);
    const Standard_Integer first =
        1 + static_cast<Standard_Integer>(static_cast<long long>(count) * run / runs);
    const Standard_Integer last =
        static_cast<Standard_Integer>(static_cast<long long>(count) * (run + 1) / runs);
    try {
      StepData_StepWriter& printer = *printers[r + 1];
      for (Standard_Integer i = first; i <= last; ++i) printer.SendEntity(i, libraries[r]);
    } catch (...) {
      failed[r] = 1;
    }
  });
  if (std::ranges::any_of(failed, [](char f) { return f != 0; })) return std::nullopt;
  frame.EndSec();
  frame.EndFile();
  std::size_t size = 0;
  for (const auto& printer : printers)
    for (Standard_Integer i = 1; i <= printer->NbLines(); ++i) size += printer->Line(i)->Length() + 1;
  std::string out;
  out.reserve(size + 16);
  out.append("ISO-10303-21;\n");
  append_lines(out, frame, 1, opening);
  for (std::size_t r = 1; r < printers.size(); ++r)
    append_lines(out, *printers[r], 1, printers[r]->NbLines());
  append_lines(out, frame, opening + 1, frame.NbLines());
  return out;
}

Written write_text(const TopoDS_Shape& shape, RunChunks run_chunks) {
  (void)leftovers::take<WriterLeftovers>();
  set_units();
  std::optional<FacesInWritingOrder> ordered = fewest_edges_first(shape);
  std::optional<STEPControl_Writer> writer;
  if (ordered) {
    writer.emplace();
    // The session's graph of the model's entities is for queries on the
    // session; the text below walks the model itself.
    const bool restored =
        writer->Transfer(ordered->shape, STEPControl_AsIs, Standard_False) == IFSelect_RetDone &&
        !writer->Model().IsNull() && !writer->WS()->Protocol().IsNull() &&
        restore_solid_order(writer->Model(), Handle(StepData_Protocol)::DownCast(writer->WS()->Protocol()),
                            ordered->original);
    // A model that can't be put back is written again as the solid orders it.
    if (!restored) writer.reset();
  }
  if (!writer) {
    writer.emplace();
    if (writer->Transfer(shape, STEPControl_AsIs, Standard_False) != IFSelect_RetDone)
      return {{}, "the STEP writer refused the solid"};
  }
  const Handle(StepData_StepModel) model = writer->Model();
  const Handle(StepData_Protocol) protocol = Handle(StepData_Protocol)::DownCast(writer->WS()->Protocol());
  if (model.IsNull() || protocol.IsNull()) return {{}, "the STEP writer has no model"};
  auto kept = std::make_unique<WriterLeftovers>();
  kept->session = writer->WS();
  std::optional<std::string> text = printed_in_runs(model, protocol, kept->printers, run_chunks);
  if (!text) {
    kept->printers.clear();
    StepData_StepWriter& text_writer =
        *kept->printers.emplace_back(std::make_unique<StepData_StepWriter>(model));
    text_writer.SendModel(protocol);
    std::ostringstream out;
    if (text_writer.Print(out)) text = std::move(out).str();
  }
  leftovers::keep(std::move(kept));
  if (!text) return {{}, "the STEP writer couldn't print the model"};
  return {std::move(*text), {}, false};
}

void prepare() {
  try {
    set_units();
    STEPControl_Writer writer;
    (void)writer.Model();
  } catch (...) {
    // A writer that can't be made here fails again, with its message, when
    // a solid is written.
  }
}

Written write(const void* shape, RunChunks run_chunks) {
  try {
    return write_text(*static_cast<const TopoDS_Shape*>(shape), run_chunks);
  } catch (...) {
    return {{}, occt_fault::Describer::text(), true};
  }
}

void free_leftovers() {
  (void)leftovers::take<WriterLeftovers>();
}

constexpr PluginApi kApi{kPluginVersion, prepare, write, free_leftovers};

}  // namespace

}  // namespace corvantile::brep::step_plugin

extern "C" __attribute__((visibility("default"))) const void* corvantile_brep_step_entry() {
  return &corvantile::brep::step_plugin::kApi;
}
