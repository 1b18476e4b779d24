#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "core/error.h"
#include "doc/doc_error.h"

// The error record of the conversion runner, which serves a graphical front
// end: a numeric kind code and the message, with the payload of three kinds.
namespace corvantile::bridge {

// Kind codes. 0 to 10 are the core error kinds SvgParse to Unsupported in
// their order; 12 is never produced by the conversions here.
enum class BridgeErrorCode : std::uint32_t {
  SvgParse = 0,
  SvgEmpty = 1,
  DxfParse = 2,
  NothingSelected = 3,
  SvgNoClosedProfiles = 4,
  NoSuchObject = 5,
  InvalidOption = 6,
  MeshParse = 7,
  MeshEmpty = 8,
  MeshNotWatertight = 9,
  Unsupported = 10,
  Io = 11,
  Other = 12,
  BadCommand = 13,
  BadProject = 14,
  Cancelled = 15,
};

// Payload of code 3: the ids and layers the file has.
struct SelectionPayload {
  std::string found;
  friend bool operator==(const SelectionPayload&, const SelectionPayload&) = default;
};
// Payload of code 5: the object asked for and what the file has.
struct ObjectPayload {
  std::string wanted;
  std::string available;
  friend bool operator==(const ObjectPayload&, const ObjectPayload&) = default;
};
// Payload of code 9: the edge counts.
struct EdgePayload {
  std::uint64_t open_edges = 0;
  std::uint64_t nonmanifold_edges = 0;
  friend bool operator==(const EdgePayload&, const EdgePayload&) = default;
};

using BridgePayload = std::variant<std::monostate, SelectionPayload, ObjectPayload, EdgePayload>;

struct BridgeError {
  BridgeErrorCode kind = BridgeErrorCode::Other;
  // The converted error's message; the record's display text.
  std::string message;
  BridgePayload payload;
};

// The runner's record of a core error: its message, its kind code and the
// payload of NothingSelected, NoSuchObject and MeshNotWatertight.
BridgeError error_info_from_core(core::CoreError error);

// The runner's record of a document error: a wrapped core error converts as
// above; Unsupported gives 10, Invalid 6, NoSuchNode and Command 13, Project
// 14, each with the error's display text and no payload.
BridgeError error_info_from_doc(doc::DocError error);

// The failed results of the runner's functions, from either error.
inline std::unexpected<BridgeError> fail(doc::DocError e) {
  return std::unexpected(error_info_from_doc(std::move(e)));
}
inline std::unexpected<BridgeError> fail(core::CoreError e) {
  return std::unexpected(error_info_from_core(std::move(e)));
}

}  // namespace corvantile::bridge
