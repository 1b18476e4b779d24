#pragma once

#include <vector>

#include "engines/boolean/transversal/classic/divide_face.h"

namespace corvantile::classic {

struct StatusLists {
  std::vector<AltFace> and_faces;
  std::vector<AltFace> or_faces;
  std::vector<AltFace> unknown_faces;
};

// The faces by status, each list in the classification's order.
StatusLists and_or_unknown(const FacesClassification& c);
// Connected regions of Unknown faces take the status of the faces their
// first boundary edge borders (And before Or).
void integrate_by_component(FacesClassification& c);

}  // namespace corvantile::classic
