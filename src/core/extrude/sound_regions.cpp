/*
 * Sorts a layer's closed paths into outer profiles and holes, replacing those that cannot stand as
 * they are. layer_regions first nests the paths unchanged; only when faulty groups turn up does it
 * swap each group for combined outlines, then nest and check again, at most twice. The result
 * refers both to the caller's paths and to outlines it owns, so the caller's paths must outlive
 * it. The other functions word the refusals and the warning.
 */
#include "core/extrude/sound_regions.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/geom/region_check.h"

namespace corvantile::extrude {

namespace {

// Labels named in a message before "(+n more)".
constexpr std::size_t kNamedLabels = 8;

// Ten labels end in " (+2 more)"; eight or fewer get no suffix.
std::string label_list(std::span<const std::string> labels) {
  std::string out = fmt::format("{}", fmt::join(geom2d::first_labels(labels, kNamedLabels), ", "));
  if (labels.size() > kNamedLabels) out += fmt::format(" (+{} more)", labels.size() - kNamedLabels);
  return out;
}

core::CoreError refused(std::string_view subject, std::span<const std::string> labels, std::string_view why) {
  return core::CoreError::unsupported(fmt::format("{}: profile(s) {} make no valid solid: {}{}", subject,
                                                  label_list(labels), why, kNothingWritten));
}

}  // namespace

std::string layer_subject(std::string_view layer) {
  return fmt::format("layer '{}'", layer);
}

core::CoreResult<LayerRegions> layer_regions(std::string_view subject, std::string_view layer,
                                             std::span<const std::reference_wrapper<const Path2D>> paths,
                                             double tolerance) {
  LayerRegions out;
  out.paths.assign(paths.begin(), paths.end());
  out.nesting = geom2d::nest_profiles(out.paths, tolerance);
  const std::vector<std::vector<std::uint64_t>> faulty =
      geom2d::faulty_path_groups(out.paths, out.nesting, tolerance);
  // With nothing faulty, `made` and `combined` stay empty and `paths` refers only to the caller's
  // objects.
  if (faulty.empty()) return out;

  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> group_of(paths.size(), kNone);
  for (std::size_t g = 0; g < faulty.size(); ++g) {
    for (const std::uint64_t i : faulty[g]) group_of[i] = g;
  }
  for (const std::vector<std::uint64_t>& g : faulty) {
    for (const std::uint64_t k : g) out.combined.push_back(geom2d::path_label(paths[k].get()));
  }
  // Each group combined where its first path stood; arcs kept first, and
  // when that still leaves outlines that meet (arcs that touch cannot move
  // apart), everything flattened.
  for (const bool keep_arcs : {true, false}) {
    // The second pass starts again from the input paths, so the outlines of the failed pass must
    // go.
    out.made.clear();
    out.paths.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::size_t g = group_of[i];
      if (g == kNone) {
        out.paths.push_back(paths[i]);
        continue;
      }
      // For a group {1, 3} the outlines go in at i = 1 and i = 3 adds nothing, so they appear
      // once.
      if (faulty[g].front() != i) continue;
      std::vector<Path2D> members;
      for (const std::uint64_t k : faulty[g]) members.push_back(paths[k].get());
      std::optional<std::vector<Path2D>> outlines =
          geom2d::combined_outlines(members, std::string(layer), tolerance, tolerance, tolerance, keep_arcs);
      if (!outlines) {
        std::vector<std::string> labels;
        for (const std::uint64_t k : faulty[g]) labels.push_back(geom2d::path_label(paths[k].get()));
        return std::unexpected(refused(subject, labels, "their outlines could not be combined"));
      }
      for (Path2D& p : *outlines) {
        out.made.push_back(std::move(p));
        // A deque leaves its elements in place on push_back, so earlier references stay valid; a
        // vector could reallocate and leave them dangling. Moving the result keeps them valid too,
        // but a copy would still refer to the source's outlines.
        out.paths.push_back(std::cref(out.made.back()));
      }
    }
    out.nesting = geom2d::nest_profiles(out.paths, tolerance);
    // The whole layer is checked again, since new outlines may meet paths that were in no group.
    if (geom2d::faulty_path_groups(out.paths, out.nesting, tolerance).empty()) return out;
  }
  return std::unexpected(refused(subject, out.combined, "even combined as they nest they cross or touch"));
}

core::Note combined_note(std::string_view subject, const LayerRegions& regions) {
  return {fmt::format("{}: {} profile(s) overlap, touch or enclose no area; extrusion takes them as they "
                      "nest (one inside another a hole, overlapping ones united): {}",
                      subject, regions.combined.size(), label_list(regions.combined)),
          true};
}

}  // namespace corvantile::extrude
