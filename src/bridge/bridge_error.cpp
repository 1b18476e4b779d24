/*
 * Turns core and document errors into the one record the bridge returns, choosing a kind code, a
 * message and, for three core kinds, a payload. A document error that wraps a core error is handed
 * to the core conversion, so both routes give the same record.
 */
#include "bridge/bridge_error.h"

#include <utility>

namespace corvantile::bridge {

BridgeError error_info_from_core(core::CoreError error) {
  BridgeError out;
  // Built first, because the payload cases below move the error's strings out.
  out.message = display_core_error(error);
  switch (error.kind) {
    case core::CoreErrorKind::Cancelled:
      out.kind = BridgeErrorCode::Cancelled;
      break;
    case core::CoreErrorKind::Io:
      out.kind = BridgeErrorCode::Io;
      break;
    default:
      // Relies on both enums giving these kinds equal numbers; a core kind inserted in the middle
      // would shift the codes after it.
      out.kind = static_cast<BridgeErrorCode>(static_cast<std::uint32_t>(error.kind));
      break;
  }
  switch (error.kind) {
    case core::CoreErrorKind::NothingSelected:
      out.payload = SelectionPayload{std::move(error.text)};
      break;
    case core::CoreErrorKind::NoSuchObject:
      out.payload = ObjectPayload{std::move(error.text), std::move(error.available)};
      break;
    case core::CoreErrorKind::MeshNotWatertight:
      out.payload = EdgePayload{error.open_edges, error.nonmanifold_edges};
      break;
    default:
      break;
  }
  return out;
}

BridgeError error_info_from_doc(doc::DocError error) {
  if (error.kind == doc::DocErrorKind::Core) return error_info_from_core(std::move(error.core));
  BridgeError out;
  out.message = doc::display_doc_error(error);
  switch (error.kind) {
    case doc::DocErrorKind::Unsupported:
      out.kind = BridgeErrorCode::Unsupported;
      break;
    case doc::DocErrorKind::Invalid:
      out.kind = BridgeErrorCode::InvalidOption;
      break;
    case doc::DocErrorKind::NoSuchNode:
    case doc::DocErrorKind::Command:
      out.kind = BridgeErrorCode::BadCommand;
      break;
    case doc::DocErrorKind::Project:
      out.kind = BridgeErrorCode::BadProject;
      break;
    case doc::DocErrorKind::Core:
      break;
  }
  return out;
}

}  // namespace corvantile::bridge
