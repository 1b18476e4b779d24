#include "core/mesh/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/mesh/mesh_edges.h"
#include "core/mesh/mesh_read.h"
#include "core/mesh/repair.h"
#include "core/mesh/shell_nesting.h"
#include "core/mesh/shells.h"
#include "core/mesh/sliver.h"
#include "core/mesh/weld.h"
#include "core/progress.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;

// Scale and axis turn of every corner: Y-up files get a quarter turn about
// X that carries +Y to +Z.
struct Placement {
  double s = 1.0;
  bool y_up = false;
  Vec3 apply(double x, double y, double z) const {
    return y_up ? Vec3{s * x, -(s * z), s * y} : Vec3{s * x, s * y, s * z};
  }
};

float read_f32(const char* p) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, p, 4);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<float>(bits);
}

// The corners of the parts the file states as cavities, placed, sorted and
// without repeats: every vertex the weld makes of such a part is one of its
// own corners (a cell's vertex is the first corner that fell into it), and
// stays one unless later steps move it.
std::vector<Vec3> void_corners(const RawMeshObject& raw, const Placement& place) {
  std::vector<Vec3> out;
  std::uint64_t begin = 0;
  for (std::size_t p = 0; p < raw.part_ends.size() && p < raw.part_voids.size(); ++p) {
    const std::uint64_t end = std::min<std::uint64_t>(raw.part_ends[p], raw.triangles.size());
    for (std::uint64_t i = begin; raw.part_voids[p] != 0 && i < end; ++i) {
      for (const Vec3& c : raw.triangles[static_cast<std::size_t>(i)]) {
        const Vec3 q = place.apply(c.x, c.y, c.z);
        if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)) out.push_back(q);
      }
    }
    begin = std::max(begin, end);
  }
  std::sort(out.begin(), out.end(), point_before);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Welds one raw object into `out` and drops triangles without area.
core::CoreResult<void> weld_object(std::string_view bytes, RawMeshObject& raw, const Placement& place,
                                   double t, bool several_objects, TriMesh& out) {
  std::size_t n = raw.triangles.size();
  const bool binary = raw.binary_triangles > 0;
  if (binary) {
    // Never more records than the file holds, whatever the count says.
    const std::uint64_t whole = bytes.size() >= kStlHeader ? (bytes.size() - kStlHeader) / kStlRecord : 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(raw.binary_triangles, whole));
  }
  if (n > kMaxTriangles) {
    return std::unexpected(CoreError::unsupported("a mesh object of " + numfmt::integer(n) +
                                                  " triangles; at most " + numfmt::integer(kMaxTriangles) +
                                                  " fit in one object"));
  }
  mesh::WeldGrid grid(t, n / 2 + n / 8);
  hugepages::reserve(out.triangles, n);
  mesh::WeldRun run;
  if (binary) {
    const char* records = bytes.data() + kStlHeader;
    run = mesh::weld_triangles(
        grid, n,
        [&](std::size_t i, SoupTri& tri) {
          const char* r = records + kStlRecord * i + 12;
          for (std::size_t k = 0; k < 3; ++k, r += 12) {
            tri[k] = place.apply(read_f32(r), read_f32(r + 4), read_f32(r + 8));
          }
        },
        out.triangles, false);
  } else {
    run = mesh::weld_triangles(
        grid, n,
        [&](std::size_t i, SoupTri& tri) {
          const SoupTri& src = raw.triangles[i];
          for (std::size_t k = 0; k < 3; ++k) tri[k] = place.apply(src[k].x, src[k].y, src[k].z);
        },
        out.triangles, false);
  }
  if (run.stop == mesh::WeldRun::Stop::NotFinite) {
    std::string where = "triangle " + numfmt::integer(run.at + 1);
    if (several_objects) where += " of object '" + raw.id + "'";
    return std::unexpected(CoreError::mesh_parse(where + " has a coordinate that is not a finite number"));
  }
  // The soup is not needed any more, unless its parts may be welded apart.
  if (raw.part_ends.size() <= 1) std::vector<SoupTri>().swap(raw.triangles);
  out.vertices = grid.take_vertices();
  sliver::remove_without_area(out, t);
  return {};
}

bool closes_up(const TriMesh& m) {
  const mesh::EdgeCounts census = mesh::count_edge_uses(m.triangles);
  return census.open == 0 && census.nonmanifold == 0;
}

// The parts of an object welded each on its own, so that parts that touch
// share no vertex, and triangles without area taken out.
TriMesh weld_apart(const RawMeshObject& raw, const Placement& place, double t) {
  TriMesh out;
  std::uint64_t begin = 0;
  std::vector<Tri> part;
  for (const std::uint64_t end : raw.part_ends) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    mesh::WeldGrid grid(t, n / 2 + n / 8);
    part.clear();
    mesh::weld_triangles(
        grid, n,
        [&](std::size_t i, SoupTri& tri) {
          const SoupTri& src = raw.triangles[static_cast<std::size_t>(begin) + i];
          for (std::size_t k = 0; k < 3; ++k) tri[k] = place.apply(src[k].x, src[k].y, src[k].z);
        },
        part, false);
    const auto base = static_cast<std::uint32_t>(out.vertices.size());
    const std::vector<Vec3> vertices = grid.take_vertices();
    out.vertices.insert(out.vertices.end(), vertices.begin(), vertices.end());
    for (const Tri& tri : part) out.triangles.push_back({tri[0] + base, tri[1] + base, tri[2] + base});
    begin = end;
  }
  sliver::remove_without_area(out, t);
  return out;
}

// The triangles of solids whose faces were meshed each on its own, made
// into closed shells: coincident triangles are left out (a pair of opposite
// sides is a fin that encloses nothing, where a face meets its neighbour
// along a line), and an edge where shells touch gets a vertex copy per
// sheet so that each shell closes on its own. Gives the note to report, or
// none when even so the mesh doesn't close up (`mesh` then keeps what was
// done to it). Where the copies stay in one shell, the STEP writer's vertex
// grid joins them again and its check refuses the solid; mesh outputs keep
// them.
std::optional<std::string> close_shells(TriMesh& mesh) {
  const std::uint64_t fins = repair::remove_duplicate_faces(mesh);
  std::uint64_t copies = 0;
  if (!closes_up(mesh)) copies = repair::split_nonmanifold(mesh);
  if ((fins == 0 && copies == 0) || mesh.triangles.empty() || !closes_up(mesh)) return std::nullopt;
  std::string note = "shells that touch themselves or one another are kept as they are, each closed:";
  if (fins != 0) note += " " + numfmt::integer(fins) + " duplicate triangle(s) left out";
  if (copies != 0) {
    note += std::string(fins != 0 ? "," : "") + " " + numfmt::integer(copies) +
            " vertex(es) where they touch kept apart";
  }
  return note;
}

// Every edge is run as often one way as the other: the surface closes,
// though more than two triangles may meet at an edge.
bool runs_balanced(const TriMesh& m) {
  std::vector<std::uint64_t> runs;
  runs.reserve(m.triangles.size() * 3);
  for (const Tri& t : m.triangles) {
    for (std::size_t k = 0; k < 3; ++k) runs.push_back(std::uint64_t{t[k]} << 32 | t[(k + 1) % 3]);
  }
  std::sort(runs.begin(), runs.end());
  for (auto it = runs.begin(); it != runs.end();) {
    const auto end = std::upper_bound(it, runs.end(), *it);
    const std::uint64_t back = (*it << 32) | (*it >> 32);
    const auto [lo, hi] = std::equal_range(runs.begin(), runs.end(), back);
    if (hi - lo != end - it) return false;
    it = end;
  }
  return true;
}

// One gap of a mesh that doesn't close: open edges (each used by one
// triangle) joined where they share a vertex, and the box around them.
struct Gap {
  std::uint64_t edges = 0;
  Vec3 lo{};
  Vec3 hi{};
};

// The gaps of a mesh, the one with the most edges first (ties in order of
// their lowest vertex number).
std::vector<Gap> open_gaps(const TriMesh& m) {
  const mesh_edges::EdgeTable table = mesh_edges::build(m.triangles, false);
  mesh_edges::UnionFind sets(m.vertices.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open;
  mesh_edges::for_each_edge(
      table, [&](std::uint32_t lo, std::uint32_t hi, std::span<const mesh_edges::EdgeUse> uses) {
        if (uses.size() != 1) return;
        open.emplace_back(lo, hi);
        sets.unite(lo, hi);
      });
  std::map<std::uint32_t, Gap> by_set;
  for (const auto& [a, b] : open) {
    Gap& gap = by_set[sets.find(a)];
    if (gap.edges++ == 0) gap.lo = gap.hi = m.vertices[a];
    for (const Vec3& p : {m.vertices[a], m.vertices[b]}) {
      gap.lo = {std::min(gap.lo.x, p.x), std::min(gap.lo.y, p.y), std::min(gap.lo.z, p.z)};
      gap.hi = {std::max(gap.hi.x, p.x), std::max(gap.hi.y, p.y), std::max(gap.hi.z, p.z)};
    }
  }
  std::vector<Gap> gaps;
  gaps.reserve(by_set.size());
  for (const auto& [set, gap] : by_set) gaps.push_back(gap);
  std::stable_sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.edges > b.edges; });
  return gaps;
}

std::string coordinate(double v) {
  std::string s = numfmt::trimmed(v, 3);
  return s == "-0" ? "0" : s;
}

// The warning for a STEP file's shells that stay open: how many edges, in
// how many gaps, and where the largest gaps lie (the middle of each one's
// box).
std::string open_shells_warning(const TriMesh& m) {
  constexpr std::size_t kNamed = 4;
  const std::vector<Gap> gaps = open_gaps(m);
  std::uint64_t edges = 0;
  for (const Gap& g : gaps) edges += g.edges;
  std::string where;
  for (std::size_t i = 0; i < gaps.size() && i < kNamed; ++i) {
    const Vec3 c = 0.5 * (gaps[i].lo + gaps[i].hi);
    where += (i == 0 ? "" : ", ") + numfmt::integer(gaps[i].edges) + " edge(s) around (" + coordinate(c.x) +
             ", " + coordinate(c.y) + ", " + coordinate(c.z) + ")";
  }
  if (gaps.size() > kNamed) where += ", and " + numfmt::integer(gaps.size() - kNamed) + " more";
  const std::uint64_t nonmanifold = mesh::count_edge_uses(m.triangles).nonmanifold;
  const std::string crowded =
      nonmanifold == 0 ? ""
                       : ", and " + numfmt::integer(nonmanifold) + " edge(s) where more than two faces meet";
  return "the file's own solid is open: its faces leave " + numfmt::integer(edges) + " edge(s) open in " +
         numfmt::integer(gaps.size()) + " gap(s) where faces couldn't be read or meshed, or don't meet (" +
         where + " mm)" + crowded +
         "; the triangles are written as its faces were meshed, with those gaps open";
}

// The volume a closed object encloses: its shells' signed volumes summed,
// a shell the file states as a cavity taken away whichever way it faces.
double enclosed_volume(const MeshObject& object) {
  const TriMesh& m = object.mesh;
  if (object.void_points.empty()) return std::fabs(mesh::signed_volume(m));
  double total = 0.0;
  for (const ShellFacing& shell : shell_facings(m, object.void_points)) {
    total += shell.stated_void ? -std::fabs(shell.six_volume) / 6.0 : shell.six_volume / 6.0;
  }
  return std::fabs(total);
}

// The bodies whose cavities, as solid conversion nests the object's
// shells, don't all lie clear inside them.
std::uint64_t crossing_cavities(const MeshObject& object) {
  const Nesting rule = object.stated_solids ? Nesting::StatedSolids : Nesting::ByDepth;
  const NestedShells nested = nest_shells(object.mesh, true, rule, object.void_points);
  std::uint64_t n = 0;
  for (const NestedBody& body : nested.bodies) n += crossing_void(body.outer, body.voids).has_value();
  return n;
}

}  // namespace

core::CoreResult<LoadedMesh> load_read_mesh(std::string_view bytes, RawMesh raw,
                                            const options::MeshOptions& options) {
  // A scale of 0 collapses every triangle to a point; say so instead of
  // reporting an empty mesh after loading it.
  if (options.scale == 0.0) {
    return std::unexpected(
        CoreError::invalid_option("a scale of 0 shrinks the mesh to a point; give a scale other than 0"));
  }
  if (!std::isfinite(options.scale)) {
    return std::unexpected(CoreError::invalid_option("scale " + numfmt::shortest_plain(options.scale) +
                                                     " must be a finite number"));
  }
  options::UpAxis up = options.up;
  if (up == options::UpAxis::Auto) up = raw.y_up ? options::UpAxis::Y : options::UpAxis::Z;
  const Placement place{raw.unit_scale * options.scale, up == options::UpAxis::Y};
  const double t = mesh::floor_tolerance(options.merge_distance);

  LoadedMesh loaded;
  loaded.up = up;
  loaded.unit_stated = raw.unit_stated;
  loaded.objects.reserve(raw.objects.size());
  const bool several = raw.objects.size() > 1;
  for (RawMeshObject& object : raw.objects) {
    if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
    MeshObject out;
    out.input_triangles = object.binary_triangles + object.triangles.size();
    out.stated_solids = !object.part_ends.empty();
    out.void_points = void_corners(object, place);
    if (auto welded = weld_object(bytes, object, place, t, several, out.mesh); !welded) {
      return std::unexpected(std::move(welded.error()));
    }
    // Parts that close up each on its own but not once welded together
    // touch one another: they are kept apart.
    const bool from_shells = !object.part_ends.empty();
    const bool several_parts = object.part_ends.size() > 1;
    if (from_shells && !progress::cancel_requested() && !closes_up(out.mesh)) {
      TriMesh apart = several_parts ? weld_apart(object, place, t) : out.mesh;
      if (several_parts && closes_up(apart)) {
        out.mesh = std::move(apart);
        raw.notes.push_back({"the " + numfmt::integer(object.part_ends.size()) +
                                 " shells touch one another: kept apart, each closed on its own",
                             false});
      } else if (!options.repair && !options.surface_body) {
        if (std::optional<std::string> note = close_shells(apart)) {
          out.mesh = std::move(apart);
          raw.notes.push_back({std::move(*note), false});
        } else if (options.format != core::MeshFormat::Step && !apart.triangles.empty() &&
                   runs_balanced(apart)) {
          // Faces of one shell meet again along an edge and no vertex copy
          // parts them: a mesh output takes the triangles as the faces were
          // meshed, each shell closed, as a STEP reader's own mesh export
          // writes them.
          const mesh::EdgeCounts census = mesh::count_edge_uses(apart.triangles);
          out.mesh = std::move(apart);
          out.faces_as_meshed = true;
          raw.notes.push_back(
              {"the shells are written as their faces were meshed, each closed; faces of one "
               "shell meet again along " +
                   numfmt::integer(census.nonmanifold) + " edge(s), so no solid can be made of them",
               false});
        } else if (options.format != core::MeshFormat::Step && !apart.triangles.empty()) {
          // The shells stay open: a mesh output takes the triangles as the
          // faces were meshed, gaps and all, as a STEP reader's own mesh
          // export writes them, and says where the gaps are.
          out.mesh = std::move(apart);
          out.faces_as_meshed = true;
          raw.notes.push_back({open_shells_warning(out.mesh), true});
        }
      }
    }
    if (several_parts) std::vector<SoupTri>().swap(object.triangles);
    if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
    if (options.repair)
      out.repair = repair::repair_mesh(out.mesh, options.merge_distance, options.repair_max_hole);
    out.id = std::move(object.id);
    out.name = std::move(object.name);
    out.colour = object.colour;
    loaded.objects.push_back(std::move(out));
  }
  if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
  loaded.report.notes = std::move(raw.notes);
  return loaded;
}

std::string color_hex(const Rgb& c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (const std::uint8_t v : {c.r, c.g, c.b}) {
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

std::array<double, 3> mesh_size(const TriMesh& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Vec3 lo{kInf, kInf, kInf};
  Vec3 hi{-kInf, -kInf, -kInf};
  for (const Vec3& p : m.vertices) {
    // Comparisons with NaN are false, so NaN coordinates are passed over.
    if (p.x < lo.x) lo.x = p.x;
    if (p.x > hi.x) hi.x = p.x;
    if (p.y < lo.y) lo.y = p.y;
    if (p.y > hi.y) hi.y = p.y;
    if (p.z < lo.z) lo.z = p.z;
    if (p.z > hi.z) hi.z = p.z;
  }
  return {hi.x >= lo.x ? hi.x - lo.x : 0.0, hi.y >= lo.y ? hi.y - lo.y : 0.0,
          hi.z >= lo.z ? hi.z - lo.z : 0.0};
}

double largest_extent(const std::vector<MeshObject>& objects) {
  double largest = 0;
  for (const MeshObject& object : objects) {
    // A NaN extent never wins the comparison.
    for (const double d : mesh_size(object.mesh))
      if (d > largest) largest = d;
  }
  return largest;
}

std::vector<core::MeshObjectReport> mesh_stats(const std::vector<MeshObject>& objects) {
  std::vector<core::MeshObjectReport> rows;
  rows.reserve(objects.size());
  for (const MeshObject& object : objects) {
    const TriMesh& m = object.mesh;
    core::MeshObjectReport row;
    row.id = object.id;
    row.name = object.name;
    row.triangles = object.input_triangles;

    // One edge table serves the census, the shells and the fans.
    const mesh_edges::EdgeTable table = mesh_edges::build(m.triangles, true);
    const mesh::EdgeCounts census = mesh::count_edge_uses(table);
    row.open_edges = census.open;
    row.nonmanifold_edges = census.nonmanifold;
    row.shells = mesh::count_shells(table);
    row.nonmanifold_vertices = repair::count_pinched_vertices(m, table);
    if (object.repair)
      row.nonmanifold_before = {{object.repair->nonmanifold_edges, object.repair->pinched_vertices}};
    const bool closed = row.open_edges == 0 && row.nonmanifold_edges == 0;
    row.watertight = closed && !m.triangles.empty();
    if (object.colour) row.color = color_hex(*object.colour);

    row.size_mm = mesh_size(m);
    row.volume_mm3 = closed ? enclosed_volume(object) : 0.0;
    if (closed && row.shells > 1) row.crossing_cavities = crossing_cavities(object);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace corvantile::mesh
