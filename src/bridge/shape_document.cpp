/*
 * Builds JSON values from the bridge's structs. Small helpers turn numbers, lists and optionals
 * into values, per-struct functions combine them, and the public serialize functions sit on top,
 * with serialize_shape_document reaching nearly all of them. Nothing here keeps state or changes
 * its argument. The key strings are spelled out in place and form the contract with whoever reads
 * the JSON, so renaming a struct field is harmless but renaming a key is not.
 */
#include "bridge/shape_document.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "doc/records.h"

namespace corvantile::bridge {
namespace {

using json::Value;

// JSON has no form for infinity or NaN. Null also keeps document comparisons workable, as a NaN
// never equals itself.
Value number(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

// A value that is not finite becomes null in its own place, so later entries keep their index.
// Widening shows a float's exact value: 0.1f is written as about 0.10000000149.
template <typename T>
Value numbers(std::span<const T> values) {
  Value out = Value::array();
  out.get_ref<Value::array_t&>().reserve(values.size());
  for (const T v : values) out.push_back(number(static_cast<double>(v)));
  return out;
}
// This overload and the next are needed because template deduction does not convert a vector or an
// array to a span.
template <typename T>
Value numbers(const std::vector<T>& values) {
  return numbers(std::span<const T>(values));
}
template <std::size_t N>
Value numbers(const std::array<double, N>& values) {
  return numbers(std::span<const double>(values));
}

// The cast makes byte-sized elements plain numbers. A negative element would wrap to a huge one,
// so this is for unsigned columns.
template <typename T>
Value integers(const std::vector<T>& values) {
  Value out = Value::array();
  out.get_ref<Value::array_t&>().reserve(values.size());
  for (const T v : values) out.push_back(static_cast<std::uint64_t>(v));
  return out;
}

// Keeps the order of the items; an empty vector gives an empty array, not null.
template <typename T, typename F>
Value list(const std::vector<T>& items, F&& each) {
  Value out = Value::array();
  for (const T& item : items) out.push_back(each(item));
  return out;
}

// The callback runs only when there is a value, so it may take its argument as present.
template <typename T, typename F>
Value optional(const std::optional<T>& v, F&& each) {
  return v ? each(*v) : Value(nullptr);
}

// An empty string stays an empty string; only a missing one becomes null.
Value text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value(nullptr);
}

Value color(const LayerColor& c) {
  Value out = Value::object();
  out["r"] = c.r;
  out["g"] = c.g;
  out["b"] = c.b;
  return out;
}

// The parameter hides the list helper inside this function, hence the written-out loop.
Value notes(const std::vector<core::Note>& list) {
  Value out = Value::array();
  for (const core::Note& n : list) {
    Value note = Value::object();
    note["level"] = n.warning ? "warn" : "info";
    note["message"] = n.message;
    out.push_back(std::move(note));
  }
  return out;
}

Value gap(const gaps::GapRecord& g) {
  Value out = Value::object();
  out["id"] = g.label;
  out["gapMm"] = number(g.gap);
  out["x"] = number(g.position.x);
  out["y"] = number(g.position.y);
  out["closes"] = g.closes;
  return out;
}

Value vector_summary(const core::VectorAnalysis& v) {
  Value out = Value::object();
  out["elements"] = v.elements;
  out["closedProfiles"] = v.closed_profiles;
  out["openPaths"] = v.open_paths;
  out["textElements"] = v.text_elements;
  out["fonts"] = v.fonts;
  out["rasterImages"] = v.raster_images;
  out["clippedGroups"] = v.clipped_groups;
  out["gaps"] = list(v.gaps, gap);
  return out;
}

Value part_summary(const PartSummary& p) {
  Value out = Value::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["triangles"] = p.triangles;
  out["shells"] = p.shells;
  out["openEdges"] = p.open_edges;
  out["nonmanifoldEdges"] = p.nonmanifold_edges;
  out["watertight"] = p.watertight;
  // A part's colour is a string such as "#FF8000", unlike the r, g, b object that layers and
  // bodies use.
  out["color"] = text(p.color);
  out["sizeMm"] = numbers(p.size_mm);
  out["volumeMm3"] = number(p.volume_mm3);
  return out;
}

Value output_file(const RunOutputFile& f) {
  Value out = Value::object();
  out["fileName"] = f.file_name;
  out["name"] = f.name;
  // Each byte becomes its own JSON number, so a filled file grows several times over; split_run
  // leaves this empty.
  out["data"] = integers(f.data);
  out["report"] = serialize_report(f.report);
  return out;
}

Value polyline(const DisplayPolyline& p) {
  Value out = Value::object();
  out["points"] = numbers(p.points);
  out["segments"] = list(p.segments, [](const PolylineSegment& s) {
    static constexpr const char* kKinds[] = {"line", "arc", "spline"};
    Value seg = Value::object();
    seg["startPoint"] = s.start_point;
    // A kind outside the table is written as "line" instead of reading past its end.
    seg["kind"] = kKinds[s.kind < 3 ? s.kind : 0];
    return seg;
  });
  out["closed"] = p.closed;
  out["layer"] = p.layer;
  out["id"] = p.id;
  return out;
}

Value sketch_geometry(const SketchGeometry& g) {
  Value out = Value::object();
  out["polylines"] = list(g.polylines, polyline);
  out["layers"] = list(g.layers, [](const SketchLayer& l) {
    Value layer = Value::object();
    layer["name"] = l.name;
    layer["color"] = optional(l.color, color);
    return layer;
  });
  // Missing bounds are an empty list in the struct and so come out as an empty array, not null.
  out["boundsMm"] = numbers(g.bounds_mm);
  out["report"] = serialize_report(g.report);
  return out;
}

Value extrusion_geometry(const ExtrusionGeometry& g) {
  Value out = Value::object();
  out["layers"] = list(g.layers, [](const ExtrudedLayer& l) {
    Value layer = Value::object();
    layer["name"] = l.name;
    layer["color"] = optional(l.color, color);
    layer["depthMm"] = number(l.depth_mm);
    layer["outlines"] = list(l.outlines, polyline);
    return layer;
  });
  out["boundsMm"] = numbers(g.bounds_mm);
  out["report"] = serialize_report(g.report);
  return out;
}

Value mesh_geometry(const MeshGeometry& g) {
  Value out = Value::object();
  out["positions"] = numbers(g.positions);
  out["indices"] = integers(g.indices);
  out["bodies"] = list(g.bodies, [](const MeshBodyRange& b) {
    Value body = Value::object();
    body["name"] = b.name;
    body["color"] = optional(b.color, color);
    body["indexStart"] = b.index_start;
    body["indexCount"] = b.index_count;
    return body;
  });
  out["boundsMm"] = numbers(g.bounds_mm);
  out["report"] = serialize_report(g.report);
  // A triangle without a face is written as the number 4294967295 (kNoFace), not as null; the same
  // holds for the rim sides in the edge faces below.
  out["triangleFace"] = integers(g.triangle_face);
  Value faces = Value::object();
  faces["body"] = integers(g.faces.body);
  // Only 1 is a cylinder; other numbers are written as "plane".
  faces["kind"] = list(g.faces.kind, [](std::uint8_t k) { return Value(k == 1 ? "cylinder" : "plane"); });
  // Flat columns with three numbers per face: the normal or axis of face 2 is at entries 6 to 8,
  // while its radius is at entry 2.
  faces["normalOrAxis"] = numbers(g.faces.normal_or_axis);
  faces["origin"] = numbers(g.faces.origin);
  faces["radiusMm"] = numbers(g.faces.radius_mm);
  faces["areaMm2"] = numbers(g.faces.area_mm2);
  out["faces"] = std::move(faces);
  Value edges = Value::object();
  edges["points"] = numbers(g.edges.points);
  edges["faces"] = integers(g.edges.faces);
  edges["loopId"] = integers(g.edges.loop_id);
  out["edges"] = std::move(edges);
  return out;
}

// The type string is also the key that holds the payload. A new alternative in the variant needs
// its own branch, since the last one would throw for it. A document whose geometry was never set
// is written as an empty sketch, the variant's first type.
Value geometry(const ShapeGeometry& g) {
  Value out = Value::object();
  if (const auto* s = std::get_if<SketchGeometry>(&g)) {
    out["type"] = "sketch";
    out["sketch"] = sketch_geometry(*s);
  } else if (const auto* e = std::get_if<ExtrusionGeometry>(&g)) {
    out["type"] = "extrusion";
    out["extrusion"] = extrusion_geometry(*e);
  } else {
    out["type"] = "mesh";
    out["mesh"] = mesh_geometry(std::get<MeshGeometry>(g));
  }
  return out;
}

Value plane(const SketchPlane& p) {
  Value out = Value::object();
  out["layer"] = p.layer;
  out["originMm"] = numbers(p.origin_mm);
  out["u"] = numbers(p.u);
  out["v"] = numbers(p.v);
  return out;
}

Value handle(const ParameterHandle& h) {
  static constexpr const char* kKinds[] = {"linear", "snapPoint", "toggle"};
  Value out = Value::object();
  out["id"] = h.id;
  // Indexed without a range check, so the names must follow the order of HandleKind and grow with
  // it.
  out["kind"] = kKinds[static_cast<std::size_t>(h.kind)];
  out["anchorMm"] = numbers(h.anchor_mm);
  out["axis"] = numbers(h.axis);
  out["optionPath"] = h.option_path;
  out["key"] = text(h.key);
  out["value"] = number(h.value);
  out["scale"] = number(h.scale);
  // Null stands for a missing limit and also for one that is present but not finite.
  out["min"] = optional(h.min, number);
  out["max"] = optional(h.max, number);
  out["step"] = number(h.step);
  out["choice"] = text(h.choice);
  out["snaps"] = list(h.snaps, [](const SnapChoice& c) {
    Value snap = Value::object();
    snap["pointMm"] = numbers(c.point_mm);
    snap["value"] = c.value;
    snap["label"] = c.label;
    return snap;
  });
  out["label"] = h.label;
  return out;
}

}  // namespace

json::Value serialize_report(const PipelineReport& report) {
  const core::VectorReport& r = report.report;
  Value out = Value::object();
  // The counters come from a shared table of names and member pointers, so a counter added there
  // appears here by itself. Its name must differ from the three keys below, which would overwrite
  // it.
  for (const core::ReportCounter& c : core::kReportCounters) out[std::string(c.camel_name)] = r.*c.member;
  out["boundsMm"] = numbers(r.bounds_mm);
  out["notes"] = notes(r.notes);
  // Written as stored, not worked out again from the notes.
  out["hasWarnings"] = report.has_warnings;
  return out;
}

json::Value serialize_shape_analysis(const ShapeAnalysis& a) {
  Value out = Value::object();
  out["kind"] = core::input_format_names(a.kind).kind;
  out["sizeMm"] = numbers(a.size_mm);
  out["clean"] = a.clean;
  out["report"] = serialize_report(a.report);
  // Null here means the input has no vector summary; parts below works the same way, with an empty
  // array for a mesh without objects.
  out["vector"] = optional(a.vector, vector_summary);
  out["parts"] =
      optional(a.parts, [](const std::vector<PartSummary>& parts) { return list(parts, part_summary); });
  return out;
}

json::Value serialize_pipeline_run(const PipelineRun& run) {
  Value out = Value::object();
  // The runner stores the view's numeric value, so the name table must follow the order of
  // NodeView. A number past its end falls back to the first name.
  const std::size_t view = run.pipeline < doc::kNodeViewNames.size() ? run.pipeline : 0;
  out["pipeline"] = doc::kNodeViewNames[view];
  out["report"] = serialize_report(run.report);
  out["files"] = list(run.files, output_file);
  out["hasWarnings"] = run.has_warnings;
  return out;
}

json::Value serialize_shape_document(const ShapeDocument& d) {
  Value out = Value::object();
  out["analysis"] = optional(d.analysis, serialize_shape_analysis);
  out["run"] = serialize_pipeline_run(d.run);
  out["geometry"] = geometry(d.geometry);
  out["planes"] = list(d.planes, plane);
  out["handles"] = list(d.handles, handle);
  return out;
}

// The size is written as the struct holds it and is not derived from min and max.
json::Value serialize_measure_info(const MeasureInfo& info) {
  Value out = Value::object();
  out["min"] = numbers(info.min);
  out["max"] = numbers(info.max);
  out["size"] = numbers(info.size);
  out["volumeMm3"] = number(info.volume_mm3);
  out["areaMm2"] = number(info.area_mm2);
  return out;
}

}  // namespace corvantile::bridge
