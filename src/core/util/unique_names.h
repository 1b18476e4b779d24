#pragma once

#include <string>
#include <vector>

// Names made unique in place: walking the list in order, the k-th name
// equal to an earlier one (k ≥ 2) becomes "{name}-{k}", or the next k whose
// result equals neither a name of the list nor one handed out before. The
// first bearer of every name keeps it. With `ignore_case`, ASCII letters
// compare without case.
namespace corvantile::unique_names {

void make_unique(std::vector<std::string>& names, bool ignore_case);

}  // namespace corvantile::unique_names
