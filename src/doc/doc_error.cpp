/*
 * Turns a document error into the one text shown for it, picking by its kind the single field that
 * a DocError of that kind fills.
 */
#include "doc/doc_error.h"

#include <fmt/format.h>

namespace corvantile::doc {

std::string display_doc_error(const DocError& e) {
  switch (e.kind) {
    case DocErrorKind::Core:
      return core::display_core_error(e.core);
    case DocErrorKind::NoSuchNode:
      return fmt::format("there is no node {}", e.node);
    case DocErrorKind::Unsupported:
    case DocErrorKind::Invalid:
    case DocErrorKind::Command:
    case DocErrorKind::Project:
      return e.text;
  }
  return e.text;
}

}  // namespace corvantile::doc
