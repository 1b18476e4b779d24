#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engines/boolean/transversal/shell_pair/loops_store.h"
#include "engines/brep_core/search.h"

namespace corvantile::boolean {

// A point strictly inside a face and the face's outward unit normal there.
struct FaceSample {
  Vec3 point;
  Vec3 normal;
};

// The faces of a divided working shell with their statuses and, where one
// was found, a point inside each, by surface identity.
struct FacesClassification {
  std::vector<AltFace> faces;
  std::map<std::uint64_t, OpStatus> status;
  std::map<std::uint64_t, FaceSample> samples;

  void push(const AltFace& face, OpStatus s) {
    status.insert_or_assign(face.surface.id(), s);
    faces.push_back(face);
  }
  OpStatus status_of(const AltFace& face) const {
    auto it = status.find(face.surface.id());
    return it == status.end() ? OpStatus::Unknown : it->second;
  }
};

using ParamPolygon = std::vector<brep_core::UV>;
// The points of curves by curve identity: a curve's points depend on the
// curve alone, so one cache serves every face of both shells of a pair.
using CurvePointCache = std::map<std::uint64_t, std::vector<Vec3>>;

// Each face cut along its loops into new faces, with their statuses; faces
// that no loop with a status touches come out whole, bounded by their loops
// in the store (the edges split or replaced there, slits dropped). The error
// names the face ("face 3: …") whose loop found no place on its surface.
Result<FacesClassification> divide_faces(const AltShell& faces, const GeoStore& store,
                                         CurvePointCache& cache);
// The wire's points as surface parameters; the error's stage is the trace
// label of the point that found none.
Result<ParamPolygon> wire_parameter_polygon(const Surface& surface, const AltWire& wire,
                                            CurvePointCache& cache);
std::optional<brep_core::UV> search_surface_parameter(const Surface& surface, Vec3 p,
                                                      std::optional<brep_core::UV> hint);
double polygon_area(const ParamPolygon& polygon);
bool polygon_includes(const ParamPolygon& polygon, brep_core::UV p);

}  // namespace corvantile::boolean
