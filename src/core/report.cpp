/*
 * Collects the notes of a conversion and renders the finished report as plain text. A warning is
 * an ordinary note with its flag set, so information and warnings share one list and keep the
 * order they were added in. The text is built top to bottom in one string, and lines whose figures
 * are all zero or absent are left out.
 */
#include "core/report.h"

#include <algorithm>

#include "core/util/numfmt.h"

namespace corvantile::core {

namespace {

std::string count(std::uint64_t v) {
  return numfmt::integer(static_cast<unsigned long long>(v));
}

}  // namespace

void push_note(std::vector<Note>& notes, std::string message) {
  notes.push_back({std::move(message), false});
}

void push_warning(std::vector<Note>& notes, std::string message) {
  notes.push_back({std::move(message), true});
}

bool any_warning(const std::vector<Note>& notes) {
  return std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.warning; });
}

// Looks at the report's own notes first, then at those of each object row, which the text summary
// does not print.
bool has_warnings(const VectorReport& report) {
  if (any_warning(report.notes)) return true;
  return std::any_of(report.objects.begin(), report.objects.end(),
                     [](const MeshObjectReport& row) { return any_warning(row.notes); });
}

std::string summarize_vector_report(const VectorReport& r, unsigned decimals) {
  std::string out = "input: " + count(r.input_elements) +
                    " element(s) \u2192 output: " + count(r.output_entities) +
                    (r.output_entities == 1 ? " entity\n" : " entities\n");

  if (r.closed_profiles != 0 || r.open_paths != 0) {
    out += "profiles: " + count(r.closed_profiles) + " closed, " + count(r.open_paths) + " open\n";
  }

  // Collected before anything is written, so that the "cleanup: " line appears only when there is
  // an item and commas fall only between items.
  std::vector<std::string> items;
  if (r.snapped_closed != 0) items.push_back("closed " + count(r.snapped_closed) + " by snapping");
  if (r.duplicates_removed != 0) items.push_back("removed " + count(r.duplicates_removed) + " duplicate(s)");
  if (r.points_simplified != 0) items.push_back("simplified " + count(r.points_simplified) + " point(s)");
  if (r.arcs_recognized != 0) items.push_back("recognized " + count(r.arcs_recognized) + " arc(s)");
  // The starting count alone decides whether decimation is mentioned; the resulting count is
  // printed even when it is 0.
  if (r.decimated_from != 0) {
    items.push_back("decimated " + count(r.decimated_from) + " \u2192 " + count(r.decimated_to) +
                    " triangles");
  }
  if (!items.empty()) {
    out += "cleanup: ";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out += ", ";
      out += items[i];
    }
    out += '\n';
  }

  // Capped while still unsigned: a huge value cast straight to int could turn negative. 75 becomes
  // 60, 3 stays 3.
  const int d = static_cast<int>(std::min(decimals, 60u));
  const std::vector<double>& b = r.bounds_mm;
  // The number of bounds tells flat from solid. A flat {1, 2, 31, 22} measures 30 by 20; any other
  // length, including empty, gives no size line.
  if (b.size() == 4) {
    out += "size: " + numfmt::fixed(b[2] - b[0], d) + " \u00d7 " + numfmt::fixed(b[3] - b[1], d) + " mm\n";
  } else if (b.size() == 6) {
    out += "size: " + numfmt::fixed(b[3] - b[0], d) + " \u00d7 " + numfmt::fixed(b[4] - b[1], d) +
           " \u00d7 " + numfmt::fixed(b[5] - b[2], d) + " mm\n";
  }

  for (const Note& n : r.notes) {
    out += n.warning ? "WARN: " : "note: ";
    out += n.message;
    out += '\n';
  }
  return out;
}

}  // namespace corvantile::core
