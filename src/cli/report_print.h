#pragma once

// Printing what happened to an input: text lines for people, warnings only
// with --quiet, or one JSON object with --json. Results, notes and warnings
// go to standard error; the analysis of `analyze` goes to standard output.
// A progress line still on screen is erased before anything is printed.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/records.h"
#include "cli/cli_error.h"
#include "cli/output.h"
#include "cli/report_json.h"
#include "cli/streams.h"
#include "core/formats.h"
#include "core/report.h"
#include "core/util/json.h"

namespace corvantile::report_print {

using Path = std::filesystem::path;

// The decimals of lengths in text: --precision, else `fallback`.
unsigned text_precision(const args::Common& common, unsigned fallback = 2);

// The result of an input with at most one output; `output_path` is empty
// when the output went to standard output; a known warning was already shown
// and is left out of the text summary.
cli_error::Result<void> print_result(const Path& input, core::InputFormat kind,
                                     const output::ExportOutput& out, const std::optional<Path>& output_path,
                                     const args::Common& common,
                                     const std::optional<std::string>& known_warning);

// One part of a split run and its file.
struct SplitPart {
  const output::ExportOutput* output = nullptr;
  Path path;
};

cli_error::Result<void> print_split_result(const Path& input, core::InputFormat kind,
                                           const core::VectorReport& run_report,
                                           std::span<const SplitPart> parts, const args::Common& common);

// One row of the mesh object table on standard output: a leading blank, each
// cell after one blank, the first seven padded to their column's width plus
// one (counting characters), trailing blanks removed.
std::string table_row(std::span<const std::size_t> widths, std::span<const std::string> cells);

// Prints the analysis of one input on standard output (--json object,
// warnings with --quiet, or the text form).
cli_error::Result<void> print_analysis(const Path& input, const report_json::InputAnalysis& analysis,
                                       const args::Common& common);
// The text form of an analysis; lengths take `precision` decimals when given,
// else their own default.
std::string analysis_text(const Path& input, const report_json::InputAnalysis& analysis,
                          std::optional<unsigned> precision);

// An input that failed (or was cancelled): "{input}: {error}" on standard
// error; or, where the run's reports are JSON objects on `json_stream`, its
// one object there, {"error": the same one-line message, "error_code": its
// code (cli_error::error_code), "input": the path}, so that every input of
// a run reads as one JSON object.
void print_failure(const Path& input, const cli_error::Error& error,
                   std::optional<streams::Stream> json_stream);

// Each warning of the notes as "{name}: {message}" on standard error.
void print_flagged_notes(const Path& name, const std::vector<core::Note>& notes);

// Only tests call it: the merging of a report's warnings, tested alone.
// Appends the warning messages of a JSON report that the list does not hold
// yet.
void warning_messages_from_json(const json::Value& report, std::vector<std::string>& messages);

}  // namespace corvantile::report_print
