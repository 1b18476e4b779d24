#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The report records of a conversion: notes, the per-object rows of mesh
// inputs and the report every conversion fills for its caller.
namespace corvantile::core {

// One line of a report for the user: information, or a warning (any warning
// makes the command's exit status 2).
struct Note {
  std::string message;
  bool warning = false;
  friend bool operator==(const Note&, const Note&) = default;
};

// One object of a mesh input: its statistics and its own notes.
struct MeshObjectReport {
  std::string id;
  std::string name;
  // Triangles in the file, before welding.
  std::uint64_t triangles = 0;
  std::uint64_t shells = 0;
  std::uint64_t open_edges = 0;
  std::uint64_t nonmanifold_edges = 0;
  // Pinched vertices of the mesh as it is now.
  std::uint64_t nonmanifold_vertices = 0;
  // Non-manifold edges and pinched vertices before repair, when repair ran.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> nonmanifold_before;
  bool watertight = false;
  // "#RRGGBB" when the object has a colour.
  std::optional<std::string> color;
  std::array<double, 3> size_mm{};
  double volume_mm3 = 0.0;
  // Bodies of a closed object with a shell taken for a cavity that crosses
  // the body's outer shell or another cavity: no valid solid is made of
  // them.
  std::uint64_t crossing_cavities = 0;
  std::vector<Note> notes;
};

// The report of one conversion, vector art and meshes alike.
struct VectorReport {
  // Empty; min x, min y, max x, max y for a flat result; min x, min y,
  // min z, max x, max y, max z for a solid.
  std::vector<double> bounds_mm;
  // In the order they were added.
  std::vector<Note> notes;
  std::uint64_t input_elements = 0;
  std::uint64_t output_entities = 0;
  std::uint64_t closed_profiles = 0;
  std::uint64_t open_paths = 0;
  std::uint64_t duplicates_removed = 0;
  std::uint64_t points_simplified = 0;
  std::uint64_t snapped_closed = 0;
  std::uint64_t arcs_recognized = 0;
  std::uint64_t decimated_from = 0;
  std::uint64_t decimated_to = 0;
  // One row per object of a mesh input.
  std::vector<MeshObjectReport> objects;
};

// The ten counters of a report with their names in the snake_case JSON of
// the command line and the camelCase JSON of the conversion runner.
struct ReportCounter {
  std::string_view snake_name;
  std::string_view camel_name;
  std::uint64_t VectorReport::*member;
};
inline constexpr std::array<ReportCounter, 10> kReportCounters{{
    {"input_elements", "inputElements", &VectorReport::input_elements},
    {"output_entities", "outputEntities", &VectorReport::output_entities},
    {"closed_profiles", "closedProfiles", &VectorReport::closed_profiles},
    {"open_paths", "openPaths", &VectorReport::open_paths},
    {"duplicates_removed", "duplicatesRemoved", &VectorReport::duplicates_removed},
    {"points_simplified", "pointsSimplified", &VectorReport::points_simplified},
    {"snapped_closed", "snappedClosed", &VectorReport::snapped_closed},
    {"arcs_recognized", "arcsRecognized", &VectorReport::arcs_recognized},
    {"decimated_from", "decimatedFrom", &VectorReport::decimated_from},
    {"decimated_to", "decimatedTo", &VectorReport::decimated_to},
}};

// One output of a conversion step: the body or sketch name, the file bytes
// (empty when the step was asked not to write) and the step's report.
struct ConversionOutput {
  std::string name;
  std::vector<std::uint8_t> data;
  VectorReport report;
};

// Appends an information note.
void push_note(std::vector<Note>& notes, std::string message);
// Appends a warning.
void push_warning(std::vector<Note>& notes, std::string message);

// Whether any note of the report, or of any of its object rows, is a
// warning.
bool has_warnings(const VectorReport& report);

// Whether any of the notes is a warning.
bool any_warning(const std::vector<Note>& notes);

// The text form of a report, every line ending with a line feed: the input
// and output counts, the profile counts, the clean-up counts and the size
// (with `decimals` digits after the point) when there are any, then one line
// per note of the report ("note: " or "WARN: ").
std::string summarize_vector_report(const VectorReport& report, unsigned decimals);

}  // namespace corvantile::core
