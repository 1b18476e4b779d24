#include "core/solid/solid.h"

#include <cmath>
#include <limits>

#include "core/mesh/coplanar.h"
#include "core/mesh/mesh_geom.h"
#include "core/progress.h"
#include "core/solid/export_file.h"
#include "core/solid/mesh_input.h"
#include "core/solid/surfaces.h"
#include "core/util/numfmt.h"
#include "core/util/unique_names.h"

namespace corvantile::solid {

namespace {

using core::MeshFormat;
using geom3d::Vec3;

std::string count(std::uint64_t v) {
  return numfmt::integer(static_cast<unsigned long long>(v));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
  Vec3 min{kInf, kInf, kInf};
  Vec3 max{-kInf, -kInf, -kInf};

  void add(const std::vector<Vec3>& points) {
    for (const Vec3& p : points) {
      // Comparisons with NaN are false: NaN coordinates are passed over.
      if (p.x < min.x) min.x = p.x;
      if (p.y < min.y) min.y = p.y;
      if (p.z < min.z) min.z = p.z;
      if (p.x > max.x) max.x = p.x;
      if (p.y > max.y) max.y = p.y;
      if (p.z > max.z) max.z = p.z;
    }
  }
  std::vector<double> values() const { return {min.x, min.y, min.z, max.x, max.y, max.z}; }
};

std::string_view mesh_format_name(MeshFormat f) {
  switch (f) {
    case MeshFormat::Stl:
      return "STL";
    case MeshFormat::StlAscii:
      return "ASCII STL";
    case MeshFormat::ThreeMf:
      return "3MF";
    case MeshFormat::Obj:
      return "OBJ";
    case MeshFormat::Ply:
      return "PLY";
    case MeshFormat::Gltf:
      return "glTF";
    case MeshFormat::Glb:
      return "GLB";
    case MeshFormat::Step:
      break;
  }
  return "STEP";
}

std::string large_file_warning(std::uint64_t faces, double decimate) {
  const std::string advice = decimate < 1.0
                                 ? "decimate harder (a smaller --decimate ratio, such as 0.1)"
                                 : "reduce the triangles first with the Decimate option (--decimate "
                                   "0.25 keeps a quarter)";
  return count(faces) + " faces will make a very large STEP file that CAD may be slow or unable to open; " +
         advice;
}

const PreparedMesh& body_of(const BodyEntry& e) {
  if (const auto* owned = std::get_if<PreparedMesh>(&e)) return *owned;
  return *std::get<const PreparedMesh*>(e);
}

// The body's data for a result that must own it: moved out of an owned
// entry, copied from a borrowed one.
PreparedMesh take(BodyEntry& e) {
  if (auto* owned = std::get_if<PreparedMesh>(&e)) return std::move(*owned);
  return *std::get<const PreparedMesh*>(e);
}

model::MeshPart mesh_part(const PreparedMesh& b) {
  model::MeshPart part;
  part.name = b.name;
  part.colour = b.colour;
  part.vertices = b.outer.vertices;
  part.triangles = b.outer.triangles;
  for (const mesh::TriMesh& v : b.voids) {
    const auto base = static_cast<std::uint32_t>(part.vertices.size());
    part.vertices.insert(part.vertices.end(), v.vertices.begin(), v.vertices.end());
    // A cavity faces away from the material.
    for (const mesh::Tri& t : v.triangles) part.triangles.push_back({t[0] + base, t[2] + base, t[1] + base});
  }
  return part;
}

std::vector<model::ExportBody> mesh_bodies(std::vector<BodyEntry>& bodies,
                                           const options::MeshOptions& options, core::VectorReport& report,
                                           bool write) {
  Box box;
  std::uint64_t triangles = 0;
  std::vector<model::ExportBody> out;
  for (const BodyEntry& e : bodies) {
    const PreparedMesh& b = body_of(e);
    box.add(b.outer.vertices);
    triangles += b.outer.triangles.size();
    for (const mesh::TriMesh& v : b.voids) triangles += v.triangles.size();
    if (write) out.push_back({mesh_part(b), b.name, b.colour});
  }
  report.bounds_mm = box.values();
  report.output_entities = triangles;
  core::push_note(report.notes, count(triangles) + " triangles written as " +
                                    std::string(mesh_format_name(options.format)));
  return out;
}

}  // namespace

void apply_origin(std::vector<PreparedMesh>& bodies, options::OriginMode mode) {
  if (mode == options::OriginMode::Keep) return;
  Box box;
  for (const PreparedMesh& b : bodies) box.add(b.outer.vertices);
  if (!(box.min.x <= box.max.x)) return;  // no vertex at all
  const Vec3 centre = 0.5 * (box.min + box.max);
  Vec3 shift;
  switch (mode) {
    case options::OriginMode::Min:
      shift = -box.min;
      break;
    case options::OriginMode::Center:
      shift = -centre;
      break;
    case options::OriginMode::BottomCenter:
      shift = {-centre.x, -centre.y, -box.min.z};
      break;
    case options::OriginMode::Keep:
      return;
  }
  for (PreparedMesh& b : bodies) {
    for (Vec3& p : b.outer.vertices) p = p + shift;
    for (mesh::TriMesh& v : b.voids) {
      for (Vec3& p : v.vertices) p = p + shift;
    }
  }
}

std::vector<mesh::PlanarFace> planar_faces(const mesh::TriMesh& mesh, const options::MeshOptions& options) {
  if (options.merge_coplanar) return mesh::merge_coplanar_faces(mesh, options).faces;
  std::vector<mesh::PlanarFace> faces;
  faces.reserve(mesh.triangles.size());
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const mesh::Tri& tri = mesh.triangles[t];
    faces.push_back({{{tri[0], tri[1], tri[2]}}, geom3d::triangle_normal(mesh, t), 1});
  }
  return faces;
}

double cylinder_tolerance(const options::MeshOptions& options) {
  return options.coplanar_distance > 1e-4 ? options.coplanar_distance : 1e-4;
}

ShellFaces shell_faces(const mesh::TriMesh& shell, const options::MeshOptions& options) {
  ShellFaces out;
  if (options.merge_coplanar) {
    mesh::CoplanarMerge merged = mesh::merge_coplanar_faces(shell, options);
    out.faces = std::move(merged.faces);
    out.triangle_faces = std::move(merged.triangle_faces);
  } else {
    out.faces = planar_faces(shell, options);
    out.triangle_faces.resize(shell.triangles.size());
    for (std::size_t t = 0; t < out.triangle_faces.size(); ++t)
      out.triangle_faces[t] = static_cast<std::uint32_t>(t);
  }
  if (options.prismatic) out.cylinders = segment::segment_mesh(shell.vertices, out.faces, cylinder_tolerance(options));
  return out;
}

std::vector<model::ExportBody> build_solid_faces(std::vector<BodyEntry> bodies,
                                                 const options::MeshOptions& options,
                                                 core::VectorReport& report, bool write,
                                                 std::vector<model::PlanarSolid>* pending) {
  if (options.format != MeshFormat::Step) return mesh_bodies(bodies, options, report, write);

  const double tolerance = cylinder_tolerance(options);
  const bool build_now = !write || options.prismatic || pending == nullptr;
  std::uint64_t triangles = 0, faces = 0, cylinders = 0, facets = 0, cylindrical = 0;
  Box box;
  std::vector<model::ExportBody> out;
  const std::size_t n = bodies.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (progress::progress_stage("merge", static_cast<double>(j) / static_cast<double>(n))) break;
    const PreparedMesh& b = body_of(bodies[j]);
    triangles += b.outer.triangles.size();
    for (const mesh::TriMesh& v : b.voids) triangles += v.triangles.size();
    box.add(b.outer.vertices);
    // Unmerged shells written later need no face records: the writer takes
    // each triangle as its face.
    if (!build_now && !options.merge_coplanar) {
      faces += b.outer.triangles.size();
      for (const mesh::TriMesh& v : b.voids) faces += v.triangles.size();
      PreparedMesh own = take(bodies[j]);
      model::PlanarSolid solid{own.name, {std::move(own.outer), {}}, {}, own.colour};
      for (mesh::TriMesh& v : own.voids) solid.voids.push_back({std::move(v), {}});
      pending->push_back(std::move(solid));
      continue;
    }
    std::vector<mesh::PlanarFace> outer = planar_faces(b.outer, options);
    std::vector<std::vector<mesh::PlanarFace>> voids;
    voids.reserve(b.voids.size());
    for (const mesh::TriMesh& v : b.voids) voids.push_back(planar_faces(v, options));

    if (!build_now) {
      faces += outer.size();
      for (const auto& v : voids) faces += v.size();
      PreparedMesh own = take(bodies[j]);
      model::PlanarSolid solid{own.name, {std::move(own.outer), std::move(outer)}, {}, own.colour};
      for (std::size_t k = 0; k < voids.size(); ++k)
        solid.voids.push_back({std::move(own.voids[k]), std::move(voids[k])});
      pending->push_back(std::move(solid));
      continue;
    }
    if (!write && !options.prismatic) {
      faces += outer.size();
      for (const auto& v : voids) faces += v.size();
      continue;
    }
    model::SolidShape shape;
    if (options.prismatic) {
      surfaces::CylinderRecognition r = surfaces::recognize_cylinders(b.outer, outer, tolerance);
      cylinders += r.cylinders;
      facets += r.facets;
      cylindrical += r.cylindrical_faces;
      shape.faces = std::move(r.faces);
      for (std::size_t k = 0; k < voids.size(); ++k) {
        surfaces::CylinderRecognition rv = surfaces::recognize_cylinders(b.voids[k], voids[k], tolerance);
        cylinders += rv.cylinders;
        facets += rv.facets;
        cylindrical += rv.cylindrical_faces;
        shape.voids.push_back(std::move(rv.faces));
      }
    } else {
      shape.faces = step::faces_from_planar(b.outer.vertices, outer);
      for (std::size_t k = 0; k < voids.size(); ++k)
        shape.voids.push_back(step::faces_from_planar(b.voids[k].vertices, voids[k]));
    }
    faces += shape.faces.size();
    for (const auto& v : shape.voids) faces += v.size();
    if (write) out.push_back({std::move(shape), b.name, b.colour});
  }

  report.bounds_mm = box.values();
  report.output_entities = faces;
  const double fewer =
      100.0 - 100.0 * static_cast<double>(faces) / static_cast<double>(std::max<std::uint64_t>(triangles, 1));
  core::push_note(report.notes, count(triangles) + " triangles → " + count(faces) + " faces (" +
                                    numfmt::fixed(fewer, 0) + "% fewer)");
  if (options.prismatic) {
    core::push_note(report.notes, cylinders != 0
                                      ? "recognized " + count(cylinders) + " cylinder(s): " + count(facets) +
                                            " facets → " + count(cylindrical) + " cylindrical face(s)"
                                      : "no faceted cylinders recognized; curved surfaces stay faceted");
  }
  if (faces > 100000) {
    core::push_warning(report.notes, large_file_warning(faces, options.decimate));
  } else if (faces > 5000) {
    core::push_warning(report.notes,
                       count(faces) +
                           " faces is a lot for one file; curved surfaces stay faceted, and CAD may be "
                           "slow to import or boolean this");
  }
  return out;
}

model::ExportRequest build_solid_export(std::vector<PreparedMesh> bodies, core::VectorReport report,
                                        const options::MeshOptions& options, bool write) {
  apply_origin(bodies, options.origin);
  if (bodies.size() > 1) core::push_note(report.notes, count(bodies.size()) + " separate solids");
  std::vector<BodyEntry> entries;
  entries.reserve(bodies.size());
  for (PreparedMesh& b : bodies) entries.emplace_back(std::move(b));
  model::ExportRequest request;
  request.bodies = build_solid_faces(std::move(entries), options, report, write, &request.pending);
  request.name = options.name;
  request.report = std::move(report);
  request.decimate = options.decimate;
  request.write = write;
  request.format = options.format;
  return request;
}

core::CoreResult<SplitResult> split_solids(std::vector<PreparedMesh> bodies, core::VectorReport report,
                                           const options::MeshOptions& options, bool write) {
  SplitResult result;
  result.files.reserve(bodies.size());
  std::uint64_t total = 0;
  for (PreparedMesh& body : bodies) {
    std::vector<PreparedMesh> one;
    one.push_back(std::move(body));
    apply_origin(one, options.origin);
    SplitFile file;
    file.report.input_elements = one[0].outer.triangles.size();
    for (const mesh::TriMesh& v : one[0].voids) file.report.input_elements += v.triangles.size();
    std::vector<BodyEntry> entry;
    entry.emplace_back(&one[0]);
    const std::vector<model::ExportBody> built =
        build_solid_faces(std::move(entry), options, file.report, write, nullptr);
    if (write) {
      auto bytes = mesh_write::export_bodies(options.format, one[0].name, built);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      file.content = std::move(*bytes);
    }
    file.name = std::move(one[0].name);
    total += file.report.output_entities;
    result.files.push_back(std::move(file));
  }
  report.output_entities = total;
  core::push_note(report.notes, "split into " + count(result.files.size()) + " file(s)");
  result.report = std::move(report);
  return result;
}

core::CoreResult<SplitResult> split_file(std::string_view data, core::InputFormat format,
                                         const options::MeshOptions& options) {
  auto loaded = mesh::load_mesh(data, format, options);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto prepared = mesh::prepare_mesh(std::move(*loaded), options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto split = split_solids(std::move(prepared->bodies), std::move(prepared->report), options, true);
  // After a cancel the later files have no solids: hand back none of them.
  if (progress::cancel_requested()) return std::unexpected(core::CoreError::cancelled());
  return split;
}

std::vector<model::ExportBody> solids_from_bodies(const std::vector<PreparedMesh>& bodies,
                                                  const options::MeshOptions& options,
                                                  core::VectorReport& report) {
  std::vector<BodyEntry> entries;
  entries.reserve(bodies.size());
  for (const PreparedMesh& b : bodies) entries.emplace_back(&b);
  return build_solid_faces(std::move(entries), options, report, true, nullptr);
}

std::vector<std::string> split_file_stems(const std::vector<SplitFile>& files) {
  std::vector<std::string> stems;
  stems.reserve(files.size());
  for (const SplitFile& f : files) stems.push_back(core::sanitize_name(f.name));
  unique_names::make_unique(stems, true);
  return stems;
}

}  // namespace corvantile::solid

namespace corvantile::core {

std::optional<std::string> step_size_warning(const model::ExportRequest& request) {
  if (request.format != MeshFormat::Step || request.report.output_entities <= 100000) return std::nullopt;
  return solid::large_file_warning(request.report.output_entities, request.decimate);
}

}  // namespace corvantile::core
