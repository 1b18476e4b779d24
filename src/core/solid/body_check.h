#pragma once

#include <optional>
#include <string>

#include "core/model/export_records.h"

// The last look at a body before it is written: whether it is a sound solid
// of the volume it should have.
namespace corvantile::body_check {

// The volume a solid's faces enclose, its voids' taken off: the divergence
// theorem over the faces, a plane face by the vector area of its loops and a
// cylindrical face by its loops followed in the cylinder's angle and
// height. Faces on planes and cylinders whose loops are lines and circles,
// as the STEP writer takes them; each face's loops turn counter-clockwise
// about its outward side (holes the other way), so a solid turned inside
// out has a negative volume.
double solid_volume(const model::SolidShape& solid);

// What a body's volume should be: `volume` mm³, give or take `slack` mm³.
struct ExpectedVolume {
  double volume = 0.0;
  double slack = 0.0;
};

// Why `body` is no sound solid, or nothing when it is: an exact solid whose
// shells don't close up on the STEP writer's vertex grid or whose face loops
// are not simple, apart and turned the right way (shell_check); a mesh
// whose triangles don't close up, each edge run once each way; a volume that
// is not above zero; or one that differs from `expected` by more than its
// slack. Bodies of pre-written entities are not looked at.
std::optional<std::string> body_fault(const model::ExportBody& body, std::optional<ExpectedVolume> expected);

}  // namespace corvantile::body_check
