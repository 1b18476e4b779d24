#pragma once

// The records of a project's node tree: nodes and their kinds, placements,
// sketch entities, features with their primitive shapes, profiles and
// face and edge references. Plain values: copies are deep (a sketch's
// entity list shares its unchanged blocks, which nothing changes).
// Lengths are millimetres and angles degrees, as 64-bit floats.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/formats.h"
#include "core/geom/boolean_op.h"
#include "core/options/options.h"
#include "core/util/boxed.h"

namespace corvantile::doc {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// ---- placement -------------------------------------------------------------

// translate, then rotate about x, y and z (degrees, x first), uniform scale.
struct Transform {
  Point3 translate{0.0, 0.0, 0.0};
  Point3 rotate{0.0, 0.0, 0.0};
  double scale = 1.0;

  // Scale exactly 1 and all six components exactly 0 (a NaN is not).
  bool is_identity() const;
  bool operator==(const Transform&) const = default;
};

// ---- sketch entities -------------------------------------------------------

namespace shape {
struct Line {
  Point2 a{}, b{};
  bool operator==(const Line&) const = default;
};
struct Arc {
  Point2 start{}, through{}, end{};
  bool operator==(const Arc&) const = default;
};
struct Circle {
  Point2 center{};
  double radius = 0.0;
  bool operator==(const Circle&) const = default;
};
struct Rect {
  Point2 a{}, b{};
  bool operator==(const Rect&) const = default;
};
struct Polyline {
  std::vector<Point2> points;
  bool closed = false;
  bool operator==(const Polyline&) const = default;
};
struct Spline {
  std::vector<Point2> points;
  bool closed = false;
  bool operator==(const Spline&) const = default;
};
}  // namespace shape

// One sketch shape; the variant index is the shape's tag index.
using Shape =
    std::variant<shape::Line, shape::Arc, shape::Circle, shape::Rect, shape::Polyline, shape::Spline>;
inline constexpr std::array<std::string_view, 6> kShapeNames{"line", "arc",      "circle",
                                                             "rect", "polyline", "spline"};

struct Entity {
  std::uint32_t id = 0;
  Shape shape;
  bool operator==(const Entity&) const = default;
};

// The entities of a sketch, in order: a list of values whose entities are
// held in blocks that the copies of a list share. A copy costs a pointer per
// block and a change copies only the blocks it touches, so the state of a
// sketch kept for undoing an edit costs what the edit changed, not the size
// of the sketch.
class EntityList {
 public:
  // At most this many entities make a block (no block is empty).
  static constexpr std::size_t kBlock = 256;

  struct Block {
    std::vector<Entity> entities;
    bool ascending = true;     // ids strictly ascending within the block
    std::uint32_t max_id = 0;  // the largest id in the block
  };
  using BlockPtr = std::shared_ptr<const Block>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entity;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entity*;
    using reference = const Entity&;

    const_iterator() = default;
    reference operator*() const { return (*blocks_)[block_]->entities[offset_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++offset_ == (*blocks_)[block_]->entities.size()) {
        ++block_;
        offset_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& o) const { return block_ == o.block_ && offset_ == o.offset_; }

   private:
    friend class EntityList;
    const_iterator(const std::vector<BlockPtr>* blocks, std::size_t block, std::size_t offset)
        : blocks_(blocks), block_(block), offset_(offset) {}
    const std::vector<BlockPtr>* blocks_ = nullptr;
    std::size_t block_ = 0;
    std::size_t offset_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Entity;

  EntityList() = default;
  EntityList(std::vector<Entity> entities);  // NOLINT(google-explicit-constructor): a list of values
  EntityList(std::initializer_list<Entity> entities) : EntityList(std::vector<Entity>(entities)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {&blocks_, 0, 0}; }
  const_iterator end() const { return {&blocks_, blocks_.size(), 0}; }
  const Entity& operator[](std::size_t pos) const;
  const Entity& front() const { return blocks_.front()->entities.front(); }
  const Entity& back() const { return blocks_.back()->entities.back(); }
  std::vector<Entity> to_vector() const;

  // The position of the entity with this id (the first one), found by
  // halving when the ids ascend, else by a scan.
  std::optional<std::size_t> position_of(std::uint32_t id) const;
  // Whether the ids ascend strictly through the whole list (so no id is
  // there twice).
  bool ids_ascending() const { return ascending_; }
  // The largest id; 0 for an empty list.
  std::uint32_t max_id() const;
  std::span<const BlockPtr> blocks() const { return blocks_; }

  void push_back(Entity e);
  // Replaces the entity at this position.
  void set(std::size_t pos, Entity e);
  // Takes out `count` entities from `pos` on and puts these in their place.
  void splice(std::size_t pos, std::size_t count, std::vector<Entity> with);
  // Takes out the entities at these positions (ascending, no repeats).
  void erase_positions(std::span<const std::size_t> positions);

  bool operator==(const EntityList& other) const;

 private:
  // The block holding `pos`, and the position of the block's first entity.
  std::pair<std::size_t, std::size_t> locate(std::size_t pos) const;
  // Replaces blocks [first, last) by blocks made of these entities.
  void replace_blocks(std::size_t first, std::size_t last, std::vector<Entity> entities);
  void renumber();

  std::vector<BlockPtr> blocks_;
  std::vector<std::size_t> starts_;  // the position of each block's first entity
  std::size_t size_ = 0;
  bool ascending_ = true;
};

// ---- face and edge references ----------------------------------------------

struct FacePoint {
  Point3 point{};
  Point3 normal{};
  bool operator==(const FacePoint&) const = default;
};

enum class EdgeCurve : std::uint8_t { Line, Arc, Other };
inline constexpr std::array<std::string_view, 3> kEdgeCurveNames{"line", "arc", "other"};

struct EdgeSignature {
  EdgeCurve curve = EdgeCurve::Line;
  Point3 dir{};
  Point3 mid_rel{};
  double length_mm = 0.0;
  std::array<Point3, 2> face_normals{};
  Point3 mid_mm{0.0, 0.0, 0.0};
  Point3 span_mm{0.0, 0.0, 0.0};
  bool operator==(const EdgeSignature&) const = default;
};

struct EdgeRef {
  std::uint64_t node = 0;
  std::uint32_t index = 0;
  EdgeSignature signature;
  bool operator==(const EdgeRef&) const = default;
};

// ---- profiles --------------------------------------------------------------

namespace seg {
struct Line {
  Point2 to{};
  bool operator==(const Line&) const = default;
};
struct Cubic {
  Point2 c1{}, c2{}, to{};
  bool operator==(const Cubic&) const = default;
};
struct Arc {
  Point2 via{}, to{};
  bool operator==(const Arc&) const = default;
};
}  // namespace seg

using ProfileSeg = std::variant<seg::Line, seg::Cubic, seg::Arc>;
inline constexpr std::array<std::string_view, 3> kProfileSegNames{"line", "cubic", "arc"};

// One closed outline: a start point and its segments.
struct ProfileLoop {
  Point2 start{};
  std::vector<ProfileSeg> segs;
  bool operator==(const ProfileLoop&) const = default;
};

// One area: an outer outline and its holes.
struct ProfileRegion {
  ProfileLoop outer;
  std::vector<ProfileLoop> holes;
  bool operator==(const ProfileRegion&) const = default;
};

// The profile an extrude feature holds: its regions and the plane they lie in.
struct Profile {
  std::vector<ProfileRegion> regions;
  Transform plane;
  bool operator==(const Profile&) const = default;
};

// ---- features --------------------------------------------------------------

namespace prim {
struct Box {
  Point3 size{};
  bool operator==(const Box&) const = default;
};
struct Cylinder {
  double radius = 0.0, height = 0.0;
  bool operator==(const Cylinder&) const = default;
};
struct Sphere {
  double radius = 0.0;
  bool operator==(const Sphere&) const = default;
};
struct Cone {
  double radius = 0.0, top_radius = 0.0, height = 0.0;
  bool operator==(const Cone&) const = default;
};
struct Torus {
  double radius = 0.0, tube = 0.0;
  bool operator==(const Torus&) const = default;
};
}  // namespace prim

using PrimitiveShape = std::variant<prim::Box, prim::Cylinder, prim::Sphere, prim::Cone, prim::Torus>;
inline constexpr std::array<std::string_view, 5> kPrimitiveNames{"box", "cylinder", "sphere", "cone",
                                                                 "torus"};

enum class CombineMode : std::uint8_t { New, Join, Cut, Intersect };
inline constexpr std::array<std::string_view, 4> kCombineModeNames{"new", "join", "cut", "intersect"};

// The boolean operation, stored by name in this order.
using ::corvantile::BooleanOp;
inline constexpr std::array<std::string_view, 3> kBooleanOpNames{"union", "subtract", "intersect"};

// The axis of a revolution in the sketch plane: x, y, or the line a–b.
struct Axis {
  enum class Kind : std::uint8_t { X, Y, Line };
  Kind kind = Kind::Y;
  Point2 a{}, b{};  // only for Line
  bool operator==(const Axis&) const = default;
};
inline constexpr std::array<std::string_view, 3> kAxisNames{"x", "y", "line"};

namespace pattern {
struct Linear {
  Point3 direction{1.0, 0.0, 0.0};
  std::uint32_t count = 0;
  double spacing = 30.0;
  bool operator==(const Linear&) const = default;
};
struct Circular {
  Point3 origin{0.0, 0.0, 0.0};
  Point3 axis{0.0, 0.0, 1.0};
  std::uint32_t count = 0;
  double angle = 360.0;
  bool operator==(const Circular&) const = default;
};
}  // namespace pattern

using PatternKind = std::variant<pattern::Linear, pattern::Circular>;
inline constexpr std::array<std::string_view, 2> kPatternNames{"linear", "circular"};

namespace feature {
struct Primitive {
  PrimitiveShape shape;
  bool operator==(const Primitive&) const = default;
};
struct Extrude {
  double distance = 0.0;
  bool symmetric = false;
  double draft = 0.0;
  CombineMode combine = CombineMode::New;
  std::optional<Point2> region;
  std::optional<Profile> profile;
  bool operator==(const Extrude&) const = default;
};
struct Revolve {
  Axis axis;
  double angle = 360.0;
  CombineMode combine = CombineMode::New;
  bool operator==(const Revolve&) const = default;
};
struct Boolean {
  BooleanOp combine = BooleanOp::Union;
  bool operator==(const Boolean&) const = default;
};
struct PushPull {
  FacePoint face;
  double distance = 0.0;
  bool operator==(const PushPull&) const = default;
};
struct Fillet {
  std::vector<EdgeRef> edges;
  double radius = 0.0;
  bool operator==(const Fillet&) const = default;
};
struct Chamfer {
  std::vector<EdgeRef> edges;
  double distance = 0.0;
  bool operator==(const Chamfer&) const = default;
};
struct Shell {
  double thickness = 0.0;
  std::vector<FacePoint> open;
  bool operator==(const Shell&) const = default;
};
struct Mirror {
  FacePoint plane;
  bool keep = true;
  bool operator==(const Mirror&) const = default;
};
struct Pattern {
  PatternKind pattern;
  bool operator==(const Pattern&) const = default;
};
}  // namespace feature

using Feature =
    std::variant<feature::Primitive, feature::Extrude, feature::Revolve, feature::Boolean, feature::PushPull,
                 feature::Fillet, feature::Chamfer, feature::Shell, feature::Mirror, feature::Pattern>;
inline constexpr std::array<std::string_view, 10> kFeatureNames{"primitive", "extrude", "revolve", "boolean",
                                                                "push_pull", "fillet",  "chamfer", "shell",
                                                                "mirror",    "pattern"};

// ---- nodes -----------------------------------------------------------------

enum class NodeView : std::uint8_t {
  Sketch,
  Extrude,
  Solidify,
  Split,
  Section,
  Project,
  TextSketch,
  ExtrudedText
};
inline constexpr std::array<std::string_view, 8> kNodeViewNames{
    "sketch", "extrude", "solidify", "split", "section", "project", "textSketch", "extrudedText"};

// An imported file's format is the core's input format, stored by the name
// the format table gives it ("threemf").
using InputKind = core::InputFormat;
inline constexpr auto kInputKindNames = core::input_kind_names();

namespace kind {
struct Import {
  std::string asset;  // the archive path of the file's bytes, under "assets/"
  std::string file;   // the file's name as it was imported
  InputKind input = InputKind::Svg;
  NodeView view = NodeView::Sketch;
  Boxed<options::OptionsJson> options;
  bool operator==(const Import&) const = default;
};
struct Text {
  NodeView view = NodeView::TextSketch;
  Boxed<options::OptionsJson> options;
  bool operator==(const Text&) const = default;
};
struct Sketch {
  NodeView view = NodeView::Sketch;
  EntityList entities;
  std::uint32_t next_entity = 1;
  Boxed<options::OptionsJson> options;
  bool operator==(const Sketch&) const = default;
};
struct Group {
  bool operator==(const Group&) const = default;
};
struct Plane {
  bool operator==(const Plane&) const = default;
};
struct Feature {
  doc::Feature feature;
  bool operator==(const Feature&) const = default;
};
}  // namespace kind

using NodeKind =
    std::variant<kind::Import, kind::Text, kind::Sketch, kind::Group, kind::Plane, kind::Feature>;
inline constexpr std::array<std::string_view, 6> kNodeKindNames{"import", "text",  "sketch",
                                                                "group",  "plane", "feature"};

struct Node {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::uint64_t> parent;
  bool visible = true;
  Transform transform;
  NodeKind kind;
  bool operator==(const Node&) const = default;
};

// The stem of a path's file name, or "part" when the path has none (empty,
// a root only, or ending in ".."). Both '/' and '\' separate components.
std::string file_stem_or_part(std::string_view path);

}  // namespace corvantile::doc
