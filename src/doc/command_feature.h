#pragma once

// Feature commands: a feature node is added where its first input stood and
// its inputs move under it. An extrusion may take its profile from a sketch,
// placed where the sketch stands on the canvas.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/geom/geom3d.h"
#include "doc/command_tree_edit.h"
#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::command {

// "Box", "Extrude", "Union", "Push/Pull" … by the feature's kind.
std::string feature_default_name(const doc::Feature& f);

struct FromSketch {
  doc::Feature extrusion;               // with its profile, region cleared
  std::optional<std::uint64_t> parent;  // the sketch's parent
  std::uint64_t index = 0;              // just after the sketch among its siblings
  doc::Transform transform;             // the new node's transform without a child
};

// An extrusion whose profile is the closed regions of sketch `sketch`:
// Command "only an extrusion is made from a sketch", "an extrusion from a
// sketch takes only the body it changes" (one child to join, cut or
// intersect, none to stand alone), NoSuchNode, or the profile's error.
doc::DocResult<FromSketch> feature_from_sketch(const doc::Document& d, const doc::Feature& feature,
                                               std::uint64_t sketch, std::span<const std::uint64_t> children);

}  // namespace corvantile::command
