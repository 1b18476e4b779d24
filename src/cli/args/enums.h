#pragma once

// The value enumerations of the command line: every option that takes one
// word out of a fixed set. Each value has a canonical name (shown in help,
// errors and completions), aliases that are accepted but never shown, and an
// optional help text. Values are numbered from 0 in declaration order.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/cmdline/command.h"
#include "cli/cmdline/matches.h"
#include "core/formats.h"

namespace corvantile::args {

// --format's values are the formats of the format table.
using OutputFormat = core::OutputFormat;
enum class LayerBy : std::uint8_t { Id, Color, None };
enum class StrokeMode : std::uint8_t { Centerline, ToPath, Drop };
enum class CurveMode : std::uint8_t { Auto, Spline, Polyline, Arcs };
enum class VectorUnits : std::uint8_t { Auto, Css, Mm, In };
enum class SketchOrigin : std::uint8_t { Canvas, Min, Center };
enum class DxfVersionArg : std::uint8_t { R12, R2000 };
enum class MeshUnits : std::uint8_t { Auto, Mm, Cm, M, In };
enum class UpAxisArg : std::uint8_t { Auto, Z, Y };
enum class MeshOrigin : std::uint8_t { Keep, Min, Center, BottomCenter };
enum class ViewArg : std::uint8_t { Iso, Top, Bottom, Front, Back, Left, Right };
enum class BackgroundArg : std::uint8_t { Light, Dark, Transparent };
enum class SizeUnits : std::uint8_t { Mm, In };
enum class AxisArg : std::uint8_t { X, Y, Z };
enum class AlignArg : std::uint8_t { Left, Center, Right };
enum class ShapeView : std::uint8_t { Sketch, Extrude, Solidify, Section, Project };
enum class ExportTarget : std::uint8_t { Generic, Shapr3d, Fusion, Onshape, Freecad, Solidworks, Bambu };
enum class TelemetryAction : std::uint8_t { On, Off, Status };

struct EnumEntry {
  std::string_view name;
  std::span<const std::string_view> aliases;
  std::string_view help;

  constexpr EnumEntry(std::string_view n, std::span<const std::string_view> a = {}, std::string_view h = {})
      : name(n), aliases(a), help(h) {}
};

// The entries and the type name of each enumeration.
template <typename E>
struct EnumTable;

#define CORVANTILE_ENUM_TABLE(E)                      \
  template <>                                         \
  struct EnumTable<E> {                               \
    static constexpr std::string_view type_name = #E; \
    static std::span<const EnumEntry> entries();      \
  };

CORVANTILE_ENUM_TABLE(OutputFormat)
CORVANTILE_ENUM_TABLE(LayerBy)
CORVANTILE_ENUM_TABLE(StrokeMode)
CORVANTILE_ENUM_TABLE(CurveMode)
CORVANTILE_ENUM_TABLE(VectorUnits)
CORVANTILE_ENUM_TABLE(SketchOrigin)
CORVANTILE_ENUM_TABLE(DxfVersionArg)
CORVANTILE_ENUM_TABLE(MeshUnits)
CORVANTILE_ENUM_TABLE(UpAxisArg)
CORVANTILE_ENUM_TABLE(MeshOrigin)
CORVANTILE_ENUM_TABLE(ViewArg)
CORVANTILE_ENUM_TABLE(BackgroundArg)
CORVANTILE_ENUM_TABLE(SizeUnits)
CORVANTILE_ENUM_TABLE(AxisArg)
CORVANTILE_ENUM_TABLE(AlignArg)
CORVANTILE_ENUM_TABLE(ShapeView)
CORVANTILE_ENUM_TABLE(ExportTarget)
CORVANTILE_ENUM_TABLE(TelemetryAction)

#undef CORVANTILE_ENUM_TABLE

// Every value, in declaration order.
template <typename E>
std::vector<E> all_values() {
  std::vector<E> out;
  std::size_t n = EnumTable<E>::entries().size();
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<E>(i));
  return out;
}

template <typename E>
const EnumEntry& entry(E value) {
  return EnumTable<E>::entries()[static_cast<std::size_t>(value)];
}

// Only tests call it: they check the tables' names against other lists.
template <typename E>
std::string_view name_of(E value) {
  return entry(value).name;
}

// Matches a text against the names and then the aliases of each value in
// order; with `ignore_case`, ASCII letters compare without regard to case.
// No prefixes, nothing trimmed.
std::optional<std::uint8_t> match_entry(std::span<const EnumEntry> entries, std::string_view text,
                                        bool ignore_case);

template <typename E>
std::optional<E> from_name(std::string_view text, bool ignore_case = false) {
  std::optional<std::uint8_t> ord = match_entry(EnumTable<E>::entries(), text, ignore_case);
  if (!ord) return std::nullopt;
  return static_cast<E>(*ord);
}

// The possible values as the command-line parser lists them.
std::vector<cmdline::PossibleValue> possible_values(std::span<const EnumEntry> entries);

// The command-line value parser of an enumeration.
template <typename E>
cmdline::ValueParser value_parser() {
  return cmdline::ValueParser::enumeration(std::string(EnumTable<E>::type_name),
                                           possible_values(EnumTable<E>::entries()));
}

// The enumeration value a parsed value holds; a value of another enumeration
// means the definition and the record disagree, which ends the program.
template <typename E>
E enum_from(std::string_view id, const cmdline::EnumValue& v) {
  if (v.type != EnumTable<E>::type_name || v.ordinal >= EnumTable<E>::entries().size()) {
    cmdline::internal_error("argument '" + std::string(id) + "' holds a " + v.type + " where " +
                            std::string(EnumTable<E>::type_name) + " is expected");
  }
  return static_cast<E>(v.ordinal);
}

}  // namespace corvantile::args
