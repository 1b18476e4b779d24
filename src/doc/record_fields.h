#pragma once

// The named fields of each document record, in declaration order, with the
// reader of each field: one table per record drives its object and array
// forms. Internal to the readers.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "doc/deserialize.h"
#include "doc/reading.h"

namespace corvantile::doc::fields {

// Desc<T>: `name` (in messages: "struct {name}" or "struct variant {name}"),
// `fields`, and `set(record, i, value, mode)` reading field i.
template <typename T>
struct Desc;

inline ReadResult<void> set_point(Point2& out, const Json& v, Mode m) {
  return assign(read_point<2>(v, m), out);
}
inline ReadResult<void> set_point(Point3& out, const Json& v, Mode m) {
  return assign(read_point<3>(v, m), out);
}
inline ReadResult<void> set_f64(double& out, const Json& v, Mode m) {
  return assign(read_finite(v, m), out);
}
inline ReadResult<void> set_bool(bool& out, const Json& v, Mode m) {
  return assign(value_read::read_bool(v, m), out);
}

template <>
struct Desc<shape::Line> {
  static constexpr std::string_view name = "Shape::Line";
  static constexpr std::array<FieldDef, 2> fields{{{"a"}, {"b"}}};
  static ReadResult<void> set(shape::Line& o, std::size_t i, const Json& v, Mode m) {
    return set_point(i == 0 ? o.a : o.b, v, m);
  }
};
template <>
struct Desc<shape::Arc> {
  static constexpr std::string_view name = "Shape::Arc";
  static constexpr std::array<FieldDef, 3> fields{{{"start"}, {"through"}, {"end"}}};
  static ReadResult<void> set(shape::Arc& o, std::size_t i, const Json& v, Mode m) {
    return set_point(i == 0 ? o.start : i == 1 ? o.through : o.end, v, m);
  }
};
template <>
struct Desc<shape::Circle> {
  static constexpr std::string_view name = "Shape::Circle";
  static constexpr std::array<FieldDef, 2> fields{{{"center"}, {"radius"}}};
  static ReadResult<void> set(shape::Circle& o, std::size_t i, const Json& v, Mode m) {
    return i == 0 ? set_point(o.center, v, m) : set_f64(o.radius, v, m);
  }
};
template <>
struct Desc<shape::Rect> {
  static constexpr std::string_view name = "Shape::Rect";
  static constexpr std::array<FieldDef, 2> fields{{{"a"}, {"b"}}};
  static ReadResult<void> set(shape::Rect& o, std::size_t i, const Json& v, Mode m) {
    return set_point(i == 0 ? o.a : o.b, v, m);
  }
};
template <typename T>
struct PointsDesc {
  static constexpr std::array<FieldDef, 2> fields{{{"points"}, {"closed", false}}};
  static ReadResult<void> set(T& o, std::size_t i, const Json& v, Mode m) {
    return i == 0 ? assign(deserialize_points(v, m), o.points) : set_bool(o.closed, v, m);
  }
};
template <>
struct Desc<shape::Polyline> : PointsDesc<shape::Polyline> {
  static constexpr std::string_view name = "Shape::Polyline";
};
template <>
struct Desc<shape::Spline> : PointsDesc<shape::Spline> {
  static constexpr std::string_view name = "Shape::Spline";
};

template <>
struct Desc<FacePoint> {
  static constexpr std::string_view name = "FacePoint";
  static constexpr std::array<FieldDef, 2> fields{{{"point"}, {"normal"}}};
  static ReadResult<void> set(FacePoint& o, std::size_t i, const Json& v, Mode m) {
    return set_point(i == 0 ? o.point : o.normal, v, m);
  }
};

ReadResult<std::array<Point3, 2>> read_face_normals(const Json& v, Mode m);

template <>
struct Desc<EdgeSignature> {
  static constexpr std::string_view name = "EdgeSignature";
  static constexpr std::array<FieldDef, 7> fields{{{"curve"},
                                                   {"dir"},
                                                   {"mid_rel"},
                                                   {"length_mm"},
                                                   {"face_normals"},
                                                   {"mid_mm", false},
                                                   {"span_mm", false}}};
  static ReadResult<void> set(EdgeSignature& o, std::size_t i, const Json& v, Mode m) {
    switch (i) {
      case 0:
        return assign(deserialize_edge_curve(v, m), o.curve);
      case 1:
        return set_point(o.dir, v, m);
      case 2:
        return set_point(o.mid_rel, v, m);
      case 3:
        return set_f64(o.length_mm, v, m);
      case 4:
        return assign(read_face_normals(v, m), o.face_normals);
      case 5:
        return set_point(o.mid_mm, v, m);
      default:
        return set_point(o.span_mm, v, m);
    }
  }
};

template <>
struct Desc<EdgeRef> {
  static constexpr std::string_view name = "EdgeRef";
  static constexpr std::array<FieldDef, 3> fields{{{"node"}, {"index"}, {"signature"}}};
  static ReadResult<void> set(EdgeRef& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(value_read::read_u64(v, m), o.node);
    if (i == 1) return assign(value_read::read_u32(v, m), o.index);
    return assign(deserialize_edge_signature(v, m), o.signature);
  }
};

template <>
struct Desc<seg::Line> {
  static constexpr std::string_view name = "ProfileSeg::Line";
  static constexpr std::array<FieldDef, 1> fields{{{"to"}}};
  static ReadResult<void> set(seg::Line& o, std::size_t, const Json& v, Mode m) {
    return set_point(o.to, v, m);
  }
};
template <>
struct Desc<seg::Cubic> {
  static constexpr std::string_view name = "ProfileSeg::Cubic";
  static constexpr std::array<FieldDef, 3> fields{{{"c1"}, {"c2"}, {"to"}}};
  static ReadResult<void> set(seg::Cubic& o, std::size_t i, const Json& v, Mode m) {
    return set_point(i == 0 ? o.c1 : i == 1 ? o.c2 : o.to, v, m);
  }
};
template <>
struct Desc<seg::Arc> {
  static constexpr std::string_view name = "ProfileSeg::Arc";
  static constexpr std::array<FieldDef, 2> fields{{{"via"}, {"to"}}};
  static ReadResult<void> set(seg::Arc& o, std::size_t i, const Json& v, Mode m) {
    return set_point(i == 0 ? o.via : o.to, v, m);
  }
};

template <>
struct Desc<ProfileLoop> {
  static constexpr std::string_view name = "ProfileLoop";
  static constexpr std::array<FieldDef, 2> fields{{{"start"}, {"segs"}}};
  static ReadResult<void> set(ProfileLoop& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return set_point(o.start, v, m);
    return assign(value_read::read_list(
                      v, [&](const Json& e) { return deserialize_profile_seg(e, m); }, m),
                  o.segs);
  }
};

ReadResult<ProfileLoop> read_profile_loop(const Json& v, Mode m);

template <>
struct Desc<ProfileRegion> {
  static constexpr std::string_view name = "ProfileRegion";
  static constexpr std::array<FieldDef, 2> fields{{{"outer"}, {"holes", false}}};
  static ReadResult<void> set(ProfileRegion& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0) return assign(read_profile_loop(v, m), o.outer);
    return assign(value_read::read_list(
                      v, [&](const Json& e) { return read_profile_loop(e, m); }, m),
                  o.holes);
  }
};

ReadResult<ProfileRegion> read_profile_region(const Json& v, Mode m);

template <>
struct Desc<Profile> {
  static constexpr std::string_view name = "Profile";
  static constexpr std::array<FieldDef, 2> fields{{{"regions"}, {"plane", false}}};
  static ReadResult<void> set(Profile& o, std::size_t i, const Json& v, Mode m) {
    if (i == 0)
      return assign(value_read::read_list(
                        v, [&](const Json& e) { return read_profile_region(e, m); }, m),
                    o.regions);
    return assign(deserialize_transform(v, m), o.plane);
  }
};

template <>
struct Desc<prim::Box> {
  static constexpr std::array<FieldDef, 1> fields{{{"size"}}};
  static ReadResult<void> set(prim::Box& o, std::size_t, const Json& v, Mode m) {
    return set_point(o.size, v, m);
  }
};
template <>
struct Desc<prim::Cylinder> {
  static constexpr std::array<FieldDef, 2> fields{{{"radius"}, {"height"}}};
  static ReadResult<void> set(prim::Cylinder& o, std::size_t i, const Json& v, Mode m) {
    return set_f64(i == 0 ? o.radius : o.height, v, m);
  }
};
template <>
struct Desc<prim::Sphere> {
  static constexpr std::array<FieldDef, 1> fields{{{"radius"}}};
  static ReadResult<void> set(prim::Sphere& o, std::size_t, const Json& v, Mode m) {
    return set_f64(o.radius, v, m);
  }
};
template <>
struct Desc<prim::Cone> {
  static constexpr std::array<FieldDef, 3> fields{{{"radius"}, {"top_radius", false}, {"height"}}};
  static ReadResult<void> set(prim::Cone& o, std::size_t i, const Json& v, Mode m) {
    return set_f64(i == 0 ? o.radius : i == 1 ? o.top_radius : o.height, v, m);
  }
};
template <>
struct Desc<prim::Torus> {
  static constexpr std::array<FieldDef, 2> fields{{{"radius"}, {"tube"}}};
  static ReadResult<void> set(prim::Torus& o, std::size_t i, const Json& v, Mode m) {
    return set_f64(i == 0 ? o.radius : o.tube, v, m);
  }
};

// A record from pairs (object form).
template <typename T>
ReadResult<T> read_named(const FlatFields& pairs, Mode m) {
  T out{};
  ReadResult<void> r = read_named_fields(
      pairs, Desc<T>::fields, [&](std::size_t i, const Json& v) { return Desc<T>::set(out, i, v, m); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// A record from array elements; `what` names it with its form ("struct
// variant Shape::Line").
template <typename T>
ReadResult<T> read_positional(std::span<const Json> elements, Mode m, std::string_view what) {
  T out{};
  ReadResult<void> r =
      read_positional_fields(elements, m, what, Desc<T>::fields,
                             [&](std::size_t i, const Json& v) { return Desc<T>::set(out, i, v, m); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// A plain record ("struct {name}"): object or array.
template <typename T>
ReadResult<T> read_plain(const Json& v, Mode m) {
  const std::string what = "struct " + std::string(Desc<T>::name);
  if (v.is_object()) return read_named<T>(object_pairs(v), m);
  if (v.is_array()) return read_positional<T>(array_elements(v), m, what);
  return std::unexpected(value_read::invalid_type(v, what, m));
}

// Alternative `index` of a variant read by `read(tag)` for each type.
template <typename Variant, typename Read, std::size_t... I>
ReadResult<Variant> read_alternative_impl(std::size_t index, Read&& read, std::index_sequence<I...>) {
  ReadResult<Variant> out = std::unexpected(ReadError{});
  ((index == I ? (void)(out = [&]() -> ReadResult<Variant> {
     auto r = read(std::in_place_type<std::variant_alternative_t<I, Variant>>);
     if (!r) return std::unexpected(std::move(r.error()));
     return Variant(std::in_place_index<I>, std::move(*r));
   }())
               : (void)0),
   ...);
  return out;
}

template <typename Variant, typename Read>
ReadResult<Variant> read_alternative(std::size_t index, Read&& read) {
  return read_alternative_impl<Variant>(index, read,
                                        std::make_index_sequence<std::variant_size_v<Variant>>{});
}

}  // namespace corvantile::doc::fields
