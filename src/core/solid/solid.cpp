/*
 * Turns prepared meshes into the export bodies of a file, keeping them as triangle meshes or
 * building checked STEP faces. The STEP path merges coplanar triangles, checks the result as a
 * closed shell, takes failing faces apart again and, for prismatic runs, replaces bands of facets
 * with cylinders under the same check. Every route to export bodies ends in `build_solid_faces`,
 * which fills the report and either returns finished shapes or defers meshes and faces to a
 * pending list. The origin shift has to come before it, because bounds and faces are taken from
 * the vertices as they stand. A cancel lives on the thread's progress reporter rather than in the
 * results, so the steps test it again before they trust an empty fault list.
 */
#include "core/solid/solid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/mesh/coplanar.h"
#include "core/mesh/mesh_geom.h"
#include "core/mesh/mesh_report.h"
#include "core/mesh/shell_nesting.h"
#include "core/mesh_input/mesh_input.h"
#include "core/progress.h"
#include "core/solid/shell_check.h"
#include "core/step/export_file.h"
#include "core/surfaces/surfaces.h"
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

// Starts inside out, with min at +infinity and max at -infinity, so the first real coordinate
// replaces both ends. A box that took in no point stays inverted, which is how `apply_origin`
// recognises that there is nothing to move.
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

// A ratio below 1 means the run already decimates, so the advice is to go further; otherwise it
// introduces the option.
std::string large_file_warning(std::uint64_t faces, double decimate) {
  const std::string advice = decimate < 1.0
                                 ? "decimate harder (a smaller --decimate ratio, such as 0.1)"
                                 : "reduce the triangles first with the Decimate option (--decimate "
                                   "0.25 keeps a quarter)";
  return count(faces) + " faces will make a very large STEP file that CAD may be slow or unable to open; " +
         advice;
}

// The reference points into the entry itself when the body is owned, so it must not be read for
// mesh data once `take` has moved that entry out.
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

// Flattens a body into one vertex list and one triangle list, with the outer shell first and each
// void appended after it.
model::MeshPart mesh_part(const PreparedMesh& b) {
  model::MeshPart part;
  part.name = b.name;
  part.colour = b.colour;
  part.vertices = b.outer.vertices;
  part.triangles = b.outer.triangles;
  for (const mesh::TriMesh& v : b.voids) {
    // The offset must be read before the void's vertices are appended. With 8 outer vertices the
    // base is 8, and a void triangle {0, 1, 2} becomes {8, 10, 9}: shifted, and with its last two
    // corners swapped to turn it round.
    const auto base = static_cast<std::uint32_t>(part.vertices.size());
    part.vertices.insert(part.vertices.end(), v.vertices.begin(), v.vertices.end());
    // A cavity faces away from the material.
    for (const mesh::Tri& t : v.triangles) part.triangles.push_back({t[0] + base, t[2] + base, t[1] + base});
  }
  return part;
}

// Fills the report in full whether or not `write` is set; a dry run only skips building the parts
// and returns an empty list. Void triangles count towards the total, while the bounds come from
// the outer shells alone, since the cavities were already found to lie inside them.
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
                                    std::string(core::format_row(options.format).display));
  return out;
}

}  // namespace

// One shift is worked out from all bodies together and applied to each, so their positions
// relative to one another are kept. A caller that wants each body placed on its own passes them
// one at a time, as `split_solids` does.
void apply_origin(std::vector<PreparedMesh>& bodies, options::OriginMode mode) {
  if (mode == options::OriginMode::Keep) return;
  Box box;
  for (const PreparedMesh& b : bodies) box.add(b.outer.vertices);
  // An untouched box has +infinity as min and -infinity as max, so the comparison fails. Going on
  // would shift by values that are not finite.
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
      // For a box from (10, 20, 5) to (30, 40, 25) the centre is (20, 30, 15) and the shift (-20,
      // -30, -5), which puts the box at (-10, -10, 0) to (10, 10, 20): centred in x and y,
      // standing on z = 0.
      shift = {-centre.x, -centre.y, -box.min.z};
      break;
    case options::OriginMode::Keep:
      return;
  }
  for (PreparedMesh& b : bodies) {
    for (Vec3& p : b.outer.vertices) p = p + shift;
    // Voids don't take part in the box but must move by the same shift, or the cavities would
    // leave their places in the material.
    for (mesh::TriMesh& v : b.voids) {
      for (Vec3& p : v.vertices) p = p + shift;
    }
  }
}

std::vector<mesh::PlanarFace> planar_faces(const mesh::TriMesh& mesh, const options::MeshOptions& options) {
  if (options.merge_coplanar) return mesh::merge_coplanar_faces(mesh, options).faces;
  std::vector<mesh::PlanarFace> faces;
  faces.reserve(mesh.triangles.size());
  // Face t is triangle t, with a single loop and a triangle count of 1. `checked_planar_faces`
  // relies on this order when it maps every triangle to the face of the same index.
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const mesh::Tri& tri = mesh.triangles[t];
    faces.push_back({{{tri[0], tri[1], tri[2]}}, mesh::triangle_normal(mesh, t), 1});
  }
  return faces;
}

double cylinder_tolerance(const options::MeshOptions& options) {
  // A distance of 0.01 is used as it is, while 0.00001 is raised to 0.0001. Written this way
  // round, a NaN distance also falls back to 0.0001.
  return options.coplanar_distance > 1e-4 ? options.coplanar_distance : 1e-4;
}

double chordal_tolerance(const options::MeshOptions& options) {
  const double fit = cylinder_tolerance(options);
  // With a cylinder tolerance of 0.01, a STEP tolerance of 0.05 gives 0.05 and one of 0.001 gives
  // 0.01, so the bulge allowed is never tighter than the fit itself.
  return options.step_tolerance > fit ? options.step_tolerance : fit;
}

namespace {

// How many rounds of taking faults apart are tried before every triangle
// becomes a face of its own.
constexpr int kRedoRounds = 4;

}  // namespace

// Merges, checks, and where the check fails marks triangles as `apart` and merges again with those
// marks. `sound` and `broken` are not opposites: a surface body that fails the check is neither,
// and so is a merge cut short by a cancel.
CheckedFaces checked_planar_faces(const mesh::TriMesh& shell, const options::MeshOptions& options) {
  using mesh::closed_and_oriented;
  CheckedFaces out;
  const std::size_t n = shell.triangles.size();
  // Without merging there is nothing to take apart, so one check decides. Faults in a mesh that is
  // itself closed and oriented make it broken; the same faults in an open mesh are expected.
  if (!options.merge_coplanar) {
    out.faces = planar_faces(shell, options);
    out.triangle_faces.resize(n);
    for (std::size_t t = 0; t < n; ++t) out.triangle_faces[t] = static_cast<std::uint32_t>(t);
    out.sound = shell_check::faulty_faces(shell).empty();
    out.broken = !out.sound && closed_and_oriented(shell);
    return out;
  }
  mesh::CoplanarMerge merged = mesh::merge_coplanar_faces(shell, options);
  std::vector<std::uint32_t> bad;
  // After a cancel the merge may be incomplete, so it is not checked and `bad` stays empty. That
  // is why an empty `bad` counts as sound only together with a second test for the cancel.
  if (!progress::cancel_requested()) bad = shell_check::faulty_faces(shell.vertices, merged.faces);
  const auto keep = [&](mesh::CoplanarMerge m) {
    out.faces = std::move(m.faces);
    out.triangle_faces = std::move(m.triangle_faces);
  };
  if (progress::cancel_requested() || bad.empty() || !closed_and_oriented(shell)) {
    out.sound = !progress::cancel_requested() && bad.empty();
    keep(std::move(merged));
    return out;
  }
  // The triangles of the faces at fault become faces of their own, round
  // by round, until the faces close up; at last every triangle.
  std::vector<std::uint8_t> apart(n, 0);
  // Rounds 0 to 3 separate just the triangles of faces at fault, to keep as much of the merge as
  // possible; round 4 separates all that are left. Marks in `apart` are never cleared, so each
  // round can only split further.
  for (int round = 0; round <= kRedoRounds && !bad.empty(); ++round) {
    std::vector<std::uint8_t> at_fault(merged.faces.size(), 0);
    for (const std::uint32_t f : bad) at_fault[f] = 1;
    bool more = false;
    for (std::size_t t = 0; t < n; ++t) {
      const std::uint32_t f = merged.triangle_faces[t];
      // The test for `kNoFace` must stand before the lookup, because that value is no index into
      // `at_fault`. A triangle without a face would leave a hole in the shell, so it is made a
      // face of its own.
      const bool fault = round == kRedoRounds || f == mesh::kNoFace || at_fault[f] != 0;
      if (!fault || apart[t] != 0) continue;
      apart[t] = 1;
      more = true;
    }
    // Counted before the next merge replaces `merged`, since `bad` indexes the current faces.
    // Faces of one triangle have nothing to give up: faults in one face of 6 triangles and one of
    // 1 add 1 to `unmerged` and 6 to `unmerged_triangles`.
    for (const std::uint32_t f : bad) {
      if (merged.faces[f].triangles > 1) {
        ++out.unmerged;
        out.unmerged_triangles += merged.faces[f].triangles;
      }
    }
    // With no new mark, merging again would only repeat the same faces and the same faults.
    if (!more) break;
    merged = mesh::merge_coplanar_faces(shell, options, apart);
    // From here `bad` still describes the faces before this merge. Both flags below therefore test
    // the cancel too, so a stopped run is reported neither as sound nor as a broken solid.
    if (progress::cancel_requested()) break;
    bad = shell_check::faulty_faces(shell.vertices, merged.faces);
  }
  out.sound = bad.empty() && !progress::cancel_requested();
  out.broken = !bad.empty() && !progress::cancel_requested();
  keep(std::move(merged));
  return out;
}

// Fits cylinders once, then rebuilds the faces with fewer fits until the check passes. Every
// failed pass drops at least one fit, so the loop ends, at the latest with no fits and only planar
// faces. Recognition runs again after each drop, so the faces returned belong to the fits
// returned.
CheckedCylinders checked_cylinders(const mesh::TriMesh& shell, const std::vector<mesh::PlanarFace>& faces,
                                   bool sound, const options::MeshOptions& options) {
  const double tolerance = cylinder_tolerance(options);
  CheckedCylinders out;
  out.fits = segment::segment_mesh(shell.vertices, faces, tolerance, chordal_tolerance(options));
  for (;;) {
    out.recognition = surfaces::faces_with_cylinders(shell.vertices, faces, out.fits, tolerance);
    // Faces that did not close up without cylinders are not held to it now.
    if (!sound || out.fits.empty() || progress::cancel_requested()) break;
    const std::vector<std::uint32_t> bad = shell_check::faulty_faces(out.recognition.faces);
    if (bad.empty()) break;
    // Drop the fits of the faces at fault: a cylindrical face's own, and
    // those whose band holds a vertex of a plane face at fault.
    std::unordered_map<std::uint32_t, std::size_t> owner;
    // Maps each vertex on the outer loop of a band's faces to its fit. Where two bands share a
    // vertex, `emplace` keeps the first fit, so a fault there is charged to that one.
    for (std::size_t i = 0; i < out.fits.size(); ++i) {
      for (const std::uint64_t f : out.fits[i].faces) {
        for (const std::uint32_t v : faces[f].loops[0]) owner.emplace(v, i);
      }
    }
    std::vector<std::uint8_t> drop(out.fits.size(), 0);
    for (const std::uint32_t b : bad) {
      // The meaning of `index` depends on the kind of face: for a cylindrical face it is the fit
      // in `out.fits`, for a plane face the entry in `faces`.
      const surfaces::FaceOrigin origin = out.recognition.origins[b];
      if (origin.cylinder) {
        drop[origin.index] = 1;
        continue;
      }
      for (const auto& loop : faces[origin.index].loops) {
        for (const std::uint32_t v : loop) {
          if (const auto it = owner.find(v); it != owner.end()) drop[it->second] = 1;
        }
      }
    }
    // No fit could be linked to the faults, so all are dropped. This falls back to the planar
    // faces, which passed the check before, and keeps the loop from running forever on the same
    // fits.
    if (std::find(drop.begin(), drop.end(), 1) == drop.end()) drop.assign(drop.size(), 1);
    std::vector<segment::CylinderFit> kept;
    // The kept fits stay in order. With three fits and drop marks {0, 1, 0}, the first and third
    // survive and `dropped` grows by 1.
    for (std::size_t i = 0; i < out.fits.size(); ++i) {
      if (drop[i] != 0) {
        ++out.dropped;
      } else {
        kept.push_back(std::move(out.fits[i]));
      }
    }
    out.fits = std::move(kept);
  }
  return out;
}

ShellFaces shell_faces(const mesh::TriMesh& shell, const options::MeshOptions& options) {
  CheckedFaces checked = checked_planar_faces(shell, options);
  ShellFaces out;
  // Must run before the faces are moved out below, because the fits refer to entries of
  // `checked.faces` by index. The list is handed on unchanged, so those indices hold for
  // `out.faces`.
  if (options.prismatic) out.cylinders = checked_cylinders(shell, checked.faces, checked.sound, options).fits;
  out.faces = std::move(checked.faces);
  out.triangle_faces = std::move(checked.triangle_faces);
  return out;
}

namespace {

// The error of a body that makes no valid solid.
core::CoreError broken_solid(const std::string& name) {
  return core::CoreError::unsupported(
      (name.empty() ? std::string("the mesh") : "'" + name + "'") +
      " makes no valid solid: even with one face per triangle its faces don't close up on the STEP "
      "writer's 0.000001 mm vertex grid (stage: merge); nothing was written");
}

// The middle of the shell's bounding box, as a place the user can look for in the model. A
// coordinate that would print as "-0" is shown as "0".
std::string place_text(const mesh::TriMesh& m) {
  Box box;
  box.add(m.vertices);
  const Vec3 c = 0.5 * (box.min + box.max);
  const auto at = [](double v) {
    std::string t = numfmt::trimmed(v, 3);
    return t == "-0" ? std::string("0") : t;
  };
  return "(" + at(c.x) + ", " + at(c.y) + ", " + at(c.z) + ")";
}

// The error of a body whose cavity doesn't lie clear inside it.
core::CoreError crossing_cavity(const PreparedMesh& b, const mesh::CrossingVoid& crossing) {
  const std::string what = crossing.other ? "another of its cavities" : "its outer faces";
  core::CoreError e = core::CoreError::unsupported(
      (b.name.empty() ? std::string("the mesh") : "'" + b.name + "'") +
      " makes no valid solid: a shell inside it, taken for a cavity, crosses " + what + " around " +
      place_text(b.voids[crossing.cavity]) + " mm, so the solid would reach out of itself (stage: shells); " +
      "nothing was written");
  e.advice = "unite the overlapping shells into one, or keep them apart as objects of their own";
  return e;
}

}  // namespace

// Works body by body along one of three ways: defer the solid to `pending`, only count its faces,
// or build its shape now. An error returns at once, and what was put in `pending` for earlier
// bodies stays there, so the caller must discard it.
core::CoreResult<std::vector<model::ExportBody>> build_solid_faces(std::vector<BodyEntry> bodies,
                                                                   const options::MeshOptions& options,
                                                                   core::VectorReport& report, bool write,
                                                                   std::vector<model::PlanarSolid>* pending) {
  // The cavities of a body lie clear inside it, or it is no solid, and as
  // a mesh it would turn inside out where one reaches out of it.
  for (const BodyEntry& e : bodies) {
    // All bodies are tested before the first one is built or moved from, and before the formats
    // part ways, so a crossing cavity stops mesh output as well.
    const PreparedMesh& b = body_of(e);
    if (b.voids.empty()) continue;
    if (const auto crossing = mesh::crossing_void(b.outer, b.voids))
      return std::unexpected(crossing_cavity(b, *crossing));
  }
  if (options.format != MeshFormat::Step) return mesh_bodies(bodies, options, report, write);

  // Deferring needs a real run, planar faces only and a list to put the solids in. A split passes
  // no list and so builds at once; a prismatic run builds at once because cylinders have to be
  // recognised and checked first.
  const bool build_now = !write || options.prismatic || pending == nullptr;
  std::uint64_t triangles = 0, faces = 0, cylinders = 0, facets = 0, cylindrical = 0;
  std::uint64_t unmerged = 0, unmerged_triangles = 0, dropped = 0;
  Box box;
  std::vector<model::ExportBody> out;
  const std::size_t n = bodies.size();
  for (std::size_t j = 0; j < n; ++j) {
    // The fraction counts bodies already finished: with four bodies it goes 0, 0.25, 0.5, 0.75. On
    // a stop the totals below cover the bodies done so far.
    if (progress::progress_stage("merge", static_cast<double>(j) / static_cast<double>(n))) break;
    const PreparedMesh& b = body_of(bodies[j]);
    triangles += b.outer.triangles.size();
    for (const mesh::TriMesh& v : b.voids) triangles += v.triangles.size();
    box.add(b.outer.vertices);
    // Unmerged shells written later need no face records: the writer takes
    // each triangle as its face.
    if (!build_now && !options.merge_coplanar) {
      // A shell whose own triangles don't close up (a surface body) is
      // written as it is.
      const auto broken = [](const mesh::TriMesh& m) {
        return !shell_check::faulty_faces(m).empty() && mesh::closed_and_oriented(m);
      };
      bool any_broken = broken(b.outer);
      for (const mesh::TriMesh& v : b.voids) any_broken = any_broken || broken(v);
      if (any_broken) return std::unexpected(broken_solid(b.name));
      faces += b.outer.triangles.size();
      for (const mesh::TriMesh& v : b.voids) faces += v.triangles.size();
      // The last step for this body: an owned entry is emptied here, so the triangles, bounds and
      // face counts read through `b` had to be taken before.
      PreparedMesh own = take(bodies[j]);
      model::PlanarSolid solid{own.name, {std::move(own.outer), {}}, {}, own.colour};
      for (mesh::TriMesh& v : own.voids) solid.voids.push_back({std::move(v), {}});
      pending->push_back(std::move(solid));
      continue;
    }
    CheckedFaces outer = checked_planar_faces(b.outer, options);
    std::vector<CheckedFaces> voids;
    voids.reserve(b.voids.size());
    for (const mesh::TriMesh& v : b.voids) voids.push_back(checked_planar_faces(v, options));
    bool any_broken = outer.broken;
    for (const CheckedFaces& v : voids) any_broken = any_broken || v.broken;
    // Checked before any counter or output takes in the body's faces, with the voids held to the
    // same rule as the outer shell, since one shell that doesn't close spoils the whole solid.
    if (any_broken) return std::unexpected(broken_solid(b.name));
    unmerged += outer.unmerged;
    unmerged_triangles += outer.unmerged_triangles;
    for (const CheckedFaces& v : voids) {
      unmerged += v.unmerged;
      unmerged_triangles += v.unmerged_triangles;
    }

    // Only merged shells get here, as unmerged ones were deferred above. The faces refer to
    // vertices by index, so each list travels with the very mesh it was made from.
    if (!build_now) {
      faces += outer.faces.size();
      for (const auto& v : voids) faces += v.faces.size();
      PreparedMesh own = take(bodies[j]);
      model::PlanarSolid solid{own.name, {std::move(own.outer), std::move(outer.faces)}, {}, own.colour};
      for (std::size_t k = 0; k < voids.size(); ++k)
        solid.voids.push_back({std::move(own.voids[k]), std::move(voids[k].faces)});
      pending->push_back(std::move(solid));
      continue;
    }
    // A dry run without cylinders already knows its face count from the planar faces and can skip
    // making the shape. With the prismatic option the count depends on which fits survive, so
    // recognition has to run even when nothing is written.
    if (!write && !options.prismatic) {
      faces += outer.faces.size();
      for (const auto& v : voids) faces += v.faces.size();
      continue;
    }
    model::SolidShape shape;
    if (options.prismatic) {
      // Handles one shell and adds its figures to the totals over all bodies and voids. The faces
      // are a member of a local, which a plain return would copy, hence the explicit move.
      const auto recognise = [&](const mesh::TriMesh& mesh, const CheckedFaces& planar) {
        CheckedCylinders c = checked_cylinders(mesh, planar.faces, planar.sound, options);
        cylinders += c.recognition.cylinders;
        facets += c.recognition.facets;
        cylindrical += c.recognition.cylindrical_faces;
        dropped += c.dropped;
        return std::move(c.recognition.faces);
      };
      shape.faces = recognise(b.outer, outer);
      for (std::size_t k = 0; k < voids.size(); ++k) shape.voids.push_back(recognise(b.voids[k], voids[k]));
    } else {
      shape.faces = model::faces_from_planar(b.outer.vertices, outer.faces);
      for (std::size_t k = 0; k < voids.size(); ++k)
        shape.voids.push_back(model::faces_from_planar(b.voids[k].vertices, voids[k].faces));
    }
    // Counted from the finished shape rather than from the planar faces, because a cylindrical
    // face stands in for several facets.
    faces += shape.faces.size();
    for (const auto& v : shape.voids) faces += v.size();
    if (write) out.push_back({std::move(shape), b.name, b.colour});
  }

  report.bounds_mm = box.values();
  report.output_entities = faces;
  if (unmerged > 0) {
    core::push_note(report.notes, count(unmerged) +
                                      " merged face(s) would have broken the solid (loops that cross "
                                      "or touch, or edges that don't pair up); their " +
                                      count(unmerged_triangles) + " triangle(s) are faces of their own");
  }
  // 12 triangles merged into 6 faces give 100 - 100 * 6 / 12 = 50% fewer. The divisor is at least
  // 1, so a run without triangles doesn't divide by zero.
  const double fewer =
      100.0 - 100.0 * static_cast<double>(faces) / static_cast<double>(std::max<std::uint64_t>(triangles, 1));
  core::push_note(report.notes, count(triangles) + " triangles → " + count(faces) + " faces (" +
                                    numfmt::fixed(fewer, 0) + "% fewer)");
  if (options.prismatic) {
    core::push_note(report.notes, cylinders != 0
                                      ? "recognized " + count(cylinders) + " cylinder(s): " + count(facets) +
                                            " facets → " + count(cylindrical) + " cylindrical face(s)"
                                      : "no faceted cylinders recognized; curved surfaces stay faceted");
    if (dropped > 0) {
      core::push_note(report.notes, count(dropped) +
                                        " recognized cylinder(s) would have broken the solid; "
                                        "their facets stay planar");
    }
  }
  // Both limits are exclusive and only one warning is given: 100,001 faces bring the large-file
  // warning, 100,000 the milder one, and 5,000 none.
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

// Hands the bodies over as owned entries, so deferred solids take their meshes by move instead of
// copying them. The solids end up in `request.bodies` or in `request.pending`, depending on
// whether they were built at once.
core::CoreResult<model::ExportRequest> build_solid_export(std::vector<PreparedMesh> bodies,
                                                          core::VectorReport report,
                                                          const options::MeshOptions& options, bool write) {
  apply_origin(bodies, options.origin);
  if (bodies.size() > 1) core::push_note(report.notes, count(bodies.size()) + " separate solids");
  std::vector<BodyEntry> entries;
  entries.reserve(bodies.size());
  for (PreparedMesh& b : bodies) entries.emplace_back(std::move(b));
  model::ExportRequest request;
  auto built = build_solid_faces(std::move(entries), options, report, write, &request.pending);
  if (!built) return std::unexpected(std::move(built.error()));
  request.bodies = std::move(*built);
  request.name = options.name;
  // The report moves into the request only now, because the build above writes its bounds, counts
  // and notes into it by reference.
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
    // Called with a single body, so its own box decides the shift. Placing all bodies in one call
    // would keep their spacing and leave most files away from the origin.
    apply_origin(one, options.origin);
    SplitFile file;
    file.report.input_elements = one[0].outer.triangles.size();
    for (const mesh::TriMesh& v : one[0].voids) file.report.input_elements += v.triangles.size();
    std::vector<BodyEntry> entry;
    // Borrowed rather than owned, because the name in `one[0]` is still needed for the writer and
    // the file after the build. `one` isn't resized again, so the pointer stays good.
    entry.emplace_back(&one[0]);
    auto built = build_solid_faces(std::move(entry), options, file.report, write, nullptr);
    if (!built) return std::unexpected(std::move(built.error()));
    if (write) {
      auto bytes = mesh_write::export_bodies(options.format, one[0].name, *built);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      file.content = std::move(*bytes);
    }
    // Moved only after the writer above has used the name.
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
  // Has to be read before `loaded` is moved into preparation. The hint is added to the report
  // afterwards, as that report doesn't exist until preparation succeeds.
  std::optional<core::Note> hint = mesh::unit_hint(*loaded);
  auto prepared = mesh::prepare_mesh(std::move(*loaded), options);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (hint) prepared->report.notes.push_back(std::move(*hint));
  auto split = split_solids(std::move(prepared->bodies), std::move(prepared->report), options, true);
  // After a cancel the later files have no solids: hand back none of them.
  if (progress::cancel_requested()) return std::unexpected(core::CoreError::cancelled());
  return split;
}

// Borrowed entries with no pending list mean that nothing is moved out of the caller's bodies and
// every shape is built before this returns.
core::CoreResult<std::vector<model::ExportBody>> solids_from_bodies(const std::vector<PreparedMesh>& bodies,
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
  // Names are cleaned first and made unique second: cleaning can turn two different names into the
  // same stem, which a uniqueness pass made earlier would miss. Stem i belongs to file i.
  for (const SplitFile& f : files) stems.push_back(core::sanitize_name(f.name));
  unique_names::make_unique(stems, true);
  return stems;
}

}  // namespace corvantile::solid

namespace corvantile::core {

std::optional<std::string> step_size_warning(const model::ExportRequest& request) {
  // Uses the same limit as the warning in `build_solid_faces`, so exactly 100,000 faces give none.
  // For other formats the output count is triangles rather than faces, and the STEP advice doesn't
  // apply.
  if (request.format != MeshFormat::Step || request.report.output_entities <= 100000) return std::nullopt;
  return solid::large_file_warning(request.report.output_entities, request.decimate);
}

}  // namespace corvantile::core
