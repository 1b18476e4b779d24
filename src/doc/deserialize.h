#pragma once

// Readers of the document records from JSON value trees. Every reader gives
// the whole record or one error text, bare; callers put their context in
// front. `mode` is how the value is read (value_read::Mode): records inside
// nodes read in buffered mode, commands in command mode.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doc/reading.h"
#include "doc/records.h"

namespace corvantile::doc {

// A node: its own fields in `mode`, its kind in buffered mode (command mode
// inside commands). `node_from_value` reads a node of project.json.
ReadResult<Node> read_node(const Json& v, Mode mode);
ReadResult<Node> node_from_value(const Json& v);
// The kind from the pairs a node did not claim, tag "kind".
ReadResult<NodeKind> deserialize_node_kind(const FlatFields& pairs, Mode mode);

ReadResult<Transform> deserialize_transform(const Json& v, Mode mode);

// "x", "y", or {"line": {"a": …, "b": …}} / {"line": [a, b]}.
ReadResult<Axis> deserialize_axis(const Json& v, Mode mode);

// Only tests call these: they pin the unknown-variant messages.
// The tag index of a shape name, or the unknown-variant error; a name given
// as bytes shows bytes that are not UTF-8 as U+FFFD in the error.
ReadResult<std::size_t> shape_tag_from_str(std::string_view name);
ReadResult<std::size_t> shape_tag_from_bytes(std::span<const std::uint8_t> name);
// A bare shape: an object tagged "type" or an array whose first element is
// the tag.
ReadResult<Shape> deserialize_shape(const Json& v, Mode mode);
// A sketch entity: an object with "id" and the flattened shape.
ReadResult<Entity> deserialize_entity(const Json& v, Mode mode);

// Only tests call these two: they pin the readers' messages.
ReadResult<FacePoint> deserialize_face_point(const Json& v, Mode mode);
ReadResult<EdgeSignature> deserialize_edge_signature(const Json& v, Mode mode);

ReadResult<ProfileSeg> deserialize_profile_seg(const Json& v, Mode mode);

// The primitive shape from the pairs a feature did not claim, tag "shape".
ReadResult<PrimitiveShape> deserialize_primitive(const FlatFields& pairs, Mode mode);

}  // namespace corvantile::doc

namespace corvantile::options {

// Only tests call visit_node_view and visit_input_kind_owned: they pin the messages.
// A node view or input kind by name, or the unknown-variant error.
doc::ReadResult<doc::NodeView> visit_node_view(std::string_view name);
doc::ReadResult<doc::InputKind> visit_input_kind(std::string_view name);
doc::ReadResult<doc::InputKind> visit_input_kind_owned(std::string name);

}  // namespace corvantile::options

namespace corvantile::defaults {

using doc::FlatFields;
using doc::Json;
using doc::Mode;
using doc::ReadResult;

// A feature from the pairs its enclosing record did not claim, tag "feature".
ReadResult<doc::Feature> deserialize_feature(const FlatFields& pairs, Mode mode);
// Only tests call it: they check the default a missing angle reads as.
// The angle a revolve turns when its "angle" is missing.
double revolve_angle_start();

}  // namespace corvantile::defaults
