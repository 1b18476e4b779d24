#pragma once

// Sketch entities as 2D paths, and the vector-art option records with which
// node outlines are read, keyed and written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/path.h"
#include "core/model/sketch.h"
#include "core/options/options.h"
#include "core/report.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/records.h"

namespace corvantile::sketch {

// The circle through three arc points: its centre, or nothing when the
// points count as lying in one line (|2·det| below 1e-12·m², m the largest
// of 1 and the six absolute coordinates).
std::optional<geom2d::Point2> arc_centre(doc::Point2 start, doc::Point2 through, doc::Point2 end);

// One span of a spline through points: a cubic from p0 by the controls c1,
// c2 to p3.
struct CubicSpan {
  geom2d::Point2 p0, c1, c2, p3;
};

// The uniform Catmull-Rom spans through the points: n − 1 with the end
// points standing in for missing neighbours, or n around a closed spline.
// Fewer than two points give none.
std::vector<CubicSpan> spline_spans(const std::vector<doc::Point2>& points, bool closed);

// One path per entity, in entity order, labelled "entity {id}" on layer "0".
// A polyline or spline with fewer than two points (which the shape checks
// refuse before any sketch is stored) gives a path without segments.
std::vector<geom2d::Path2D> entity_paths(const std::vector<doc::Entity>& entities);

// A copy with the three writing settings fixed (join_profiles, dxf_version
// r2000, format dxf), so that sets differing only in them key alike.
options::VectorOptions sketch_key_options(const options::VectorOptions& o);

// The vector options of outlines cut from meshes: fixed values except the
// tolerance, DXF version and format of the set's sketch group and the set's
// name.
options::VectorOptions outline_options(const options::OptionsJson& o);

// The node vector options: the set's sketch group named by the set's name,
// its font folder resolved, or dropped where the program doesn't read a
// project's font folders (font_folders::resolve).
options::VectorOptions vector_options(const options::OptionsJson& o);

// Adds the note of a font folder the set names but `vector_options` drops
// because it lies outside the folders a project may read.
void note_ignored_font_folder(const options::OptionsJson& o, std::vector<core::Note>& notes);

// The vector art of an import, read once per key option set and kept in the
// input's outline memo.
doc::DocResult<std::shared_ptr<const geom2d::VectorSketch>> vector_import(cache::SharedInput& input,
                                                                          const options::OptionsJson& o);

}  // namespace corvantile::sketch

namespace corvantile::command {

// The set's extrude group named by the set's name, else by `fallback`.
options::ExtrudeOptions extrude_options_named(const options::OptionsJson& o, std::string_view fallback);

// The object name of a text: its first line (a carriage return before the
// line feed dropped) as a safe name, or "text" for an empty text.
std::string text_default_name(std::string_view text);

}  // namespace corvantile::command
