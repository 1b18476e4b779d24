#pragma once

// Small lookups on the working shell: edge identities and their text, the
// faces of every edge, oriented boundaries, curves and surfaces.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/fillet/shell.h"

namespace corvantile::fillet {

// An edge's identity: that of its curve handle, shared by its copies and
// its inverse.
using EdgeId = std::uint64_t;
inline EdgeId edge_id(const FEdge& e) {
  return e.curve.id();
}

// "0x" and lower-case hexadecimal digits; a list in brackets.
std::string edge_id_text(EdgeId id);
std::string edge_ids_text(const std::vector<EdgeId>& ids);

// Where an edge use sits: face, boundary wire, position in the face's
// oriented order of that wire.
struct EdgeSpot {
  std::size_t face = 0;
  std::size_t boundary = 0;
  std::size_t edge = 0;
};

// The faces (ascending, each once) whose boundaries use each edge.
class EdgeFaceMap {
 public:
  const std::vector<std::size_t>* find(EdgeId id) const {
    auto it = faces_.find(id);
    return it == faces_.end() ? nullptr : &it->second;
  }
  void add(EdgeId id, std::size_t face) {
    auto& list = faces_[id];
    if (list.empty() || list.back() != face) list.push_back(face);
  }

 private:
  std::map<EdgeId, std::vector<std::size_t>> faces_;
};

}  // namespace corvantile::fillet

namespace corvantile::edge_select {

using fillet::EdgeFaceMap;
using fillet::EdgeId;
using fillet::FEdge;
using fillet::FFace;
using fillet::FilletCurve;
using fillet::FilletShell;
using fillet::FWire;
using fillet::NurbsSurface;
using fillet::Vec3;

EdgeFaceMap build_edge_face_map(const FilletShell& shell);
// The face's wires as the face runs them (reversed wires of inverted edges
// when its flag is false).
std::vector<FWire> oriented_boundary(const FFace& face);
// The first edge of the face's oriented boundary with that identity.
std::optional<FEdge> find_edge_in_face(const FFace& face, EdgeId id);
// The edge's curve as the edge runs it; the face's surface turned so that
// its normal is the face's.
FilletCurve oriented_curve(const FEdge& e);
NurbsSurface oriented_surface(const FFace& f);

// Whether LW_FILLET_DEBUG is present; a trace line on standard error.
bool debug_enabled();
void trace(const std::string& line);

}  // namespace corvantile::edge_select
