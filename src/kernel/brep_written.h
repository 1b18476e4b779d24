#pragma once

// The form a solid is written in: one face per patch of a plane, cylinder,
// cone, sphere or torus. The kernel splits closed faces for its own work (a
// cylinder's side in quarters, a sphere in zones, a torus in four) and
// booleans leave neighbours on one surface apart (a mirror's seam, the old
// line of a pulled face); a file holds each such group as the one face it
// is. OpenCASCADE types: for the kernel's own brep*.cpp files only.
#include <TopoDS_Shape.hxx>
#include <cstddef>

namespace corvantile::brep {

struct WrittenShape {
  // The solid to write: the given one itself when nothing is to change.
  TopoDS_Shape shape;
  // Groups of neighbouring faces on one surface that stay apart because
  // the face made of them didn't check out (valid, on its edges' curves,
  // of their area, the shell closed), or their boundaries couldn't be
  // joined on one parameter plane. (A group whose face a file's reader
  // would take for another, a sphere's with its seam or a pole met by a
  // curve of other kinds than a pole's own, stays apart without counting.)
  std::size_t kept_apart = 0;
};

// The solid with every group of faces that meet at edges and lie on one
// plane, cylinder, cone, sphere or torus (on the same side of it) as one
// face, whose boundary is the group's outer edges (edges across which the
// surface closes on itself become the face's seam; a sphere's group
// bounded by one circle is put on the sphere turned to that circle's
// axis, with a seam of its own from the circle to the pole), and with the
// faces on a surface of revolution of a line or circle put on the
// cylinder, cone, sphere or torus that surface is. Then chains of edges
// that run on between the same two faces along one line or circle, each
// link meeting the next at a vertex no other edge reaches, become one
// edge. Every curve on a face is the face's own, carried over by the
// exact change of parameters between the surfaces, so nothing is
// approximated (but for a cap's curves, which are made anew, exactly, as
// the parallel and meridian they are). The given solid's entities are never changed (the faces and
// edges that change are new ones), and a solid with nothing to join is
// given back itself. Deterministic: groups and faces are taken in the
// shell's order, each joined face in its group's first face's place.
WrittenShape written_shape(const TopoDS_Shape& solid);

// Gives `to` the flags, placement and orientation of `from`, whose
// children it holds in another order or in another form.
inline void take_flags(TopoDS_Shape& to, const TopoDS_Shape& from) {
  to.Closed(from.Closed());
  to.Orientable(from.Orientable());
  to.Location(from.Location());
  to.Orientation(from.Orientation());
}

}  // namespace corvantile::brep
