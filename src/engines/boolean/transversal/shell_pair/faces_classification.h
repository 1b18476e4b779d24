#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "engines/boolean/transversal/shell_pair/divide_face.h"

namespace corvantile::boolean {

struct StatusLists {
  std::vector<AltFace> and_faces;
  std::vector<AltFace> or_faces;
  std::vector<AltFace> unknown_faces;
};

// The faces by status, each list in the classification's order. A face that
// lies on a face of the other solid facing the same way belongs to both
// results once: with `keep_on_same` (the pair's first shell) it goes to the
// "and" and to the "or" list, otherwise nowhere; one facing the other way
// bounds neither result and goes nowhere.
StatusLists and_or_unknown(const FacesClassification& c, bool keep_on_same = false);
// Connected regions of Unknown faces take the status of the faces their
// first boundary edge borders (And before Or), passing over the edges of
// `apart` (edges across which the status may change).
void integrate_by_component(FacesClassification& c, const std::set<std::uint64_t>& apart = {});

}  // namespace corvantile::boolean
