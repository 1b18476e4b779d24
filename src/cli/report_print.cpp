/*
 * Formats the outcome of each input and hands it to the streams as one finished string. The
 * functions that print a result, a split or an analysis first clear the progress line, then test
 * --json before --quiet, so JSON wins when both are set. In quiet mode only the warnings are
 * collected, and nothing is written if there are none. For a mesh, `analysis_text` measures the
 * columns over all rows first and `table_row` then pads each line to them.
 */
#include "cli/report_print.h"

#include <algorithm>
#include <cmath>

#include "cli/progress_line.h"
#include "cli/streams.h"
#include "core/formats.h"
#include "core/util/numfmt.h"

namespace corvantile::report_print {

namespace {

using cli_error::display_path;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "mm³" is
// four bytes but counts as 3, which keeps table columns aligned. A wide or combining character
// still counts as one.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Appends to `out` and does not print, so a caller can gather several lists into one write and
// skip the write if the text stays empty.
void print_warnings(const Path& input, const std::vector<core::Note>& notes, std::string& out) {
  for (const core::Note& n : notes) {
    if (n.warning) out += display_path(input) + ": " + n.message + "\n";
  }
}

}  // namespace

// An explicit --precision 0 counts as given and does not fall back.
unsigned text_precision(const args::Common& common, unsigned fallback) {
  return common.precision ? *common.precision : fallback;
}

// Each path returns success: a write that fails ends the process inside `streams::err` and does
// not come back as an error.
cli_error::Result<void> print_result(const Path& input, core::InputFormat kind,
                                     const output::ExportOutput& out, const std::optional<Path>& output_path,
                                     const args::Common& common,
                                     const std::optional<std::string>& known_warning) {
  progress_line::clear_progress_line();
  if (common.json) {
    // The outputs are written: the report says so whatever the names hold.
    json::Value o = json::Value::object();
    o["dry_run"] = common.dry_run;
    o["input"] = report_json::lossy_path_value(input);
    o["kind"] = report_json::serialize_input_kind(kind);
    // "output" is present either way; null stands for an output that went to standard output.
    if (output_path) {
      o["output"] = report_json::lossy_path_value(*output_path);
    } else {
      o["output"] = nullptr;
    }
    o["report"] = report_json::serialize_vector_report(out.report);
    streams::err(report_json::pretty_line(o));
    return {};
  }
  std::string text;
  if (common.quiet) {
    print_warnings(input, out.report.notes, text);
  } else {
    if (output_path) {
      text += display_path(input) + " \u2192 " + display_path(*output_path) +
              output::dry_run_suffix(*output_path, common.overwrite, common.dry_run) + "\n";
    }
    // The known warning is removed from a copy, because the report belongs to the caller. Only a
    // warning whose message matches exactly goes; an info note with the same text stays.
    core::VectorReport copy = out.report;
    if (known_warning) {
      std::erase_if(copy.notes,
                    [&](const core::Note& n) { return n.warning && n.message == *known_warning; });
    }
    text += core::summarize_vector_report(copy, text_precision(common));
  }
  if (!text.empty()) streams::err(text);
  return {};
}

// `output` must be set in every part, as it is dereferenced without a test in all three modes.
cli_error::Result<void> print_split_result(const Path& input, core::InputFormat kind,
                                           const core::VectorReport& run_report,
                                           std::span<const SplitPart> parts, const args::Common& common) {
  progress_line::clear_progress_line();
  if (common.json) {
    json::Value list = json::Value::array();
    for (const SplitPart& part : parts) {
      json::Value po = json::Value::object();
      po["name"] = part.output->name;
      po["output"] = report_json::lossy_path_value(part.path);
      po["report"] = report_json::serialize_vector_report(part.output->report);
      list.push_back(std::move(po));
    }
    json::Value o = json::Value::object();
    o["dry_run"] = common.dry_run;
    o["input"] = report_json::lossy_path_value(input);
    o["kind"] = report_json::serialize_input_kind(kind);
    o["outputs"] = std::move(list);
    o["report"] = report_json::serialize_vector_report(run_report);
    streams::err(report_json::pretty_line(o));
    return {};
  }
  std::string text;
  if (common.quiet) {
    print_warnings(input, run_report.notes, text);
    // Warnings of the parts carry the input's path, not the part's, and come after those of the
    // whole run. One found in two parts is printed twice.
    for (const SplitPart& part : parts) print_warnings(input, part.output->report.notes, text);
  } else {
    unsigned decimals = text_precision(common);
    text += display_path(input) + " \u2192 " + numfmt::integer(parts.size()) + " file(s)\n";
    text += core::summarize_vector_report(run_report, decimals);
    for (const SplitPart& part : parts) {
      const core::VectorReport& r = part.output->report;
      text += "  " + display_path(part.path) +
              output::dry_run_suffix(part.path, common.overwrite, common.dry_run) + ": " +
              numfmt::integer(r.output_entities) + " face(s)";
      // Six bounds are the three minimums followed by the three maximums, so each size is entry i
      // + 3 less entry i: 0, 0, 0, 10, 20, 5 gives 10 × 20 × 5. With any other count the line ends
      // after the faces.
      if (r.bounds_mm.size() == 6) {
        text += ", " + numfmt::fixed(r.bounds_mm[3] - r.bounds_mm[0], static_cast<int>(decimals)) +
                " \u00d7 " + numfmt::fixed(r.bounds_mm[4] - r.bounds_mm[1], static_cast<int>(decimals)) +
                " \u00d7 " + numfmt::fixed(r.bounds_mm[5] - r.bounds_mm[2], static_cast<int>(decimals)) +
                " mm";
      }
      text += "\n";
      for (const core::Note& n : r.notes) {
        // Info notes of a part are not shown in text; the JSON form has them.
        if (n.warning) text += "    WARN: " + n.message + "\n";
      }
    }
  }
  if (!text.empty()) streams::err(text);
  return {};
}

std::string table_row(std::span<const std::size_t> widths, std::span<const std::string> cells) {
  std::string line = " ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += ' ';
    line += cells[i];
    // The last cell needs no padding, and an eighth column or later gets none even when more cells
    // follow.
    if (i + 1 < cells.size() && i < 7) {
      std::size_t w = i < widths.size() ? widths[i] : 0;
      std::size_t n = char_count(cells[i]);
      // Comparing first keeps the unsigned subtraction from wrapping when a cell is wider than its
      // column; it then gets one blank. For width 4 and "lid" the padding is 4 - 3 + 1 = 2, which
      // with the blank before the next cell leaves three.
      line.append(w >= n ? w - n + 1 : 1, ' ');
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string analysis_text(const Path& input, const report_json::InputAnalysis& a,
                          std::optional<unsigned> precision) {
  // A given precision replaces all the defaults at once: 2 decimals for sizes and positions, 3 for
  // gaps and 1 for volumes. With --precision 4 each of them takes 4.
  auto P = [&](int n) { return precision ? static_cast<int>(*precision) : n; };
  const int p2 = P(2);
  std::string text =
      display_path(input) + ": " + std::string(core::input_format_names(a.kind).display) + " \u00b7 ";
  for (std::size_t i = 0; i < a.size_mm.size(); ++i) {
    if (i) text += " \u00d7 ";
    text += numfmt::fixed(a.size_mm[i], p2);
  }
  text += " mm \u00b7 ";
  text += a.clean ? "clean" : "needs attention";
  text += "\n";
  if (a.vector) {
    const report_json::VectorInputSummary& v = *a.vector;
    text += "  " + numfmt::integer(v.elements) + " element(s): " + numfmt::integer(v.closed_profiles) +
            " closed profile(s), " + numfmt::integer(v.open_paths) + " open path(s)\n";
    for (const gaps::GapRecord& g : v.gaps) {
      // Only the displayed gap is rounded. The distance suggested for --close-gaps is printed in
      // its shortest full form, since rounding down could leave it short of the gap: 0.1234 at two
      // decimals would read 0.12.
      std::string gap = numfmt::fixed(g.gap, P(3));
      text += "  open path " + g.label + ": " + gap + " mm gap at (" + numfmt::fixed(g.position.x, p2) +
              ", " + numfmt::fixed(g.position.y, p2) + ")" + (g.closes ? ", closes it" : "") +
              "; --close-gaps " + numfmt::shortest_plain(gaps::joining_distance(g.gap)) + " joins it\n";
    }
    if (v.text_elements != 0) {
      std::string fonts;
      for (const std::string& f : v.fonts) fonts += (fonts.empty() ? "" : ", ") + f;
      text += "  " + numfmt::integer(v.text_elements) + " text element(s), font(s): " + fonts + "\n";
    }
    if (v.raster_images != 0)
      text += "  " + numfmt::integer(v.raster_images) + " raster image(s) (will be skipped)\n";
    if (v.clipped_groups != 0)
      text += "  " + numfmt::integer(v.clipped_groups) + " clipped/masked group(s) (exported unclipped)\n";
  }
  if (a.mesh) {
    const std::vector<std::string> header = {"ID",         "NAME",      "TRIANGLES",    "SHELLS",
                                             "WATERTIGHT", "SIZE (mm)", "VOLUME (mm³)", "COLOR"};
    std::vector<std::vector<std::string>> rows;
    for (const core::MeshObjectReport& o : *a.mesh) {
      // Both counts are of edges; non-manifold vertices are given only in the JSON form.
      std::string tight = o.watertight ? "yes"
                                       : "no (" + numfmt::integer(o.open_edges) + " open, " +
                                             numfmt::integer(o.nonmanifold_edges) + " non-manifold)";
      std::string size = numfmt::fixed(o.size_mm[0], p2) + " \u00d7 " + numfmt::fixed(o.size_mm[1], p2) +
                         " \u00d7 " + numfmt::fixed(o.size_mm[2], p2);
      // The test is also false for NaN, so a volume that is not a number shows as "-", like a zero
      // or negative one.
      std::string volume = o.volume_mm3 > 0 ? numfmt::fixed(o.volume_mm3, P(1)) : "-";
      rows.push_back({o.id, o.name.empty() ? "-" : o.name, numfmt::integer(o.triangles),
                      numfmt::integer(o.shells), tight, size, volume, o.color ? *o.color : "-"});
    }
    // Starting widths are the character counts of the headers, "VOLUME (mm³)" being 12, so a
    // column is never narrower than its title. Changing a header means changing its number here.
    // The loop below relies on every row having eight cells.
    std::vector<std::size_t> widths = {2, 4, 9, 6, 10, 9, 12, 5};
    for (const auto& r : rows) {
      for (std::size_t i = 0; i < 8; ++i) widths[i] = std::max(widths[i], char_count(r[i]));
    }
    text += table_row(widths, header);
    for (const auto& r : rows) text += table_row(widths, r);
  }
  // Every note is listed here, info notes included, for vector and mesh inputs alike.
  for (const core::Note& n : a.report.notes) text += (n.warning ? "  WARN: " : "  note: ") + n.message + "\n";
  return text;
}

cli_error::Result<void> print_analysis(const Path& input, const report_json::InputAnalysis& a,
                                       const args::Common& common) {
  progress_line::clear_progress_line();
  if (common.json) {
    // Uses the strict conversion, unlike the result reports: no output file depends on this
    // report, so a name that is not UTF-8 can still fail the input before anything is printed.
    auto in = report_json::path_value(input);
    if (!in) return std::unexpected(std::move(in.error()));
    json::Value o = json::Value::object();
    o["input"] = std::move(*in);
    o["analysis"] = report_json::serialize_analysis(a);
    streams::out(report_json::pretty_line(o));
    return {};
  }
  if (common.quiet) {
    std::string text;
    print_warnings(input, a.report.notes, text);
    if (!text.empty()) streams::out(text);
    return {};
  }
  // Left empty without --precision, so that `analysis_text` applies its separate defaults;
  // `text_precision` would force a single number on all of them.
  std::optional<unsigned> precision;
  if (common.precision) precision = *common.precision;
  streams::out(analysis_text(input, a, precision));
  return {};
}

// The caller decides the form through `json_stream`; --json is not consulted here. The path is
// converted lossily so that a failure is reported even for a name that is not UTF-8.
void print_failure(const Path& input, const cli_error::Error& error,
                   std::optional<streams::Stream> json_stream) {
  progress_line::clear_progress_line();
  if (!json_stream) {
    streams::err(display_path(input) + ": " + cli_error::one_line_form(error) + "\n");
    return;
  }
  json::Value o = json::Value::object();
  o["error"] = cli_error::one_line_form(error);
  o["error_code"] = cli_error::error_code(error);
  o["input"] = report_json::lossy_path_value(input);
  streams::print(*json_stream, report_json::pretty_line(o));
}

void print_flagged_notes(const Path& name, const std::vector<core::Note>& notes) {
  std::string text;
  print_warnings(name, notes, text);
  if (!text.empty()) streams::err(text);
}

// Anything of an unexpected shape is skipped without an error, so a malformed report adds little
// or nothing to the list.
void warning_messages_from_json(const json::Value& report, std::vector<std::string>& messages) {
  if (!report.is_object()) return;
  auto notes = report.find("notes");
  if (notes == report.end() || !notes->is_array()) return;
  for (const json::Value& n : *notes) {
    if (!n.is_object()) continue;
    auto level = n.find("level");
    if (level == n.end() || !level->is_string() || level->get<std::string>() != "warn") continue;
    auto msg = n.find("message");
    // A warning whose message is missing or not a string still counts, as an empty text.
    std::string text = msg != n.end() && msg->is_string() ? msg->get<std::string>() : std::string();
    // The search covers messages from earlier calls too, and first appearance sets the order: a
    // list holding "a" that meets "b", "a", "b" ends as "a", "b".
    if (std::find(messages.begin(), messages.end(), text) == messages.end())
      messages.push_back(std::move(text));
  }
}

}  // namespace corvantile::report_print
