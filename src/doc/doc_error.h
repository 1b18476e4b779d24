#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "core/error.h"

namespace corvantile::doc {

enum class DocErrorKind : std::uint8_t { Core, Unsupported, Invalid, NoSuchNode, Command, Project };

// An error of the project document. `core` is set for kind Core, `node` for
// NoSuchNode, `text` for the other kinds.
struct DocError {
  DocErrorKind kind = DocErrorKind::Invalid;
  core::CoreError core;
  std::string text;
  std::uint64_t node = 0;

  static DocError from_core(core::CoreError e) {
    DocError d;
    d.kind = DocErrorKind::Core;
    d.core = std::move(e);
    return d;
  }
  static DocError unsupported(std::string t) { return with_text(DocErrorKind::Unsupported, std::move(t)); }
  static DocError invalid(std::string t) { return with_text(DocErrorKind::Invalid, std::move(t)); }
  static DocError no_such_node(std::uint64_t id) {
    DocError d;
    d.kind = DocErrorKind::NoSuchNode;
    d.node = id;
    return d;
  }
  static DocError command(std::string t) { return with_text(DocErrorKind::Command, std::move(t)); }
  static DocError project(std::string t) { return with_text(DocErrorKind::Project, std::move(t)); }

 private:
  static DocError with_text(DocErrorKind k, std::string t) {
    DocError d;
    d.kind = k;
    d.text = std::move(t);
    return d;
  }
};

// The display text of a document error: the core error's message for Core,
// "there is no node {id}" for NoSuchNode, the carried text otherwise.
std::string display_doc_error(const DocError& e);

template <typename T>
using DocResult = std::expected<T, DocError>;

}  // namespace corvantile::doc
