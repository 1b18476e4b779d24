/*
 * Turns solids, meshes and ready-made entity text into numbered STEP entities on a StepWriter.
 * write_step_solids picks a shell adapter for a body, write_shell runs it face by face, and
 * finish_solid wraps the shells in a solid. Within a shell an entity is queued after those it
 * refers to: vertices, edges, loops, then the face. The writer carries the state between steps:
 * next_id predicts numbers, list_ids and bound_ids collect the open face's members, face_ids the
 * open shell's. write_styles has to come last, because it reads the coloured solids noted on the
 * way.
 */
#include "core/step/step_solids.h"

#include <charconv>
#include <cmath>
#include <span>
#include <unordered_map>

#include "core/mesh/mesh_geom.h"
#include "core/progress.h"

namespace corvantile::step {

namespace {

using geom3d::cross;
using geom3d::length;

// Queue length above which write_face formats and empties the queue. It is tested between faces,
// so one large face can push the queue well past it.
constexpr std::size_t kFlushAbove = 65535;

// A vector shorter than 1e-15 gives the zero vector instead of a division by almost nothing; (0,
// 3, 4) gives (0, 0.6, 0.8).
Vec3 unit_or_zero(Vec3 v) {
  const double len = length(v);
  if (len < 1e-15) return {};
  return {v.x / len, v.y / len, v.z / len};
}

// Queue operands are 64-bit integers, so coordinates travel as their bit patterns and become reals
// again when the line is formatted. Serves points and directions alike.
std::uint64_t point_entity(StepWriter& w, PendingKind kind, Vec3 p) {
  return w.queue_entity(kind, real_bits(p.x), real_bits(p.y), real_bits(p.z));
}

// The VERTEX_POINT of a point: the one of an earlier point of the shell on
// the same 1e-6 mm grid cell, or a new one at this point.
std::uint64_t vertex(StepWriter& w, Vec3 p) {
  // The number is stored before the entity exists: the point takes next_id and the VERTEX_POINT
  // the one after. With next_id at 20, the point is #20 and the vertex #21. Queuing anything else
  // in between would make the stored number wrong.
  const auto [id, fresh] = w.vertex_ids.find_or_insert(grid_key(p.x, p.y, p.z), w.next_id + 1);
  if (fresh) {
    const std::uint64_t n = point_entity(w, PendingKind::CartesianPoint, p);
    w.queue_entity(PendingKind::VertexPoint, n);
  }
  return id;
}

// One face's use of a shared edge: the EDGE_CURVE's number, and whether the face runs along it in
// the curve's own direction.
struct EdgeUse {
  std::uint64_t edge = 0;
  bool same = true;
};

// The straight EDGE_CURVE between two vertices (numbers p and q at points P
// and Q): shared when the shell already has one between them. It always
// runs from the lower-numbered vertex to the higher one, its LINE starting
// at that vertex's point as met here.
EdgeUse line_edge(StepWriter& w, Vec3 P, Vec3 Q, std::uint64_t p, std::uint64_t q) {
  const std::uint64_t lo = std::min(p, q);
  const std::uint64_t hi = std::max(p, q);
  // Five entities follow when the edge is new, the EDGE_CURVE last, hence + 4. With next_id at 50:
  // point #50, direction #51, vector #52, line #53, edge #54. Adding or reordering an entity below
  // means changing this offset and the n + k references with it.
  const auto [id, fresh] = w.line_edges.find_or_insert({lo, hi}, w.next_id + 4);
  if (fresh) {
    const Vec3 S = p <= q ? P : Q;
    const Vec3 T = p <= q ? Q : P;
    const Vec3 d = T - S;
    const double len = length(d);
    const Vec3 u = len < 1e-15 ? Vec3{} : Vec3{d.x / len, d.y / len, d.z / len};
    const std::uint64_t n = point_entity(w, PendingKind::CartesianPoint, S);
    point_entity(w, PendingKind::Direction, u);
    w.queue_entity(PendingKind::Vector, n + 1, real_bits(len));
    w.queue_entity(PendingKind::Line, n, n + 2);
    w.queue_entity(PendingKind::EdgeCurve, lo, hi, n + 3);
  }
  // For p = 21 and q = 14 the curve runs from #14 to #21, so this use is reversed and same is
  // false. The neighbouring face, going from 14 to 21, finds the same edge with same true.
  return {id, p <= q};
}

// The circular EDGE_CURVE of a circle edge: it runs counter-clockwise about
// the axis from its start vertex to its end vertex, and its circle's
// reference direction points at the start vertex.
EdgeUse circle_edge(StepWriter& w, const Edge& e) {
  // Both vertices are settled before next_id is read for the edge, because each of them may queue
  // two entities and move it.
  const std::uint64_t vs = vertex(w, e.start);
  const std::uint64_t ve = vertex(w, e.end);
  // When sense is false the face follows the circle clockwise, so the curve, which runs
  // counter-clockwise, starts at the edge's end.
  const std::uint64_t first = e.sense ? vs : ve;
  const std::uint64_t second = e.sense ? ve : vs;
  const Vec3 F = e.sense ? e.start : e.end;
  // The two vertex numbers stay in running order instead of being sorted as for lines: from A to B
  // and from B to A are the two different arcs of one circle. Centre and radius are compared on
  // the 1e-6 grid, so small rounding differences between two faces still meet in one edge.
  const ArcKey key{static_cast<std::int64_t>(first), static_cast<std::int64_t>(second),
                   grid_micro(e.centre.x),           grid_micro(e.centre.y),
                   grid_micro(e.centre.z),           grid_micro(e.radius)};
  // Six entities follow when the arc is new, the EDGE_CURVE last: with next_id at 50, centre #50,
  // axis #51, reference #52, placement #53, circle #54, edge #55.
  const auto [id, fresh] = w.arc_edges.find_or_insert(key, w.next_id + 5);
  if (fresh) {
    const Vec3 ref = unit_or_zero(F - e.centre);
    const std::uint64_t n = point_entity(w, PendingKind::CartesianPoint, e.centre);
    point_entity(w, PendingKind::Direction, e.axis);
    point_entity(w, PendingKind::Direction, ref);
    w.queue_entity(PendingKind::Axis2Placement3d, n, n + 1, n + 2);
    w.queue_entity(PendingKind::Circle, n + 3, real_bits(e.radius));
    w.queue_entity(PendingKind::EdgeCurve, first, second, n + 4);
  }
  return {id, e.sense};
}

// Appends the use to list_ids, where a loop's edges must lie side by side: between taking k0 and
// calling finish_loop nothing else may be added to that list. Count mode still takes the number
// but keeps no list, as no text is made from it.
void oriented_edge(StepWriter& w, EdgeUse use) {
  const std::uint64_t id = w.queue_entity(PendingKind::OrientedEdge, use.edge, 0, 0, use.same);
  if (w.mode != WriteMode::Count) w.list_ids.push_back(id);
}

// Closes the loop whose oriented edges start at list_ids[k0].
void finish_loop(StepWriter& w, std::size_t k0, std::size_t count, bool outer) {
  const auto start = static_cast<std::uint32_t>(k0);
  // The loop stores no edges itself, just how many there are and where they start in list_ids;
  // they are looked up when the queue is formatted.
  const std::uint64_t loop = w.queue_entity(PendingKind::EdgeLoop, count, 0, 0, false, start);
  // The flag picks FACE_OUTER_BOUND over FACE_BOUND. The bound's number waits in bound_ids until
  // write_face gathers it.
  const std::uint64_t bound = w.queue_entity(PendingKind::FaceBound, loop, 0, 0, outer);
  if (w.mode != WriteMode::Count) w.bound_ids.push_back(bound);
}

// The placement refers to n, n + 1 and n + 2, which holds because queued entities are numbered one
// after another.
std::uint64_t write_placement(StepWriter& w, Vec3 point, Vec3 axis, Vec3 ref) {
  const std::uint64_t n = point_entity(w, PendingKind::CartesianPoint, point);
  point_entity(w, PendingKind::Direction, axis);
  point_entity(w, PendingKind::Direction, ref);
  return w.queue_entity(PendingKind::Axis2Placement3d, n, n + 1, n + 2);
}

// Ends a face whose loops have all been through finish_loop. The direction is the plane's normal
// or the cylinder's axis and need not have unit length; the radius counts for cylinders alone.
void write_face(StepWriter& w, FaceKind kind, Vec3 point, Vec3 direction, double radius, bool sense) {
  const Vec3 axis = unit_or_zero(direction);
  // The reference direction must be perpendicular to the axis, so it is a cross product with X, or
  // with Y when the axis lies too close to X for that to be stable. An axis of (0, 0, 1) gives (0,
  // 1, 0), and (1, 0, 0) gives (0, 0, 1).
  const Vec3 ref = unit_or_zero(std::fabs(axis.x) < 0.9 ? cross(axis, {1, 0, 0}) : cross(axis, {0, 1, 0}));
  const std::uint64_t placement = write_placement(w, point, axis, ref);
  const std::uint64_t surface = kind == FaceKind::Cylinder ? w.queue_entity(PendingKind::CylindricalSurface,
                                                                            placement, real_bits(radius))
                                                           : w.queue_entity(PendingKind::Plane, placement);
  // The bounds go into list_ids behind the edges of the same face. For a triangle met with an
  // empty list, the edges sit at 0 to 2 and the one bound at 3, so start is 3 and count is 1.
  const auto start = static_cast<std::uint32_t>(w.list_ids.size());
  const std::size_t count = w.bound_ids.size();
  if (w.mode != WriteMode::Count) w.list_ids.insert(w.list_ids.end(), w.bound_ids.begin(), w.bound_ids.end());
  // Emptied here so that the next face does not inherit these bounds; count has to be read before
  // this.
  w.bound_ids.clear();
  const std::uint64_t face = w.queue_entity(PendingKind::AdvancedFace, count, surface, 0, sense, start);
  if (w.mode != WriteMode::Count) w.face_ids.push_back(face);
  // The flush also clears list_ids, and the start positions of queued loops point into it. Here no
  // loop or face is half built, so no position outlives the list. A flush in the middle of a face
  // would break that.
  if (w.queue.size() > kFlushAbove) flush_pending(w);
}

// ---- the three kinds of shell --------------------------------------------------

// A shell of face records.
struct FaceShell {
  // A reference, so the faces must outlive the adapter; it is built for a single write_shell call.
  const std::vector<Face>& faces;

  std::size_t size() const { return faces.size(); }
  // Counts edge uses over all loops. write_shell halves it to size the edge table: a cube has 6 x
  // 4 = 24 corners and 12 edges.
  std::size_t corners() const {
    std::size_t n = 0;
    for (const Face& f : faces) {
      for (const auto& loop : f.loops) n += loop.size();
    }
    return n;
  }
  // A rough figure used just to reserve room, so it need not be exact: a cube gives 12 for its 8
  // vertices.
  std::size_t vertices() const { return corners() / 2; }
  void write(StepWriter& w, std::size_t i) const {
    const Face& f = faces[i];
    for (std::size_t j = 0; j < f.loops.size(); ++j) {
      const std::size_t k0 = w.list_ids.size();
      for (const Edge& e : f.loops[j]) {
        if (e.kind == EdgeKind::Circle) {
          oriented_edge(w, circle_edge(w, e));
        } else {
          // Looked up in separate statements because C++ leaves the order of call arguments open,
          // and the order decides which new vertex gets the lower number.
          const std::uint64_t p = vertex(w, e.start);
          const std::uint64_t q = vertex(w, e.end);
          oriented_edge(w, line_edge(w, e.start, e.end, p, q));
        }
      }
      // The first loop is the outer bound, the later ones are holes, so the order of loops in the
      // record matters.
      finish_loop(w, k0, f.loops[j].size(), j == 0);
    }
    write_face(w, f.kind, f.point, f.direction, f.radius, f.sense);
  }
};

// Vertex numbers of a shell's mesh vertices, looked up by position the
// first time each index is met.
class IndexedVertices {
 public:
  // Holds for one shell only, as write_shell clears the writer's vertex table: reusing an instance
  // for another shell would bring back the earlier shell's numbers.
  explicit IndexedVertices(const std::vector<Vec3>& vertices)
      : vertices_(vertices), ids_(vertices.size(), 0) {}
  std::uint64_t operator()(StepWriter& w, std::uint32_t i) {
    // 0 can stand for "not met yet" because vertex numbers are at least next_id + 1. Two indices
    // on one grid cell still end up with the same number, since vertex() decides by position.
    if (ids_[i] == 0) ids_[i] = vertex(w, vertices_[i]);
    return ids_[i];
  }

 private:
  const std::vector<Vec3>& vertices_;
  std::vector<std::uint64_t> ids_;
};

// A triangle mesh written as one plane face per triangle.
struct MeshShell {
  const MeshPart& mesh;
  // Mutable because write() is const for write_shell while the lookup fills in numbers as it goes.
  mutable IndexedVertices ids;

  std::size_t size() const { return mesh.triangles.size(); }
  std::size_t corners() const { return 3 * mesh.triangles.size(); }
  std::size_t vertices() const { return mesh.vertices.size(); }
  void write(StepWriter& w, std::size_t i) const {
    const auto& t = mesh.triangles[i];
    const std::size_t k0 = w.list_ids.size();
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k];
      // Wraps round to the first corner, so the edges are 0-1, 1-2 and 2-0.
      const std::uint32_t b = t[(k + 1) % 3];
      const std::uint64_t p = ids(w, a);
      const std::uint64_t q = ids(w, b);
      oriented_edge(w, line_edge(w, mesh.vertices[a], mesh.vertices[b], p, q));
    }
    finish_loop(w, k0, 3, true);
    const Vec3 A = mesh.vertices[t[0]];
    // The normal follows the corner order by the right-hand rule, which is why the face is written
    // with sense true. A triangle without area gets the zero vector.
    const Vec3 n = unit_or_zero(cross(mesh.vertices[t[1]] - A, mesh.vertices[t[2]] - A));
    write_face(w, FaceKind::Plane, A, n, 0.0, true);
  }
};

// A mesh written through its planar faces; without faces, one face per
// triangle (what the faces of an unmerged mesh would say, without holding a
// record per triangle).
struct PlanarFaces {
  const PlanarShell& shell;
  mutable IndexedVertices ids;

  // Decides what an index means in write(): a triangle when there are no faces, otherwise a face.
  // size() and corners() must make the same choice.
  bool faceted() const { return shell.faces.empty(); }
  std::size_t size() const { return faceted() ? shell.mesh.triangles.size() : shell.faces.size(); }
  std::size_t corners() const {
    if (faceted()) return 3 * shell.mesh.triangles.size();
    std::size_t n = 0;
    for (const mesh::PlanarFace& f : shell.faces) {
      for (const auto& loop : f.loops) n += loop.size();
    }
    return n;
  }
  std::size_t vertices() const { return shell.mesh.vertices.size(); }
  void write(StepWriter& w, std::size_t i) const {
    const std::vector<Vec3>& v = shell.mesh.vertices;
    if (faceted()) {
      const mesh::Tri& t = shell.mesh.triangles[i];
      write_loop(w, t, true);
      write_face(w, FaceKind::Plane, v[t[0]], mesh::triangle_normal(shell.mesh, i), 0.0, true);
      return;
    }
    const mesh::PlanarFace& f = shell.faces[i];
    for (std::size_t j = 0; j < f.loops.size(); ++j) write_loop(w, f.loops[j], j == 0);
    // Any corner can serve as the plane's point, so the first is taken; a face therefore needs at
    // least one loop, and its first loop at least one vertex.
    write_face(w, FaceKind::Plane, v[f.loops.front().front()], f.normal, 0.0, true);
  }

 private:
  // Takes a span so that a triangle's three indices and a face loop of any length go through the
  // same code.
  void write_loop(StepWriter& w, std::span<const std::uint32_t> loop, bool outer) const {
    const std::vector<Vec3>& v = shell.mesh.vertices;
    const std::size_t k0 = w.list_ids.size();
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const std::uint32_t a = loop[k];
      const std::uint32_t b = loop[(k + 1) % loop.size()];
      const std::uint64_t p = ids(w, a);
      const std::uint64_t q = ids(w, b);
      oriented_edge(w, line_edge(w, v[a], v[b], p, q));
    }
    finish_loop(w, k0, loop.size(), outer);
  }
};

// Writes one shell and returns the number of its CLOSED_SHELL. The adapter supplies size(),
// corners(), vertices() and write(w, i). The tables are cleared first, so vertices and edges are
// shared within a shell but not between shells.
template <typename Shell>
std::uint64_t write_shell(StepWriter& w, const Shell& shell) {
  const std::size_t n = shell.size();
  w.face_ids.clear();
  w.vertex_ids.clear();
  w.line_edges.clear();
  w.arc_edges.clear();
  // Each straight edge is met twice, once from each of its faces.
  w.vertex_ids.reserve(shell.vertices());
  w.line_edges.reserve(shell.corners() / 2);
  // A counting pass reports 0 to 0.4, a streaming pass 0.4 to 1.0, and a memory pass the whole
  // range. Halfway through a shell, streaming reports 0.4 + 0.6 x 0.5 = 0.7.
  const double lo = w.mode == WriteMode::Stream ? 0.4 : 0.0;
  const double hi = w.mode == WriteMode::Count ? 0.4 : 1.0;
  const bool active = progress::is_active();
  for (std::size_t i = 0; i < n; ++i) {
    if (active) {
      // Progress is reported at face 0 and then once per 4096 faces; the faces between just check
      // for a cancel. Either way the loop is left early and the shell is still closed below, so
      // later references to it have a target.
      if (i % 4096 == 0) {
        const double f = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(n);
        if (progress::progress_stage("write", f)) break;
      } else if (progress::is_cancelled()) {
        break;
      }
    }
    shell.write(w, i);
  }
  // The face list comes from face_ids and not list_ids, because flushes during the shell empty
  // list_ids.
  return write_direct(w, [&](std::string& out) {
    out += "CLOSED_SHELL('',(";
    format_ref_list(out, w.face_ids);
    out += "))";
  });
}

// The views may point at temporaries such as a ref_text result, which live until the call ends;
// the text is copied at once and no view is kept.
void append_text(std::string& out, std::string_view a, std::string_view b, std::string_view c = {}) {
  out += a;
  out += b;
  out += c;
}

std::string ref_text(std::uint64_t id) {
  return "#" + std::to_string(id);
}

// The solid around an outer shell already written: the voids' shells, their
// references and the solid itself.
template <typename WriteVoid>
void finish_solid(StepWriter& w, const std::string& name, const std::optional<Rgb>& colour,
                  std::uint64_t outer, std::size_t voids, WriteVoid&& write_void) {
  std::vector<std::uint64_t> refs;
  refs.reserve(voids);
  for (std::size_t k = 0; k < voids; ++k) {
    const std::uint64_t s = write_void(k);
    // The void's shell is written first because this line refers to its number. The .F. uses that
    // shell with its orientation reversed.
    refs.push_back(write_direct(
        w, [&](std::string& out) { append_text(out, "ORIENTED_CLOSED_SHELL('',*,", ref_text(s), ",.F.)"); }));
  }
  const std::string text = encode_string(name);
  const std::uint64_t solid = write_direct(w, [&](std::string& out) {
    if (refs.empty()) {
      append_text(out, "MANIFOLD_SOLID_BREP('", text, "',");
      out += ref_text(outer);
      out += ')';
    } else {
      append_text(out, "BREP_WITH_VOIDS('", text, "',");
      out += ref_text(outer);
      out += ",(";
      format_ref_list(out, refs);
      out += "))";
    }
  });
  // Recorded in both lists by number: solid_ids for each solid, styled just for those with a
  // colour, which write_styles turns into styles.
  w.solid_ids.push_back(solid);
  if (colour) w.styled.push_back({solid, *colour});
}

// ---- pre-written entities --------------------------------------------------------

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The entity text with blanks outside strings dropped and references
// renumbered through the table (references without an entry keep their
// number).
std::string renumber(std::string_view text, const std::unordered_map<std::uint64_t, std::uint64_t>& table) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      // A doubled quote inside a string flips the state twice and so leaves it in the string. With
      // 7 mapped to 107, "LINE('#7', #7)" becomes "LINE('#7',#107)".
      in_string = !in_string;
      out.push_back(c);
      continue;
    }
    if (in_string) {
      out.push_back(c);
      continue;
    }
    if (is_blank(c)) continue;
    if (c == '#' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      std::uint64_t number = 0;
      const auto res = std::from_chars(text.data() + i + 1, text.data() + j, number);
      // A reference too large for 64 bits is treated as number 0.
      if (res.ec != std::errc()) number = 0;
      const auto it = table.find(number);
      out += ref_text(it != table.end() ? it->second : number);
      // Stops on the last digit, as the loop's own step moves past it.
      i = j - 1;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

void write_entities(StepWriter& w, const EntityShape& shape, const ExportBody& body) {
  // flush_pending works out the first queued number as next_id minus the queue's length. Taking a
  // block of numbers while entities were still queued would shift their numbers.
  flush_pending(w);
  const std::uint64_t base = w.next_id;
  std::unordered_map<std::uint64_t, std::uint64_t> table;
  table.reserve(shape.lines.size());
  for (std::size_t i = 0; i < shape.lines.size(); ++i) table[shape.lines[i].first] = base + i;
  w.next_id += shape.lines.size();
  std::unordered_map<std::uint64_t, bool> solids;
  for (const std::uint64_t s : shape.solids) solids[s] = true;
  const std::string name = encode_string(body.name);
  for (std::size_t i = 0; i < shape.lines.size(); ++i) {
    // Counting needs the numbers, already taken above, but no text.
    if (w.mode == WriteMode::Count) break;
    std::string text = renumber(shape.lines[i].second, table);
    if (solids.contains(shape.lines[i].first)) {
      // Puts the body's name in place of the solid's first string. Searching for the opening
      // parenthesis and quote side by side works because renumber has already dropped blanks
      // between them. Without such a string the text stays as it is.
      const std::size_t open = text.find("('");
      const std::size_t close = open == std::string::npos ? open : text.find('\'', open + 2);
      if (close != std::string::npos)
        text = text.substr(0, open) + "('" + name + "'" + text.substr(close + 1);
    }
    write_line(w, base + i, text);
  }
  for (const std::uint64_t s : shape.solids) {
    // A solid number without a line breaks the record's invariant; it is
    // left out rather than pointing the header at an unrelated entity.
    const auto it = table.find(s);
    if (it == table.end()) continue;
    const std::uint64_t id = it->second;
    w.solid_ids.push_back(id);
    if (body.colour) w.styled.push_back({id, *body.colour});
  }
}

}  // namespace

void write_step_solids(StepWriter& w, const std::vector<ExportBody>& bodies,
                       const std::vector<PlanarSolid>& solids) {
  for (const ExportBody& body : bodies) {
    // The outer shell is written before finish_solid runs, and the voids follow from inside it
    // through the callback.
    if (const auto* solid = std::get_if<SolidShape>(&body.shape)) {
      const std::uint64_t outer = write_shell(w, FaceShell{solid->faces});
      finish_solid(w, body.name, body.colour, outer, solid->voids.size(),
                   [&](std::size_t k) { return write_shell(w, FaceShell{solid->voids[k]}); });
    } else if (const auto* mesh = std::get_if<MeshPart>(&body.shape)) {
      const std::uint64_t outer = write_shell(w, MeshShell{*mesh, IndexedVertices(mesh->vertices)});
      // With no voids the callback is not called; it is there to satisfy the template.
      finish_solid(w, body.name, body.colour, outer, 0, [](std::size_t) { return std::uint64_t{0}; });
    } else {
      write_entities(w, std::get<EntityShape>(body.shape), body);
    }
  }
  for (const PlanarSolid& solid : solids) {
    const std::uint64_t outer =
        write_shell(w, PlanarFaces{solid.shell, IndexedVertices(solid.shell.mesh.vertices)});
    finish_solid(w, solid.name, solid.colour, outer, solid.voids.size(), [&](std::size_t k) {
      return write_shell(w, PlanarFaces{solid.voids[k], IndexedVertices(solid.voids[k].mesh.vertices)});
    });
  }
}

void write_styles(StepWriter& w) {
  // Without coloured solids nothing is written, which avoids an empty style list.
  if (w.styled.empty()) return;
  std::vector<std::uint64_t> items;
  items.reserve(w.styled.size());
  for (const StepWriter::Styled& s : w.styled) {
    auto component = [](std::uint8_t c) {
      // Maps 0..255 to 0..1: 0 is written as "0.", 128 as "0.501960784" and 255 as "1.".
      const double v = static_cast<double>(c) / 255.0;
      return format_real(std::fabs(v) < 5e-10 ? 0.0 : v);
    };
    std::uint64_t prev = write_direct(w, [&](std::string& out) {
      out += "COLOUR_RGB('',";
      out += component(s.colour.r);
      out += ',';
      out += component(s.colour.g);
      out += ',';
      out += component(s.colour.b);
      out += ')';
    });
    // Each entry wraps the entity before it, starting from the colour, so prev moves up the chain.
    // kChain and kClose are read with the same index and must keep their brackets matched.
    static constexpr std::string_view kChain[] = {
        "FILL_AREA_STYLE_COLOUR('',", "FILL_AREA_STYLE('',(",        "SURFACE_STYLE_FILL_AREA(",
        "SURFACE_SIDE_STYLE('',(",    "SURFACE_STYLE_USAGE(.BOTH.,", "PRESENTATION_STYLE_ASSIGNMENT(("};
    static constexpr std::string_view kClose[] = {")", "))", ")", "))", ")", "))"};
    for (std::size_t k = 0; k < 6; ++k) {
      prev =
          write_direct(w, [&](std::string& out) { append_text(out, kChain[k], ref_text(prev), kClose[k]); });
    }
    items.push_back(write_direct(w, [&](std::string& out) {
      append_text(out, "STYLED_ITEM('',(", ref_text(prev), "),");
      out += ref_text(s.solid);
      out += ')';
    }));
  }
  write_direct(w, [&](std::string& out) {
    out += "MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION('',(";
    // A literal reference, unlike the others here, so it does not follow changes in how entities
    // are numbered.
    format_ref_list(out, items);
    out += "),#12)";
  });
}

}  // namespace corvantile::step
