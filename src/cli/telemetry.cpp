/*
 * Collects usage events in memory and posts them as one JSON batch, if the environment, the build
 * and the settings file all permit it. Events go onto a mutex-guarded list; the flush first
 * empties that list and only then decides about sending, so a refused batch is dropped, not kept
 * for later. The settings file supplies the installation id that goes out with the events, and it
 * must be saved before the first batch leaves. The current input is a second guarded record, which
 * has to be set before the pipeline name of a Convert run is asked for. A fatal error uses the
 * same queue and flush, straight from its hook.
 */
#include "cli/telemetry.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "cli/args/definition.h"
#include "cli/https_post.h"
#include "cli/streams.h"
#include "cli/telemetry_build.h"
#include "core/formats.h"
#include "core/util/ascii.h"
#include "core/util/atomic_file.h"
#include "core/util/utf8.h"

namespace corvantile::telemetry {

namespace {

using conversion_job::ConversionMode;

// ---- process-wide state ------------------------------------------------------

struct Event {
  std::string name;
  json::Value properties;
};

// A process-wide value behind a mutex. C++ mutexes are not poisoned by a
// thread that dies holding them, so the value remembers it itself: the
// thread inside the critical section is marked, and a fatal error raised
// there (whose hook queues and sends on the same thread) finds the mark and
// drops its work instead of waiting for a lock it holds; from then on the
// value counts as poisoned.
thread_local const void* t_holding = nullptr;

template <typename T>
class Guarded {
 public:
  // Runs `f` on the value under the lock; false when poisoned.
  template <typename F>
  bool with(F&& f) {
    // The first test catches a thread that comes back in while it is still inside `f`; locking a
    // std::mutex again from its own thread is undefined behaviour, so this must come before the
    // lock. The mark names one holder at a time, so `f` must not enter another Guarded, whose
    // return would clear it.
    if (t_holding == this || poisoned_.load()) {
      // Poisoning is permanent: nothing resets the flag, and later calls from other threads get
      // false as well.
      poisoned_.store(true);
      return false;
    }
    std::lock_guard guard(mutex_);
    t_holding = this;
    f(value_);
    t_holding = nullptr;
    return true;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// A static inside the function is built on first use, and C++ makes that safe between threads, so
// an event may be queued at any point after startup.
Guarded<std::vector<Event>>& queue() {
  static Guarded<std::vector<Event>> q;
  return q;
}

Guarded<std::optional<CurrentInput>>& input_record() {
  static Guarded<std::optional<CurrentInput>> r;
  return r;
}

std::atomic<bool> g_json_output{false};
// Set by the first fatal error and not cleared again; it limits the process to one "$exception"
// event.
std::atomic<bool> g_exception_reported{false};

// ---- environment ---------------------------------------------------------------

std::optional<std::string> env_text(const char* name) {
  // Unset and not valid UTF-8 both give none. A variable set to nothing gives an empty string, so
  // callers test for that themselves.
  const char* v = std::getenv(name);
  if (!v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

// Whether an input format's event name is that of a solid or mesh format:
// one the format table also writes solids as.
bool is_mesh_format_name(std::string_view name) {
  // A row without an input format is skipped before `*row.input` is read. An unknown name simply
  // matches no row and gives false.
  return std::ranges::any_of(core::kFormats, [name](const core::FormatRow& row) {
    return row.mesh && row.input && core::input_format_names(*row.input).event == name;
  });
}

}  // namespace

// ---- settings ---------------------------------------------------------------------

std::string_view reason_text(OptOutReason reason) {
  switch (reason) {
    case OptOutReason::DoNotTrack:
      return "the DO_NOT_TRACK environment variable is set";
    case OptOutReason::TelemetryVariable:
      return "the CORVANTILE_TELEMETRY environment variable turns it off";
    case OptOutReason::Ci:
      return "the CI environment variable is set";
    case OptOutReason::SettingOff:
      return "you turned it off with `corvantile telemetry off`";
    case OptOutReason::BuildWithoutKey:
      return "this build doesn't send telemetry";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a reason without a text.
  return "";
}

std::optional<std::filesystem::path> settings_path() {
  const char* dir = std::getenv("CORVANTILE_CONFIG_DIR");
  // The program's own variable names the folder itself: no `corvantile` folder is added below it,
  // and a relative path is accepted.
  if (dir && *dir) return std::filesystem::path(dir) / "telemetry.json";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over. With the value `conf` and HOME set to `/home/u`,
  // the result is `/home/u/.config/corvantile/telemetry.json`.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "corvantile" / "telemetry.json";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / "corvantile" / "telemetry.json";
  return std::nullopt;
}

std::string settings_path_text() {
  std::optional<std::filesystem::path> p = settings_path();
  return p ? cli_error::display_path(*p) : std::string("(no config directory)");
}

TelemetrySettings settings_from_text(std::string_view text) {
  TelemetrySettings s;
  if (!utf8::is_valid(text)) return s;
  std::expected<json::Value, std::string> v = json::parse(text);
  if (!v || !v->is_object()) return s;
  // Each member is checked separately, so one bad member doesn't lose the others: with "enabled" a
  // string and "notified" true, enabled keeps its default of true and notified is still read.
  if (auto it = v->find("enabled"); it != v->end() && it->is_boolean()) s.enabled = it->get<bool>();
  if (auto it = v->find("install_id"); it != v->end() && it->is_string()) {
    std::string id = it->get<std::string>();
    // An empty id counts as no id, which makes the next permitted flush create one.
    if (!id.empty()) s.install_id = std::move(id);
  }
  if (auto it = v->find("notified"); it != v->end() && it->is_boolean()) s.notified = it->get<bool>();
  return s;
}

TelemetrySettings read_settings() {
  std::optional<std::filesystem::path> path = settings_path();
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  return settings_from_text(text);
}

std::string settings_text(const TelemetrySettings& settings) {
  json::Value v = json::Value::object();
  v["enabled"] = settings.enabled;
  // A missing id is written as null. settings_from_text accepts only a string here, so the null
  // reads back as no id.
  v["install_id"] = settings.install_id ? json::Value(*settings.install_id) : json::Value(nullptr);
  v["notified"] = settings.notified;
  return json::write(v, json::Layout::Pretty) + "\n";
}

std::error_code write_settings(const TelemetrySettings& settings) {
  std::optional<std::filesystem::path> path = settings_path();
  // Without a folder the save fails as an error, not silently; flush_usage_events relies on this
  // to send nothing when the id can't be kept.
  if (!path) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec;
  // The return value is false for a folder that already exists, so only `ec` tells a failure.
  if (!path->parent_path().empty()) std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return ec;
  return atomic_file::write_file(*path, settings_text(settings), /*overwrite=*/true);
}

std::optional<OptOutReason> opted_out(bool enabled) {
  // Any value except empty and "0" opts out, so DO_NOT_TRACK=false also turns events off.
  if (std::optional<std::string> v = env_text("DO_NOT_TRACK"); v && !v->empty() && *v != "0")
    return OptOutReason::DoNotTrack;
  // Only these three words opt out, in any letter case: "OFF" is lowered to "off" and matches. Any
  // other value, such as "on", just falls through to the later tests and doesn't override them.
  if (std::optional<std::string> v = env_text("CORVANTILE_TELEMETRY"); v && !v->empty()) {
    std::string lower = ascii::lowered(*v);
    if (lower == "false" || lower == "off" || lower == "0") return OptOutReason::TelemetryVariable;
  }
  // Plain getenv is used because being set is enough: an empty CI, or one that isn't valid UTF-8,
  // still counts.
  if (std::getenv("CI") != nullptr) return OptOutReason::Ci;
  if (!enabled) return OptOutReason::SettingOff;
  // Tested last, so a user who turned events off is told that reason even in a build without
  // address or key.
  BuildSettings build = build_settings();
  if (build.api_key.empty() || build.base_url.empty()) return OptOutReason::BuildWithoutKey;
  return std::nullopt;
}

void print_first_run_notice() {
  std::string text =
      "corvantile sends anonymous usage events (commands, formats, error kinds; never files or paths). Turn "
      "it "
      "off: corvantile telemetry off\nWhat is collected, and why: " +
      std::string(args::kPrivacyPolicyUrl) + "\n";
  // Usage events never end a run: a failed write of the notice is ignored.
  std::lock_guard guard(streams::lock(streams::Stream::Err));
  (void)streams::write_all(streams::Stream::Err, text);
}

void set_json_output(bool json) {
  g_json_output.store(json);
}

// ---- queue --------------------------------------------------------------------------

void queue_event(std::string_view name, json::Value properties) {
  // The result of `with` is ignored: once the queue is poisoned, the event is dropped without a
  // sign to the caller.
  queue().with([&](std::vector<Event>& events) {
    events.push_back(Event{std::string(name), std::move(properties)});
  });
}

std::vector<std::pair<std::string, json::Value>> queued_events_for_test() {
  std::vector<std::pair<std::string, json::Value>> out;
  queue().with([&](std::vector<Event>& events) {
    // Copies the events and leaves the queue as it was, unlike the flush, which moves them out.
    for (const Event& e : events) out.emplace_back(e.name, e.properties);
  });
  return out;
}

std::optional<std::string> new_install_id() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `got` until all 16 are filled. Any other failure gives none rather than an id with
  // unset bytes.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10. For example 0xAB becomes 0x4B in byte 6, and 0xFF becomes 0xBF in byte 8.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[b[i] >> 4];
    id += kHex[b[i] & 0x0F];
  }
  return id;
}

std::string batch_body(const std::vector<std::pair<std::string, json::Value>>& events,
                       std::string_view api_key, std::string_view distinct_id) {
  json::Value batch = json::Value::array();
  for (const auto& [name, own] : events) {
    // Works on a copy, so the caller's events stay unchanged; properties that aren't an object are
    // replaced by an empty one. The shared members are set afterwards and win over an event's own
    // member of the same name.
    json::Value props = own.is_object() ? own : json::Value::object();
    props["platform"] = "cli";
    props["distribution"] = "direct-download";
    props["app_version"] = CORVANTILE_VERSION;
    props["os_family"] = "linux";
    props["$process_person_profile"] = false;
    json::Value element = json::Value::object();
    element["distinct_id"] = std::string(distinct_id);
    element["event"] = name;
    element["properties"] = std::move(props);
    batch.push_back(std::move(element));
  }
  json::Value body = json::Value::object();
  body["api_key"] = std::string(api_key);
  body["batch"] = std::move(batch);
  return json::write(body, json::Layout::Compact);
}

void flush_usage_events() {
  std::vector<std::pair<std::string, json::Value>> events;
  // Events are moved out under the lock and sent after it is released, so other threads can go on
  // queueing during the request, and a fatal error while sending doesn't find the queue held.
  bool taken = queue().with([&](std::vector<Event>& queued) {
    for (Event& e : queued) events.emplace_back(std::move(e.name), std::move(e.properties));
    queued.clear();
  });
  if (!taken) return;
  // With nothing to send, the settings file isn't touched and no installation id is created.
  if (events.empty()) return;

  // The reasons that hold whatever the stored setting says come first: a
  // build without analytics key, or a variable that turns events off, never
  // needs the settings file read.
  if (opted_out(/*enabled=*/true)) return;
  TelemetrySettings settings = read_settings();
  if (!settings.enabled) return;
  // An existing id is kept when only the notice is outstanding; a new one is made only when there
  // is none.
  if (!settings.install_id || !settings.notified) {
    // The notice must be seen before anything is sent; it is never printed
    // among the JSON objects of --json.
    if (g_json_output.load()) return;
    if (!settings.install_id) {
      settings.install_id = new_install_id();
      if (!settings.install_id) return;
    }
    settings.notified = true;
    // Saving comes before the notice and the request. If it fails, nothing is printed or sent;
    // otherwise each run would show the notice again and send under a different id.
    if (write_settings(settings)) return;
    print_first_run_notice();
  }

  BuildSettings build = build_settings();
  // Trailing slashes are removed first, so a base address ending in none, one or two slashes gets
  // exactly one before `batch/`.
  std::string url = build.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/batch/";
  // The request asks for a one-second limit and its outcome isn't examined. The events have
  // already left the queue, so a failed batch isn't tried again.
  https_post::post(https_post::Request{
      .url = std::move(url),
      .body = batch_body(events, build.api_key, *settings.install_id),
      .ca_file = build.ca_file,
      .timeout_ms = 1000,
  });
}

// ---- current input ----------------------------------------------------------------

std::string_view input_format_name(core::InputFormat format) {
  return core::input_format_names(format).event;
}

std::optional<CurrentInput> current_input() {
  std::optional<CurrentInput> copy;
  // The record is copied under the lock, so the caller's copy can't change when another thread
  // sets or clears the input. A poisoned record reads as no input.
  input_record().with([&](std::optional<CurrentInput>& r) { copy = r; });
  return copy;
}

void set_current_input(core::InputFormat format, std::uint64_t size) {
  input_record().with([&](std::optional<CurrentInput>& r) {
    r = CurrentInput{std::string(input_format_name(format)), size};
  });
}

void clear_current_input() {
  input_record().with([](std::optional<CurrentInput>& r) { r.reset(); });
}

// ---- conversion events ----------------------------------------------------------

std::optional<std::string> pipeline_name(ConversionMode mode) {
  switch (mode) {
    case ConversionMode::Convert: {
      // Convert covers two pipelines, told apart by the recorded input. Call this before
      // clear_current_input: without a record the answer is "sketch", even for a mesh.
      std::optional<CurrentInput> in = current_input();
      return std::string(in && is_mesh_format_name(in->format) ? "solidify" : "sketch");
    }
    case ConversionMode::Split:
      return "split";
    case ConversionMode::Extrude:
      return "extrude";
    case ConversionMode::Section:
      return "section";
    case ConversionMode::Silhouette:
      return "project";
    case ConversionMode::Analyze:
    case ConversionMode::Validate:
    case ConversionMode::Preview:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view size_bucket(std::uint64_t bytes) {
  // Megabytes are decimal, and from the second bucket on the upper edge belongs to the bucket:
  // 1,000,000 and 10,000,000 bytes are both "1-10 MB", while 10,000,001 is "10-100 MB".
  if (bytes <= 999'999) return "<1 MB";
  if (bytes <= 10'000'000) return "1-10 MB";
  if (bytes <= 100'000'000) return "10-100 MB";
  return ">100 MB";
}

void conversion_completed_event(ConversionSummary summary) {
  // Modes for which pipeline_name gives none end here, so they queue nothing.
  if (!summary.pipeline) return;
  json::Value p = json::Value::object();
  p["pipeline"] = *summary.pipeline;
  p["input_format"] = summary.input_format;
  p["output_format"] = summary.output_format;
  p["file_count"] = summary.file_count;
  // Only the size range goes into the event; the exact byte count stays behind.
  p["input_size_bucket"] = std::string(size_bucket(summary.input_bytes));
  p["duration_ms"] = summary.duration_ms;
  json::Value keys = json::Value::array();
  for (std::string& k : summary.options_changed) keys.push_back(std::move(k));
  p["options_changed"] = std::move(keys);
  p["profile_used"] = false;
  queue_event("conversion_completed", std::move(p));
}

// ---- fatal errors ------------------------------------------------------------------

json::Value exception_properties(std::string_view stack_text) {
  json::Value mechanism = json::Value::object();
  mechanism["type"] = "panic";
  mechanism["handled"] = false;
  json::Value stacktrace = json::Value::object();
  stacktrace["type"] = "raw";
  stacktrace["frames"] = stack_frames(stack_text);
  json::Value exception = json::Value::object();
  exception["type"] = "panic";
  exception["mechanism"] = std::move(mechanism);
  exception["stacktrace"] = std::move(stacktrace);
  json::Value props = json::Value::object();
  // The single exception is wrapped in an array because the property holds a list.
  props["$exception_list"] = json::Value::array({std::move(exception)});
  return props;
}

void exception_event(const fatal::Hook& previous, const fatal::Report& report) {
  if (previous) previous(report);
  // `exchange` sets the flag and returns its old value in one step, so of two threads failing
  // together only one goes on. It also stops a second fatal error raised while the first is being
  // sent. The previous hook has run by then in either case.
  if (g_exception_reported.exchange(true)) return;
  queue_event("$exception", exception_properties(capture_stack_text()));
  // Sends the events queued earlier in the run too. If the error arose while this thread held the
  // queue, both calls do nothing.
  flush_usage_events();
}

json::Value stack_frames(std::string_view text) {
  json::Value frames = json::Value::array();
  auto trim = [](std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::string_view{};
    std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // capture_stack_text pads the index to four places, so "   3: name" must lose its leading
    // spaces before the digit test below.
    line = trim(line);
    // The separator needs the space after the colon, so the "::" inside a qualified name isn't
    // taken for it. Lines without it, or with anything but digits before it, are skipped.
    std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    std::string_view index = line.substr(0, sep);
    if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string_view name = trim(line.substr(sep + 2));
    // Cuts a final "::h" followed by exactly 16 characters. "a::h0123456789abcdef" has 20
    // characters and "::h" at 1, which leaves 16, so it becomes "a"; "core::hull" leaves 3 and
    // stays whole.
    if (std::size_t h = name.rfind("::h"); h != std::string_view::npos && name.size() - (h + 3) == 16)
      name = name.substr(0, h);
    // A name with a slash of either kind could be a path, so its frame is left out. This also
    // drops functions such as `operator/`.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
      continue;
    json::Value frame = json::Value::object();
    frame["function"] = std::string(name);
    frame["platform"] = "custom";
    frame["lang"] = "cpp";
    // Only the start of the name counts: a library template with a corvantile type among its
    // arguments isn't marked as the program's own.
    frame["in_app"] = name.size() >= 10 && name.substr(0, 10) == "corvantile";
    frames.push_back(std::move(frame));
  }
  return frames;
}

// ---- document errors -------------------------------------------------------------------

cli_error::Error cli_error_from_doc(doc::DocError e) {
  // The texts are moved out of `e` only in branches that don't use it again. The remaining kinds
  // hand the whole error to display_doc_error, so nothing may be moved from it before that call.
  switch (e.kind) {
    case doc::DocErrorKind::Core:
      return cli_error::Error::core(std::move(e.core));
    case doc::DocErrorKind::Unsupported:
      return cli_error::Error::usage(std::string(cli_error::kUnsupported), std::move(e.text));
    case doc::DocErrorKind::Invalid:
      return cli_error::Error::usage(std::string(cli_error::kInvalidOption), std::move(e.text));
    case doc::DocErrorKind::Project:
      return cli_error::Error::usage(std::string(cli_error::kBadProject), std::move(e.text));
    case doc::DocErrorKind::NoSuchNode:
    case doc::DocErrorKind::Command:
      return cli_error::Error::usage(std::string(cli_error::kBadCommand), doc::display_doc_error(e));
  }
  return cli_error::Error::message(doc::display_doc_error(e));
}

}  // namespace corvantile::telemetry
