#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engines/brep_core/geometry.h"

namespace corvantile::polyline_construction {

using brep_core::Mesh;
using brep_core::Polyline;
using brep_core::Vec3;

// The grid cell of a point: (c + 1e-6) / 2e-6 truncated toward zero per
// coordinate; nothing when a value does not fit a signed 64-bit integer.
using PointKey = std::array<std::int64_t, 3>;
std::optional<PointKey> point_key(Vec3 p);

// Segment ends merged by grid cell; every node keeps the point that made it
// and the multiplicities of its not yet used segments. Ordered maps give the
// walk an order that depends on the keys alone.
class SegmentGraph {
 public:
  bool insert_segment(Vec3 a, Vec3 b);
  std::optional<std::pair<PointKey, Vec3>> take_step(const PointKey& k);
  bool empty() const { return nodes_.empty(); }
  std::pair<PointKey, Vec3> first_node() const {
    return {nodes_.begin()->first, nodes_.begin()->second.point};
  }

 private:
  struct Node {
    std::map<PointKey, std::uint64_t> neighbours;
    Vec3 point;
  };
  std::map<PointKey, Node> nodes_;
};

// The crossing lines of two face meshes as polylines, in walk order;
// nothing when a segment end has no key.
std::optional<std::vector<Polyline>> polylines_from_segments(const Mesh& mesh0, const Mesh& mesh1);

}  // namespace corvantile::polyline_construction
