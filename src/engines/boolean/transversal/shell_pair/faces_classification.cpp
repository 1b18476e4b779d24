/*
 * Sorts a classification's faces by status and then spreads the known statuses to the faces still
 * Unknown. The spreading starts from the sorted lists: it collects the edges that bound the And
 * faces and the Or faces, joins Unknown faces that share an edge into regions, and compares one
 * boundary edge of a region with those two sets. Edges match by their curve's id and not by
 * position, so faces must share curves to count as neighbours. Results go back into the
 * classification's status map, keyed by surface id.
 */
#include "engines/boolean/transversal/shell_pair/faces_classification.h"

#include <map>
#include <optional>
#include <set>

#include "engines/brep_core/parallel.h"

namespace corvantile::boolean {

namespace {

std::set<std::uint64_t> boundary_edge_ids(const std::vector<AltFace>& faces) {
  std::set<std::uint64_t> out;
  for (const auto& w : brep_core::boundary_loops(faces))
    for (const auto& e : w) out.insert(e.curve.id());
  return out;
}

// The wires are not compared: two pieces with equal surface and flag count as one face here, and
// so never become neighbours.
bool same_face(const AltFace& a, const AltFace& b) {
  return a.surface == b.surface && a.flag == b.flag;
}

}  // namespace

StatusLists and_or_unknown(const FacesClassification& c, bool keep_on_same) {
  StatusLists out;
  for (const AltFace& f : c.faces) {
    switch (c.status_of(f)) {
      case OpStatus::OnSame:
        if (keep_on_same) {
          out.and_faces.push_back(f);
          out.or_faces.push_back(f);
        }
        break;
      case OpStatus::OnOpposite:
        break;
      case OpStatus::And:
        out.and_faces.push_back(f);
        break;
      case OpStatus::Or:
        out.or_faces.push_back(f);
        break;
      case OpStatus::Unknown:
        out.unknown_faces.push_back(f);
        break;
    }
  }
  return out;
}

void integrate_by_component(FacesClassification& c, const std::set<std::uint64_t>& apart) {
  // OnSame faces are in none of these lists, so their edges give a region no status.
  const StatusLists lists = and_or_unknown(c);
  // The edges bounding the and-faces and the or-faces, side by side.
  std::set<std::uint64_t> bounding[2];
  brep_core::for_each_index(
      2, [&](std::size_t k) { bounding[k] = boundary_edge_ids(k == 0 ? lists.and_faces : lists.or_faces); });
  const std::set<std::uint64_t>& and_edges = bounding[0];
  const std::set<std::uint64_t>& or_edges = bounding[1];
  const auto& unknown = lists.unknown_faces;
  std::map<std::uint64_t, std::vector<std::size_t>> index;
  std::vector<std::uint64_t> order;
  for (std::size_t f = 0; f < unknown.size(); ++f)
    for (const auto& w : unknown[f].wires)
      for (const auto& e : w) {
        auto& list = index[e.curve.id()];
        if (list.empty()) order.push_back(e.curve.id());
        list.push_back(f);
      }
  // Adjacency in the order of first occurrence of each edge.
  std::vector<std::optional<std::vector<std::size_t>>> adjacency(unknown.size());
  std::set<std::uint64_t> seen;
  for (std::size_t f = 0; f < unknown.size(); ++f)
    for (const auto& w : unknown[f].wires)
      for (const auto& e : w) {
        if (!seen.insert(e.curve.id()).second) continue;
        const auto& list = index[e.curve.id()];
        for (std::size_t a : list) {
          auto& entry = adjacency[a];
          // Made even when no neighbour follows, so a face alone on its edges still forms a region
          // of one; only a face without edges keeps no entry and is passed over below.
          if (!entry) entry.emplace();
          for (std::size_t b : list) {
            if (same_face(unknown[a], unknown[b])) continue;
            bool known = false;
            for (std::size_t x : *entry) known = known || x == b;
            if (!known) entry->push_back(b);
          }
        }
      }
  std::vector<bool> placed(unknown.size(), false);
  for (std::size_t f = 0; f < unknown.size(); ++f) {
    if (!adjacency[f] || placed[f]) continue;
    std::vector<AltFace> component;
    std::vector<std::size_t> stack{f};
    while (!stack.empty()) {
      const std::size_t g = stack.back();
      stack.pop_back();
      // A face can be stacked by several neighbours before it is taken. With neighbours 0-1 and
      // 1-2, face 1 stacks 0 again, and this check drops it.
      if (placed[g]) continue;
      placed[g] = true;
      component.push_back(unknown[g]);
      if (adjacency[g])
        for (std::size_t h : *adjacency[g]) stack.push_back(h);
    }
    const auto loops = brep_core::boundary_loops(component);
    std::optional<std::uint64_t> first;
    for (const auto& loop : loops) {
      for (const auto& edge : loop)
        if (!apart.contains(edge.curve.id())) {
          first = edge.curve.id();
          break;
        }
      if (first || apart.empty()) break;
    }
    // A region without a boundary, or bounded by `apart` edges alone, stays Unknown.
    if (!first) continue;
    const std::uint64_t e = *first;
    OpStatus s = OpStatus::Unknown;
    if (and_edges.count(e))
      s = OpStatus::And;
    else if (or_edges.count(e))
      s = OpStatus::Or;
    if (s == OpStatus::Unknown) continue;
    for (const AltFace& face : component) c.status.insert_or_assign(face.surface.id(), s);
  }
}

}  // namespace corvantile::boolean
