#pragma once

// Anonymous usage events: which command ran, which formats a conversion read
// and wrote, which kinds of error it met, and the functions on the stack of a
// fatal internal error; never a file, a path or file content. Events are
// queued in memory and sent as one HTTPS batch when the process ends, unless
// the user or the environment turned them off or the build has no analytics
// address and key. The settings (on/off, the installation id, whether the
// first-run notice was shown) live in `telemetry.json` in the settings
// folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli_error.h"
#include "cli/conversion_job.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/util/fatal.h"
#include "core/util/json.h"
#include "doc/doc_error.h"

namespace corvantile::telemetry {

// ---- settings and opt-out ---------------------------------------------------

struct TelemetrySettings {
  bool enabled = true;
  std::optional<std::string> install_id;
  bool notified = false;
  bool operator==(const TelemetrySettings&) const = default;
};

enum class OptOutReason : std::uint8_t { DoNotTrack, TelemetryVariable, Ci, SettingOff, BuildWithoutKey };

// The text the `telemetry` command prints for a reason.
std::string_view reason_text(OptOutReason reason);

// $CORVANTILE_CONFIG_DIR/telemetry.json when that is set and not empty, else
// telemetry.json in the corvantile folder of $XDG_CONFIG_HOME or
// ~/.config; none when no folder can be found.
std::optional<std::filesystem::path> settings_path();
// The path as shown, or "(no config directory)".
std::string settings_path_text();

// Never fails: a missing or unreadable file, or a member of the wrong type,
// gives the defaults.
TelemetrySettings read_settings();
// Writes the whole file (creating its folder).
std::error_code write_settings(const TelemetrySettings& settings);
// The settings file's text.
std::string settings_text(const TelemetrySettings& settings);
// Reads settings from a file's text (defaults where it says nothing usable).
TelemetrySettings settings_from_text(std::string_view text);

// Why usage events are off, tested in order: DO_NOT_TRACK, the program's own
// variable, CI, the stored setting, a build without analytics key; none
// when they may be sent.
std::optional<OptOutReason> opted_out(bool enabled);

// The two lines of the first-run notice on standard error.
void print_first_run_notice();

// With `--json`, standard error carries nothing but the JSON objects: the
// first-run notice is not printed, and until it has been shown (in a run
// without `--json`) nothing is sent either.
void set_json_output(bool json);

// ---- the queue ----------------------------------------------------------------

void queue_event(std::string_view name, json::Value properties);
// Sends every queued event as one batch (unless events are off) and empties
// the queue; silent whatever happens.
void flush_usage_events();

// The events queued so far (name and properties), for tests.
std::vector<std::pair<std::string, json::Value>> queued_events_for_test();

// The input of the conversion under way.
struct CurrentInput {
  std::string format;  // "svg", "dxf", "stl", "3mf", "obj", "ply", "gltf", "step"
  std::uint64_t size = 0;
};
std::optional<CurrentInput> current_input();
void set_current_input(core::InputFormat format, std::uint64_t size);
void clear_current_input();

// The format names of the usage events.
std::string_view input_format_name(core::InputFormat format);

// The batch body sent for a list of events (compact JSON, keys sorted).
std::string batch_body(const std::vector<std::pair<std::string, json::Value>>& events,
                       std::string_view api_key, std::string_view distinct_id);

// A new random version-4 UUID in lower-case hyphenated form, or none when
// the system's random generator fails.
std::optional<std::string> new_install_id();

// ---- conversion events -------------------------------------------------------

struct ConversionSummary {
  std::uint64_t duration_ms = 0;
  std::optional<std::string> pipeline;
  std::string input_format;
  std::string output_format;
  std::uint64_t file_count = 0;
  std::uint64_t input_bytes = 0;
  std::vector<std::string> options_changed;
};

// "sketch", "solidify", "split", "extrude", "section" or "project"; none for
// analyze, validate and preview.
std::optional<std::string> pipeline_name(conversion_job::ConversionMode mode);
// "<1 MB", "1-10 MB", "10-100 MB" or ">100 MB".
std::string_view size_bucket(std::uint64_t bytes);
// Queues conversion_completed; nothing when no input was counted.
void conversion_completed_event(ConversionSummary summary);

// ---- fatal errors --------------------------------------------------------------

// The body of the fatal-error hook: runs the previous hook first, then for
// the first fatal error of the process queues "$exception" with the frames
// of the current stack and sends the queue.
void exception_event(const fatal::Hook& previous, const fatal::Report& report);

// The properties of "$exception" for a stack text.
json::Value exception_properties(std::string_view stack_text);

// The current thread's stack as text: one line per frame,
// "{index:>4}: {function}", innermost first, frames without a symbol left
// out.
std::string capture_stack_text();
// The frame objects of a stack text.
json::Value stack_frames(std::string_view stack_text);

// ---- document errors ---------------------------------------------------------

cli_error::Error cli_error_from_doc(doc::DocError e);

}  // namespace corvantile::telemetry
