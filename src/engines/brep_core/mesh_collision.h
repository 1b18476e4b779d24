#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engines/brep_core/geometry.h"

namespace corvantile::brep_core {

struct Segment {
  Vec3 a;
  Vec3 b;
};

// An axis-aligned box.
struct Box {
  Vec3 lo;
  Vec3 hi;
};

// Whether two boxes meet once each is grown by `pad` on every side.
bool boxes_meet(const Box& a, const Box& b, double pad);

// The box of a mesh's positions; none for a mesh without positions.
std::optional<Box> mesh_box(const Mesh& mesh);

// A bounding volume tree over numbered boxes, built by median splits with
// ties broken by number, so its shape depends only on the boxes.
class BoxTree {
 public:
  explicit BoxTree(std::vector<Box> boxes);
  // Appends the number of every box that meets `box` grown by `pad`, in no
  // particular order.
  void query(const Box& box, double pad, std::vector<std::uint32_t>& out) const;

 private:
  struct Node {
    Box box;
    std::size_t begin;
    std::size_t end;
    std::size_t left = 0;
    std::size_t right = 0;
  };
  std::size_t build(std::size_t begin, std::size_t end);

  std::vector<Box> boxes_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
};

// One segment for each pair of crossing triangles, one of each mesh, in
// ascending order of (triangle of a, triangle of b). Coplanar pairs give
// nothing.
std::vector<Segment> crossing_segments(const Mesh& a, const Mesh& b);

// The running count plus the signed number of the mesh's triangles that the
// ray from p along d crosses: +1 where the triangle's normal faces along d,
// −1 against it.
int signed_crossings(const Mesh& mesh, Vec3 p, Vec3 d, int count);

// Signed volume enclosed by the triangles (positive for outward ones).
double signed_volume(const Mesh& mesh);

}  // namespace corvantile::brep_core
