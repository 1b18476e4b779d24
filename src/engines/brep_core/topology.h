#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/shell_condition.h"
#include "engines/brep_core/handle.h"

namespace corvantile::brep_core {

using geom3d::Vec3;
using Vertex = Shared<Vec3>;

// Whether an edge's curve is a pole or an apex; curves of kinds that never
// are have this answer, the others their own overload (found by argument
// lookup).
template <class C>
bool is_degenerate(const C&) {
  return false;
}

// An edge: the two ends of its curve in the curve's own direction, the shared
// curve, and whether it is travelled from front to back. Its identity is the
// curve handle.
template <class C>
struct Edge {
  Vertex front;
  Vertex back;
  Shared<C> curve;
  bool flag = true;

  const Vertex& start() const { return flag ? front : back; }
  const Vertex& end() const { return flag ? back : front; }
  Edge inverse() const { return Edge{front, back, curve, !flag}; }
};

template <class C>
bool degenerate_edge(const Edge<C>& e) {
  return e.curve.inspect([](const C& c) { return is_degenerate(c); });
}

template <class C>
using Wire = std::deque<Edge<C>>;

// A face: its stored wires (outer first), its shared surface and whether its
// normal is the surface's. Its identity is the surface handle.
template <class C, class S>
struct Face {
  std::vector<Wire<C>> wires;
  Shared<S> surface;
  bool flag = true;
};

template <class C, class S>
using Shell = std::vector<Face<C, S>>;

// New vertices for the vertices of a source, one for each, with a copy of
// the point, so that shared vertices stay shared.
class VertexCopies {
 public:
  Vertex operator()(const Vertex& v) {
    auto it = copies_.find(v.id());
    if (it != copies_.end()) return it->second;
    Vertex nv = Vertex::make(v.read());
    copies_.emplace(v.id(), nv);
    return nv;
  }

 private:
  std::map<std::uint64_t, Vertex> copies_;
};

template <class C>
Wire<C> reversed(const Wire<C>& wire) {
  Wire<C> out;
  for (auto it = wire.rbegin(); it != wire.rend(); ++it) out.push_back(it->inverse());
  return out;
}

// The boundaries of a face as seen from the face.
template <class C, class S>
std::vector<Wire<C>> boundaries(const Face<C, S>& face) {
  if (face.flag) return face.wires;
  std::vector<Wire<C>> out;
  out.reserve(face.wires.size());
  for (const auto& w : face.wires) out.push_back(reversed(w));
  return out;
}

// Calls f with each edge of the face's boundaries as seen from the face, in
// the order boundaries(face) lists them, without copying the wires.
template <class C, class S, class F>
void for_each_boundary_edge(const Face<C, S>& face, F&& f) {
  for (const auto& w : face.wires) {
    if (face.flag) {
      for (const auto& e : w) f(e);
    } else {
      for (auto it = w.rbegin(); it != w.rend(); ++it) f(it->inverse());
    }
  }
}

// The starting vertex of each edge as travelled and, for a wire that does not
// close, the end of its last edge.
template <class C>
std::vector<Vertex> vertex_walk(const Wire<C>& wire) {
  std::vector<Vertex> out;
  for (const auto& e : wire) out.push_back(e.start());
  if (!wire.empty() && !(wire.back().end() == wire.front().start())) out.push_back(wire.back().end());
  return out;
}

using ::corvantile::condition_name;
using ::corvantile::ShellCondition;

// Edge uses over the boundaries of all faces as seen from the faces; a
// shell without edges counts as closed.
template <class C, class S>
ShellCondition shell_condition(const Shell<C, S>& shell) {
  struct Uses {
    int forward = 0;
    int backward = 0;
  };
  std::map<std::uint64_t, Uses> uses;
  for (const auto& face : shell)
    for_each_boundary_edge(face, [&](const Edge<C>& e) {
      if (degenerate_edge(e)) return;
      auto& u = uses[e.curve.id()];
      (e.flag ? u.forward : u.backward) += 1;
    });
  bool regular = false;
  bool closed = true;
  for (const auto& [id, u] : uses) {
    if (u.forward + u.backward >= 3) return ShellCondition::Irregular;
    if (u.forward == 2 || u.backward == 2) regular = true;
    if (u.forward + u.backward != 2) closed = false;
  }
  if (regular) return ShellCondition::Regular;
  return closed ? ShellCondition::Closed : ShellCondition::Oriented;
}

// The boundary edges of a shell chained end to start, as open loops.
template <class C, class S>
std::vector<Wire<C>> boundary_loops(const Shell<C, S>& shell) {
  // Uses counted first; the edges used once are then taken in the order
  // the faces' boundaries run.
  std::map<std::uint64_t, int> count;
  for (const auto& face : shell)
    for_each_boundary_edge(face, [&](const Edge<C>& e) {
      if (!degenerate_edge(e)) count[e.curve.id()] += 1;
    });
  std::vector<Edge<C>> open;
  for (const auto& face : shell)
    for_each_boundary_edge(face, [&](const Edge<C>& e) {
      if (degenerate_edge(e)) return;
      if (auto it = count.find(e.curve.id()); it != count.end() && it->second == 1) open.push_back(e);
    });
  std::map<std::uint64_t, Edge<C>> filed;
  for (const auto& e : open) filed.insert_or_assign(e.start().id(), e);
  std::vector<Wire<C>> loops;
  // Each loop starts from the first open edge whose start is still filed;
  // a start once taken stays taken, so the search goes on from where the
  // last one stopped.
  std::size_t first = 0;
  while (!filed.empty()) {
    Wire<C> loop;
    for (; first < open.size(); ++first) {
      auto it = filed.find(open[first].start().id());
      if (it == filed.end()) continue;
      loop.push_back(it->second);
      filed.erase(it);
      break;
    }
    if (loop.empty()) break;
    for (;;) {
      auto it = filed.find(loop.back().end().id());
      if (it == filed.end()) break;
      loop.push_back(it->second);
      filed.erase(it);
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

// For every face that has an edge, the faces sharing an edge with it, in the
// order of the first edge they share (faces identified by surface and flag).
template <class C, class S>
std::vector<std::vector<std::size_t>> face_adjacency(const Shell<C, S>& shell) {
  std::map<std::uint64_t, std::vector<std::size_t>> by_edge;
  std::vector<std::uint64_t> edge_order;
  for (std::size_t f = 0; f < shell.size(); ++f)
    for (const auto& wire : shell[f].wires)
      for (const auto& e : wire) {
        if (degenerate_edge(e)) continue;
        auto& list = by_edge[e.curve.id()];
        if (list.empty()) edge_order.push_back(e.curve.id());
        list.push_back(f);
      }
  std::vector<std::vector<std::size_t>> adj(shell.size());
  for (std::size_t f = 0; f < shell.size(); ++f)
    for (const auto& wire : shell[f].wires)
      for (const auto& e : wire)
        for (std::size_t g : by_edge[e.curve.id()]) {
          if (degenerate_edge(e)) continue;
          if (g == f) continue;
          bool known = false;
          for (std::size_t h : adj[f]) known = known || h == g;
          if (!known) adj[f].push_back(g);
        }
  return adj;
}

enum class ShellDefect : std::uint8_t { Empty, NotConnected, NotClosed, NotManifold };
std::string_view defect_text(ShellDefect d);

// Whether some vertex has faces around it that do not form one fan. Each
// face corner at a vertex links the edge use that enters it to the one that
// leaves it; the leaving use is entered again, the other way, by the next
// face around, so at a manifold vertex the links form a single cycle.
template <class C, class S>
bool has_singular_vertex(const Shell<C, S>& shell) {
  using Use = std::pair<std::uint64_t, bool>;  // curve, travelled along it
  std::map<std::uint64_t, std::map<Use, Use>> links;
  std::map<std::uint64_t, std::size_t> corners;
  for (const auto& face : shell)
    for (const auto& full : boundaries(face)) {
      // A pole or an apex is passed over: the edges on either side meet
      // there as at any corner.
      Wire<C> wire;
      for (const auto& e : full)
        if (!degenerate_edge(e)) wire.push_back(e);
      const std::size_t n = wire.size();
      for (std::size_t k = 0; k < n; ++k) {
        const auto& in = wire[k];
        const auto& out = wire[(k + 1) % n];
        links[in.end().id()][Use{in.curve.id(), in.flag}] = Use{out.curve.id(), out.flag};
        corners[in.end().id()] += 1;
      }
    }
  for (const auto& [v, l] : links) {
    if (l.size() != corners[v]) return true;
    const Use start = l.begin()->first;
    Use cur = start;
    std::size_t steps = 0;
    do {
      auto it = l.find(cur);
      if (it == l.end()) return true;
      cur = Use{it->second.first, !it->second.second};
      ++steps;
    } while (cur != start && steps <= l.size());
    if (steps != l.size()) return true;
  }
  return false;
}

template <class C, class S>
std::optional<ShellDefect> check_solid_shell(const Shell<C, S>& shell) {
  if (shell.empty()) return ShellDefect::Empty;
  const auto adj = face_adjacency(shell);
  std::vector<bool> seen(shell.size(), false);
  std::vector<std::size_t> stack{0};
  std::size_t reached = 0;
  while (!stack.empty()) {
    const std::size_t f = stack.back();
    stack.pop_back();
    if (seen[f]) continue;
    seen[f] = true;
    ++reached;
    for (std::size_t g : adj[f]) stack.push_back(g);
  }
  if (reached != shell.size()) return ShellDefect::NotConnected;
  if (shell_condition(shell) != ShellCondition::Closed) return ShellDefect::NotClosed;
  if (has_singular_vertex(shell)) return ShellDefect::NotManifold;
  return std::nullopt;
}

}  // namespace corvantile::brep_core
