// Sketch editing commands (not built yet).

#include "doc/command_arms.h"

namespace corvantile::command {

Result apply_op(Document&, const op::SketchAdd&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

Result apply_op(Document&, const op::SketchSet&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

Result apply_op(Document&, const op::SketchRemove&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

Result apply_op(Document&, const op::SketchBoolean&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

Result apply_op(Document&, const op::SketchOffset&) {
  return std::unexpected(doc::DocError::unsupported("this command isn't built yet"));
}

}  // namespace corvantile::command
