#pragma once

// `project analyze`: every shown shape of a project (or the shapes named by
// id) run through one runner handle, with the input analysis, the run's
// report, how features build and the size of each solid. Nothing is written
// to the project. The outcome carries the texts for standard output and
// standard error and the exit status; the command line writes them and ends
// the process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/util/json.h"
#include "doc/doc_error.h"

namespace corvantile::bridge {

// The output options the analysis reads.
struct AnalyzeOptions {
  bool json = false;                      // --json: a pretty JSON array
  bool quiet = false;                     // -q: only the warnings
  std::optional<std::uint8_t> precision;  // decimals of lengths in text output (2 when unset)
};

// The result for one shape, in the order the shapes were analysed.
struct AnalyzedShape {
  std::uint64_t id = 0;
  std::string name;
  json::Value value;                  // the shape's JSON object
  std::vector<std::string> warnings;  // what makes the shape need attention
  std::optional<std::string> error;   // set when the shape failed
};

struct AnalyzeOutcome {
  std::vector<AnalyzedShape> shapes;
  std::string out;  // for standard output
  std::string err;  // for standard error: one line per failed shape
  // 1 when a shape failed, else 2 when one has a warning, else 0.
  int exit_status = 0;
};

// Why the analysis did not start. Nothing has been printed.
struct AnalyzeFailure {
  enum class Kind : std::uint8_t {
    Read,  // the file could not be read: `io` under the context "reading {path}"
    Open,  // not a project: `message` is "{path}: {error}" (no error code)
    Node,  // an id names no node: `node_error` ("there is no node {id}")
  };
  Kind kind = Kind::Read;
  std::filesystem::path path;
  std::error_code io;
  std::string message;
  doc::DocError node_error;
};

// Analyses the project at `path`: the shapes with the given ids in the given
// order (repeats kept, any kind, shown or hidden), or without ids every
// visible node under visible ancestors that is neither a group nor a plane,
// in tree order.
std::expected<AnalyzeOutcome, AnalyzeFailure> analyze_project(const std::filesystem::path& path,
                                                              std::span<const std::uint64_t> ids,
                                                              const AnalyzeOptions& options);

// The warnings of a shape from its document's JSON value: the messages of
// the warning notes of the analysis report, then of the run's report; when
// there are none, the one text "needs attention" if the analysis is not
// clean or the run has warnings.
std::vector<std::string> document_warnings(const json::Value& document);

// The output of analysed shapes: the failures on standard error in every
// mode; then a pretty JSON array, or with `quiet` one line per warning, or
// the text report; and the exit status.
AnalyzeOutcome render_analysis(std::vector<AnalyzedShape> shapes, const AnalyzeOptions& options);

// The numbers of a JSON array with exactly `precision` decimals (the nearest
// decimal, an exact tie to the even digit: 2.5 at 0 decimals is "2"), joined
// by " × "; elements that are not numbers are skipped; any other value
// gives "".
std::string join_numbers(const json::Value& value, int precision);

}  // namespace corvantile::bridge
