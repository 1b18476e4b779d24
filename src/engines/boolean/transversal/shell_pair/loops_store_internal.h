#pragma once

// What the two files of the loops' store (loops_store*.cpp) share: the pair
// of faces being worked on, places in its loops, and the open crossing
// curves added to them, cut where they must be. Nothing else includes it.
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/geom/polyline.h"
#include "engines/boolean/transversal/shell_pair/loops_store.h"

namespace corvantile::boolean {

struct PairContext {
  LoopsStores& stores;
  std::size_t i;
  std::size_t j;
  bool o0;
  bool o1;
  Surface s0;
  Surface s1;
};

// A place in a face's loops: the loop and the edge's position in its wire.
struct LoopPlace {
  std::size_t loop = 0;
  std::size_t edge = 0;
};

// A place where an open crossing curve touches a boundary edge of one of
// its faces without crossing it: a circle of that face (a sphere's zone rim)
// to which the other face's plane is tangent, the curve running up to the
// edge and back, or a straight edge tangent to the other face's sphere. The
// edge and the curve are both cut there, so that the loops on either side
// of the curve are built through the touching point rather than grazing the
// edge.
struct Touch {
  int shell = 0;
  LoopPlace place;
  Vec3 point;
  double t = 0.0;          // on the crossing polyline
  bool at_vertex = false;  // at an end of the edge, cut there before
  bool straight = false;   // a straight edge touching the other face's sphere
};

Result<void> add_open_curve(PairContext& cx, const Polyline& P, PolylineIntersectionCurve C, OpStatus status0,
                            OpStatus status1, const std::array<bool, 2>& keep = {false, false});

// Parameters of the vertices of both faces' loops that lie on a closed
// polyline, ascending, each once.
std::vector<double> vertex_cuts(const PairContext& cx, const Polyline& P);
// Parameters, strictly inside an open polyline and ascending, of the poles
// of both faces (the vertices of their degenerate edges) that lie on it.
std::vector<double> pole_cuts(const PairContext& cx, const Polyline& P);

// Cuts the touched boundary edge at the touching point in the face's
// geometric and polygonal loops (the two run edge for edge), each piece
// ending exactly there, so that the crossing curve's pieces attach to it.
// With `keep_chord` the polygonal pieces keep the meshes' point where the
// cut falls and step from it to the touching point: a meridian's chords sag
// inside the sphere, and the ends the meshes put on them further along
// stay on them.
bool cut_touched_edge(PairContext& cx, const Touch& touch, bool keep_chord = false);
// The place of a boundary edge of the face of `shell` whose exact curve
// passes through p strictly inside it; nothing where p is an edge's end.
std::optional<LoopPlace> edge_through(const PairContext& cx, int shell, Vec3 p);
// Whether a boundary edge of the face of `shell` ends at p in the
// polygonal loops, where the meshes' ends are looked for.
bool vertex_at(const PairContext& cx, int shell, Vec3 p);
// An end of the open crossing polyline that the meshes put near the point
// where a straight boundary edge of one face touches the other face's
// sphere ends exactly there: a box's edge grazing a sphere where the
// sphere's face ends along a meridian through that point. The meshes can't
// tell where along the edge a curve tangent to it leaves, nor put the end on
// both boundaries at once. The touched edge is cut at the touching point,
// and so is the other face's boundary edge through it, and the curve's end
// goes there, where both faces' loops then hold it as a vertex. Each cut
// changes the faces' loops, so the touchings are looked for again for the
// other end. True where an end moved.
bool end_at_touches(PairContext& cx, Polyline& P, PolylineIntersectionCurve& C);
// The piece of the curve between parameters a and b (a < b of an open curve,
// or running on over the start of a closed one), as its polyline and its
// intersection curve whose ends are put onto both surfaces.
Result<std::pair<Polyline, PolylineIntersectionCurve>> curve_piece(const Polyline& P,
                                                                   const PolylineIntersectionCurve& C,
                                                                   double a, double b, bool closed);
// Adds to the ascending cuts of a crossing polyline (each with the point
// its pieces end at, where that is set) the places where it touches a
// boundary edge of its faces, cutting the edge there. Each cut changes the
// face's loops, so the touchings are looked for again after it; a touching
// point once cut is an edge's end. Where a straight edge touches the other
// face's sphere, the curve runs along that face's boundary edge through the
// point (a meridian), which is cut there too, so that the curve's pieces
// and the meridian's are the same edges.
void add_touch_cuts(PairContext& cx, const Polyline& P, std::vector<double>& cuts,
                    std::vector<std::optional<Vec3>>& points);
// A piece of a crossing curve ends exactly at a touching point, where the
// edge was cut.
void end_at(std::pair<Polyline, PolylineIntersectionCurve>& piece, std::optional<Vec3> front,
            std::optional<Vec3> back);

}  // namespace corvantile::boolean
