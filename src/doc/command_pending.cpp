// Commands still to build in this branch.

#include "doc/command_arms.h"

namespace corvantile::command {

Result apply_op(Document&, const op::TransformBy&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

}  // namespace corvantile::command
