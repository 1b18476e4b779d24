/*
 * Tells the fillet steps which faces use an edge, and how an edge, wire or surface runs once the
 * flag of its face or edge is applied.
 */
#include "engines/fillet/edge_select/lookups.h"

#include <cstdio>
#include <cstdlib>

#include "engines/brep_core/nurbs_ops.h"

namespace corvantile::fillet {

std::string edge_id_text(EdgeId id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first, so each goes in front: 42 gives a, then 2, hence 0x2a. Testing
  // after the body lets 0 still print as 0x0.
  do {
    digits.insert(digits.begin(), kDigits[id & 0xfu]);
    id >>= 4;
  } while (id != 0);
  return "0x" + digits;
}

std::string edge_ids_text(const std::vector<EdgeId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + edge_id_text(ids[i]);
  return out + "]";
}

}  // namespace corvantile::fillet

namespace corvantile::edge_select {

EdgeFaceMap build_edge_face_map(const FilletShell& shell) {
  EdgeFaceMap map;
  // Rising face indices are what let add spot a repeated face by its last entry alone.
  for (std::size_t i = 0; i < shell.size(); ++i)
    for (const FWire& w : shell[i].wires)
      for (const FEdge& e : w) map.add(fillet::edge_id(e), i);
  return map;
}

std::vector<FWire> oriented_boundary(const FFace& face) {
  return brep_core::boundaries(face);
}

std::optional<FEdge> find_edge_in_face(const FFace& face, EdgeId id) {
  // The first use met along the boundaries as the face runs them, read off
  // the face's own wires rather than from copies of them.
  for (const FWire& w : face.wires) {
    if (face.flag) {
      for (const FEdge& e : w)
        if (fillet::edge_id(e) == id) return e;
    } else {
      // A false flag runs the wire backwards, so its last match is met first and handed out
      // inverted.
      for (auto it = w.rbegin(); it != w.rend(); ++it)
        if (fillet::edge_id(*it) == id) return it->inverse();
    }
  }
  return std::nullopt;
}

FilletCurve oriented_curve(const FEdge& e) {
  FilletCurve c = e.curve.read();
  return e.flag ? c : c.inverted();
}

NurbsSurface oriented_surface(const FFace& f) {
  NurbsSurface s = f.surface.read();
  return f.flag ? s : brep_core::transposed(s);
}

bool debug_enabled() {
  // Presence alone counts, so a value of 0 turns tracing on too.
  return std::getenv("LW_FILLET_DEBUG") != nullptr;
}

void trace(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace corvantile::edge_select
