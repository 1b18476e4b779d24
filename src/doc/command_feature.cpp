// Feature commands (not built yet).

#include "doc/command_arms.h"

namespace corvantile::command {

Result apply_op(Document&, const op::AddFeature&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

}  // namespace corvantile::command
