/*
 * Describes the document's records as compile-time tables, so that reading and writing follow one
 * description. A Codec turns one JSON value into one C++ value, a Desc ties each key of a record
 * to the member it fills and to its rule for a missing key, and a Tag names the key and the names
 * that select an alternative of a variant. A tagged record is thus read in two steps: the tag
 * picks the alternative, then that alternative's Desc says which of the remaining pairs it claims.
 * The order of entries in a table matters, because array form and missing-field errors both follow
 * it.
 */
#pragma once

// The field tables of the document records (doc/field_table.h): each
// record's keys in declaration order, which are required, which are left
// out when written at their default, and how their values are read. The
// readers (deserialize.cpp, defaults.cpp) and the writer (write.cpp) walk the
// same tables; the tagged records name their tag key and tag names here too.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "core/options/options.h"
#include "core/options/options_json.h"
#include "core/util/boxed.h"
#include "doc/deserialize.h"
#include "doc/field_table.h"
#include "doc/records.h"

namespace corvantile::doc::fields {

// ---- value lists: read by name (buffered), written by name -------------------------

template <typename E>
struct Names;
// Each specialization binds a reference to a name list kept with the records, so there is one
// spelling of every name. Adding such a specialization is all an enum needs to get the Codec
// below.
template <>
struct Names<NodeView> {
  static constexpr const auto& names = kNodeViewNames;
};
template <>
struct Names<InputKind> {
  static constexpr const auto& names = kInputKindNames;
};
template <>
struct Names<CombineMode> {
  static constexpr const auto& names = kCombineModeNames;
};
template <>
struct Names<BooleanOp> {
  static constexpr const auto& names = kBooleanOpNames;
};
template <>
struct Names<EdgeCurve> {
  static constexpr const auto& names = kEdgeCurveNames;
};

// True only where Names<E> has been specialized, since the primary template is left undefined. The
// specialization must be visible before the first use of Codec<E>, as the compiler may settle the
// answer there.
template <typename E>
concept Named = requires {
  Names<E>::names;
};

template <Named E>
struct Codec<E> {
  // Direct mode is turned into Buffered before the name is looked up, and the other modes pass
  // unchanged. The index of the matched name is cast straight to the enum, so enumerators must
  // count from 0 in the order of the names: a match at index 2 gives the enumerator whose value is
  // 2.
  static ReadResult<E> read(const Json& v, Mode m) {
    ReadResult<std::size_t> i = value_read::read_variant(v, buffered(m), Names<E>::names);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
};

// ---- values with readers of their own ------------------------------------------------

template <>
struct Codec<std::array<Point3, 2>> {  // the face normals of an edge signature
  // Exactly two points of three numbers each: [[0,0,1],[1,0,0]] fills out[0] with 0,0,1 and out[1]
  // with 1,0,0. read_point handles only flat lists of numbers, so the outer pair is walked here
  // and each inner error is passed on through assign.
  static ReadResult<std::array<Point3, 2>> read(const Json& v, Mode m) {
    std::array<Point3, 2> out{};
    ReadResult<void> r = value_read::read_tuple(
        v, m, 2, "an array of length 2",
        [&](std::size_t i, const Json& e) { return assign(read_point<3>(e, m), out[i]); });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
};
template <>
struct Codec<Axis> {
  // This codec and the next three only forward to the type's own reader. They pass the mode on as
  // it is, unlike the codec for named enums.
  static ReadResult<Axis> read(const Json& v, Mode m) { return deserialize_axis(v, m); }
};
template <>
struct Codec<Shape> {
  static ReadResult<Shape> read(const Json& v, Mode m) { return deserialize_shape(v, m); }
};
template <>
struct Codec<ProfileSeg> {
  static ReadResult<ProfileSeg> read(const Json& v, Mode m) { return deserialize_profile_seg(v, m); }
};
template <>
struct Codec<Entity> {
  static ReadResult<Entity> read(const Json& v, Mode m) { return deserialize_entity(v, m); }
};
template <>
struct Codec<EntityList> {
  // Reads a plain vector first and wraps it only once every entity has been read, so an error
  // never leaves a half-filled EntityList behind.
  static ReadResult<EntityList> read(const Json& v, Mode m) {
    ReadResult<std::vector<Entity>> list = List<Codec<Entity>>::read(v, m);
    if (!list) return std::unexpected(std::move(list.error()));
    return EntityList(std::move(*list));
  }
};
template <>
struct Codec<Node> {
  static ReadResult<Node> read(const Json& v, Mode m) { return read_node(v, m); }
};
template <>
struct Codec<Boxed<Node>> {
  // The node is read by value and moved into its box only on success; a failed read creates no
  // box.
  static ReadResult<Boxed<Node>> read(const Json& v, Mode m) {
    ReadResult<Node> node = read_node(v, m);
    if (!node) return std::unexpected(std::move(node.error()));
    return Boxed<Node>(std::move(*node));
  }
};
// An option set, read as project files hold it whatever the mode.
template <>
struct Codec<Boxed<options::OptionsJson>> {
  // The mode parameter is unnamed because it has no effect: the value is wrapped as BufferedValue
  // in every case.
  static ReadResult<Boxed<options::OptionsJson>> read(const Json& v, Mode) {
    ReadResult<options::OptionsJson> r = options::options_from_content(value_read::BufferedValue(v));
    if (!r) return std::unexpected(std::move(r.error()));
    return Boxed<options::OptionsJson>(std::move(*r));
  }
};

// ---- tagged records: the tag's key and names ------------------------------------------

template <typename Variant>
struct Tag;
// A tag's position in `names` is the index read_tag returns, and read_tag also takes that index as
// a number by default. Reordering a name list therefore changes what a numeric tag means, even
// though tags given by name still read the same.
template <>
struct Tag<Shape> {
  static constexpr std::string_view key = "type";
  static constexpr std::string_view type = "Shape";
  static constexpr const auto& names = kShapeNames;
};
template <>
struct Tag<ProfileSeg> {
  static constexpr std::string_view key = "seg";
  static constexpr std::string_view type = "ProfileSeg";
  static constexpr const auto& names = kProfileSegNames;
};
// The primitive's tag is looked up among the pairs its feature leaves over, so its key must differ
// from the feature's own key "feature". The same holds for the pattern's key below.
template <>
struct Tag<PrimitiveShape> {
  static constexpr std::string_view key = "shape";
  static constexpr const auto& names = kPrimitiveNames;
};
template <>
struct Tag<PatternKind> {
  static constexpr std::string_view key = "pattern";
  static constexpr const auto& names = kPatternNames;
};
template <>
struct Tag<Feature> {
  static constexpr std::string_view key = "feature";
  static constexpr const auto& names = kFeatureNames;
};
template <>
struct Tag<NodeKind> {
  static constexpr std::string_view key = "kind";
  static constexpr const auto& names = kNodeKindNames;
};

// ---- placement and axes ------------------------------------------------------------------------

template <>
struct Desc<Transform> {
  using R = Transform;
  // With all three fields defaulted, an empty object is a valid transform and each absent part
  // keeps what the record already holds. No table here may grow past 32 entries, the size of the
  // `seen` array in read_named_fields.
  static constexpr std::string_view name = "Transform";
  static constexpr auto fields =
      std::make_tuple(field("translate", &R::translate, kDefaulted), field("rotate", &R::rotate, kDefaulted),
                      field("scale", &R::scale, kDefaulted));
};

// The points of an axis that is a line (its other kinds have no fields).
template <>
struct Desc<Axis> {
  static constexpr auto fields = std::make_tuple(field("a", &Axis::a), field("b", &Axis::b));
};

// ---- sketch entities ------------------------------------------------------------------

template <>
struct Desc<shape::Line> {
  using R = shape::Line;
  static constexpr std::string_view name = "Shape::Line";
  // Rect below has the same two keys, so only the tag tells a line from a rectangle; the fields
  // alone cannot.
  static constexpr auto fields = std::make_tuple(field("a", &R::a), field("b", &R::b));
};
template <>
struct Desc<shape::Arc> {
  using R = shape::Arc;
  static constexpr std::string_view name = "Shape::Arc";
  // Entry order decides which absence is reported: an object holding only "through" lacks both
  // "start" and "end", and the error names "start".
  static constexpr auto fields =
      std::make_tuple(field("start", &R::start), field("through", &R::through), field("end", &R::end));
};
template <>
struct Desc<shape::Circle> {
  using R = shape::Circle;
  static constexpr std::string_view name = "Shape::Circle";
  static constexpr auto fields = std::make_tuple(field("center", &R::center), field("radius", &R::radius));
};
template <>
struct Desc<shape::Rect> {
  using R = shape::Rect;
  static constexpr std::string_view name = "Shape::Rect";
  static constexpr auto fields = std::make_tuple(field("a", &R::a), field("b", &R::b));
};
template <>
struct Desc<shape::Polyline> {
  using R = shape::Polyline;
  static constexpr std::string_view name = "Shape::Polyline";
  static constexpr auto fields =
      std::make_tuple(field("points", &R::points), field("closed", &R::closed, kDefaulted));
};
template <>
struct Desc<shape::Spline> {
  using R = shape::Spline;
  static constexpr std::string_view name = "Shape::Spline";
  static constexpr auto fields =
      std::make_tuple(field("points", &R::points), field("closed", &R::closed, kDefaulted));
};
// The entity's own field; the shape's fields and tag sit beside it.
template <>
struct Desc<Entity> {
  // "id" is claimed first and the remaining pairs go on to the shape. No shape may therefore use
  // "id" or the tag key "type" as a field of its own, or its value would be taken before the shape
  // saw it.
  static constexpr auto fields = std::make_tuple(field("id", &Entity::id));
};

// ---- face and edge references ---------------------------------------------------------

template <>
struct Desc<FacePoint> {
  using R = FacePoint;
  static constexpr std::string_view name = "FacePoint";
  static constexpr auto fields = std::make_tuple(field("point", &R::point), field("normal", &R::normal));
};
template <>
struct Desc<EdgeSignature> {
  using R = EdgeSignature;
  static constexpr std::string_view name = "EdgeSignature";
  // The two defaulted fields stand last so that array form may stop before them. Of the seven
  // entries the first five are required: five elements are enough, while four fail with an
  // invalid-length error at index 4. A new required field placed after them would force arrays to
  // spell out both.
  static constexpr auto fields =
      std::make_tuple(field("curve", &R::curve), field("dir", &R::dir), field("mid_rel", &R::mid_rel),
                      field("length_mm", &R::length_mm), field("face_normals", &R::face_normals),
                      field("mid_mm", &R::mid_mm, kDefaulted), field("span_mm", &R::span_mm, kDefaulted));
};
template <>
struct Desc<EdgeRef> {
  using R = EdgeRef;
  static constexpr std::string_view name = "EdgeRef";
  static constexpr auto fields =
      std::make_tuple(field("node", &R::node), field("index", &R::index), field("signature", &R::signature));
};

// ---- profiles -------------------------------------------------------------------------

template <>
struct Desc<seg::Line> {
  static constexpr std::string_view name = "ProfileSeg::Line";
  static constexpr auto fields = std::make_tuple(field("to", &seg::Line::to));
};
template <>
struct Desc<seg::Cubic> {
  using R = seg::Cubic;
  static constexpr std::string_view name = "ProfileSeg::Cubic";
  // All three segment kinds call their end point "to". The segment's beginning is not stored here:
  // only the loop below has a "start".
  static constexpr auto fields =
      std::make_tuple(field("c1", &R::c1), field("c2", &R::c2), field("to", &R::to));
};
template <>
struct Desc<seg::Arc> {
  using R = seg::Arc;
  static constexpr std::string_view name = "ProfileSeg::Arc";
  static constexpr auto fields = std::make_tuple(field("via", &R::via), field("to", &R::to));
};
template <>
struct Desc<ProfileLoop> {
  using R = ProfileLoop;
  static constexpr std::string_view name = "ProfileLoop";
  static constexpr auto fields = std::make_tuple(field("start", &R::start), field("segs", &R::segs));
};
template <>
struct Desc<ProfileRegion> {
  using R = ProfileRegion;
  static constexpr std::string_view name = "ProfileRegion";
  // A key left out on writing must come back as the same value, so the default the writer compares
  // with and the one a fresh record holds on reading have to agree. Otherwise a region saved
  // without "holes" would change when loaded.
  static constexpr auto fields =
      std::make_tuple(field("outer", &R::outer), field("holes", &R::holes, kOmittedAtDefault));
};
template <>
struct Desc<Profile> {
  using R = Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields =
      std::make_tuple(field("regions", &R::regions), field("plane", &R::plane, kOmittedAtDefault));
};

// ---- primitives and patterns (read from the pairs a feature leaves) -----------------------

template <>
struct Desc<prim::Box> {
  static constexpr auto fields = std::make_tuple(field("size", &prim::Box::size));
};
template <>
struct Desc<prim::Cylinder> {
  using R = prim::Cylinder;
  static constexpr auto fields = std::make_tuple(field("radius", &R::radius), field("height", &R::height));
};
template <>
struct Desc<prim::Sphere> {
  static constexpr auto fields = std::make_tuple(field("radius", &prim::Sphere::radius));
};
template <>
struct Desc<prim::Cone> {
  using R = prim::Cone;
  // "top_radius" may be absent although it stands between two required fields. That works because
  // a primitive is read from named pairs, where position plays no part.
  static constexpr auto fields =
      std::make_tuple(field("radius", &R::radius), field("top_radius", &R::top_radius, kDefaulted),
                      field("height", &R::height));
};
template <>
struct Desc<prim::Torus> {
  using R = prim::Torus;
  static constexpr auto fields = std::make_tuple(field("radius", &R::radius), field("tube", &R::tube));
};
template <>
struct Desc<pattern::Linear> {
  using R = pattern::Linear;
  // Only "count" has to be given, here and in the circular pattern; a missing direction or spacing
  // keeps the record's default and raises no error.
  static constexpr auto fields =
      std::make_tuple(field("direction", &R::direction, kDefaulted), field("count", &R::count),
                      field("spacing", &R::spacing, kDefaulted));
};
template <>
struct Desc<pattern::Circular> {
  using R = pattern::Circular;
  static constexpr auto fields =
      std::make_tuple(field("origin", &R::origin, kDefaulted), field("axis", &R::axis, kDefaulted),
                      field("count", &R::count), field("angle", &R::angle, kDefaulted));
};

// ---- features (the primitive and the pattern carry a tagged part instead) -----------------

template <>
struct Desc<feature::Extrude> {
  using R = feature::Extrude;
  // Only "distance" is required. "symmetric", "draft" and "combine" may be missing on reading but
  // are still written at their defaults, whereas "region" and "profile" are also left out of the
  // text then.
  static constexpr auto fields = std::make_tuple(
      field("distance", &R::distance), field("symmetric", &R::symmetric, kDefaulted),
      field("draft", &R::draft, kDefaulted), field("combine", &R::combine, kDefaulted),
      field("region", &R::region, kOmittedAtDefault), field("profile", &R::profile, kOmittedAtDefault));
};
template <>
struct Desc<feature::Revolve> {
  using R = feature::Revolve;
  // Nothing is required, so a revolve holding just its tag reads without a missing-field error.
  static constexpr auto fields =
      std::make_tuple(field("axis", &R::axis, kDefaulted), field("angle", &R::angle, kDefaulted),
                      field("combine", &R::combine, kDefaulted));
};
template <>
struct Desc<feature::Boolean> {
  static constexpr auto fields = std::make_tuple(field("combine", &feature::Boolean::combine));
};
template <>
struct Desc<feature::PushPull> {
  using R = feature::PushPull;
  static constexpr auto fields = std::make_tuple(field("face", &R::face), field("distance", &R::distance));
};
template <>
struct Desc<feature::Fillet> {
  using R = feature::Fillet;
  // Fillet and chamfer share "edges" but size the cut by different keys, "radius" here and
  // "distance" below. A chamfer given "radius" fails for its missing "distance".
  static constexpr auto fields = std::make_tuple(field("edges", &R::edges), field("radius", &R::radius));
};
template <>
struct Desc<feature::Chamfer> {
  using R = feature::Chamfer;
  static constexpr auto fields = std::make_tuple(field("edges", &R::edges), field("distance", &R::distance));
};
template <>
struct Desc<feature::Shell> {
  using R = feature::Shell;
  static constexpr auto fields =
      std::make_tuple(field("thickness", &R::thickness), field("open", &R::open, kDefaulted));
};
template <>
struct Desc<feature::Mirror> {
  using R = feature::Mirror;
  static constexpr auto fields =
      std::make_tuple(field("plane", &R::plane), field("keep", &R::keep, kDefaulted));
};

// ---- nodes ----------------------------------------------------------------------------------

template <>
struct Desc<kind::Import> {
  using R = kind::Import;
  // The options are the only part an import may lack; the other four keys must be present even
  // when a value is empty.
  static constexpr auto fields =
      std::make_tuple(field("asset", &R::asset), field("file", &R::file), field("input", &R::input),
                      field("view", &R::view), field("options", &R::options, kDefaulted));
};
template <>
struct Desc<kind::Text> {
  using R = kind::Text;
  static constexpr auto fields =
      std::make_tuple(field("view", &R::view), field("options", &R::options, kDefaulted));
};
template <>
struct Desc<kind::Sketch> {
  using R = kind::Sketch;
  static constexpr auto fields = std::make_tuple(
      field("view", &R::view), field("entities", &R::entities, kDefaulted),
      field("next_entity", &R::next_entity, kDefaulted), field("options", &R::options, kDefaulted));
};
template <>
struct Desc<kind::Group> {
  // An empty table still has to exist so that code walking Desc fields works for this kind too. It
  // requires nothing and claims no pair.
  static constexpr std::tuple<> fields{};
};
template <>
struct Desc<kind::Plane> {
  static constexpr std::tuple<> fields{};
};
// The node's own fields; its kind's fields and tag sit beside them.
template <>
struct Desc<Node> {
  using R = Node;
  // These five keys share one object with the node's tag "kind" and the fields of its kind. A kind
  // must not reuse any of them, since the node would claim the pair first. Renaming a key here
  // also changes the stored form, so texts saved under the old key would no longer match.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("parent", &R::parent, kOmittedAtDefault),
      field("visible", &R::visible, kDefaulted), field("transform", &R::transform, kDefaulted));
};

}  // namespace corvantile::doc::fields
