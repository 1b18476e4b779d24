/*
 * Checks how telemetry settings are parsed, written and located, which rule opts a run out, and
 * what the events and their request body hold. Tests that depend on environment variables take a
 * guard object that clears them first and restores them at the end. The queue of usage events and
 * the current input outlive a single call, so the tests that fill them also empty them before and
 * after. Many expectations compare whole JSON texts, so a changed key, order or default shows up
 * as a failure.
 */
#include "cli/telemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvantile::telemetry {
namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  // Starts the test with all the listed variables unset, whatever the shell or CI runner had set.
  // Each value is copied into a string before unsetenv, because the pointer from getenv may not
  // survive it.
  Env() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  // A variable that was unset is removed again, not set to an empty text: the two differ, since an
  // empty CI already opts out.
  ~Env() {
    for (auto& [n, v] : saved_) {
      if (v) {
        ::setenv(n, v->c_str(), 1);
      } else {
        ::unsetenv(n);
      }
    }
  }
  void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  // Only these names are saved and restored; a test that sets another one would leak it into later
  // tests.
  static constexpr const char* kNames[] = {"DO_NOT_TRACK",          "CORVANTILE_TELEMETRY", "CI",
                                           "CORVANTILE_CONFIG_DIR", "XDG_CONFIG_HOME",      "HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(TelemetrySettings, ReadingKeepsOnlyUsableMembers) {
  struct Case {
    std::string text;
    TelemetrySettings expect;
  };
  // A member of the wrong type, or an empty id, falls back to its own default: the text "false" is
  // no boolean, so enabled stays true. Text that is no JSON object, or holds a byte that isn't
  // UTF-8, gives all the defaults.
  const Case cases[] = {
      {R"({"enabled": false, "install_id": "abc", "notified": true})", {false, "abc", true}},
      {R"({"enabled": "false"})", {true, std::nullopt, false}},
      {R"({"install_id": ""})", {true, std::nullopt, false}},
      {R"({"install_id": 5, "notified": null, "extra": 1})", {true, std::nullopt, false}},
      {R"([true])", {}},
      {"not json", {}},
      {"{\"install_id\": \"\xff\"}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(settings_from_text(c.text), c.expect) << c.text;
}

// A missing id is written as null, not left out, and the text ends with a newline.
TEST(TelemetrySettings, FileText) {
  EXPECT_EQ(settings_text({}),
            "{\n  \"enabled\": true,\n  \"install_id\": null,\n  \"notified\": false\n}\n");
  EXPECT_EQ(settings_text({false, "id-1", true}),
            "{\n  \"enabled\": false,\n  \"install_id\": \"id-1\",\n  \"notified\": true\n}\n");
}

TEST(TelemetrySettings, Path) {
  Env env;
  env.set("CORVANTILE_CONFIG_DIR", "/cfg/here");
  EXPECT_EQ(settings_path(), std::filesystem::path("/cfg/here/telemetry.json"));
  // An empty variable counts as unset, so the lookup moves on to XDG_CONFIG_HOME. Only
  // CORVANTILE_CONFIG_DIR is used as it stands; the other two get a corvantile directory appended.
  env.set("CORVANTILE_CONFIG_DIR", "");
  env.set("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(settings_path(), std::filesystem::path("/xdg/corvantile/telemetry.json"));
  ::unsetenv("XDG_CONFIG_HOME");
  env.set("HOME", "/home/u");
  EXPECT_EQ(settings_path(), std::filesystem::path("/home/u/.config/corvantile/telemetry.json"));
  ::unsetenv("HOME");
  EXPECT_EQ(settings_path(), std::nullopt);
  EXPECT_EQ(settings_path_text(), "(no config directory)");
  // Having nowhere to write still gives a true result, so that result doesn't prove that a file
  // exists.
  EXPECT_TRUE(write_settings({}));
}

// The rows with two causes fix the precedence: both variables win over CI, and
// CORVANTILE_TELEMETRY also over the saved setting. Values aren't trimmed: " 0" is not "0" and so
// opts out, while " off" is not "off" and doesn't. For CI being present is enough, even when
// empty.
TEST(TelemetrySettings, OptOutRulesInOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    bool enabled;
    std::optional<OptOutReason> expect;
  };
  // This build has no analytics key, so "nothing else" reads as that.
  const Case cases[] = {
      {{}, true, OptOutReason::BuildWithoutKey},
      {{}, false, OptOutReason::SettingOff},
      {{{"DO_NOT_TRACK", "0"}}, false, OptOutReason::SettingOff},
      {{{"DO_NOT_TRACK", ""}}, true, OptOutReason::BuildWithoutKey},
      {{{"DO_NOT_TRACK", "false"}}, true, OptOutReason::DoNotTrack},
      {{{"DO_NOT_TRACK", " 0"}}, true, OptOutReason::DoNotTrack},
      {{{"DO_NOT_TRACK", "\xff"}}, true, OptOutReason::BuildWithoutKey},
      {{{"CORVANTILE_TELEMETRY", "OFF"}}, true, OptOutReason::TelemetryVariable},
      {{{"CORVANTILE_TELEMETRY", "False"}}, true, OptOutReason::TelemetryVariable},
      {{{"CORVANTILE_TELEMETRY", "0"}}, true, OptOutReason::TelemetryVariable},
      {{{"CORVANTILE_TELEMETRY", "no"}}, true, OptOutReason::BuildWithoutKey},
      {{{"CORVANTILE_TELEMETRY", " off"}}, true, OptOutReason::BuildWithoutKey},
      {{{"CI", ""}}, true, OptOutReason::Ci},
      {{{"CI", "\xff"}}, true, OptOutReason::Ci},
      {{{"DO_NOT_TRACK", "1"}, {"CI", "1"}}, true, OptOutReason::DoNotTrack},
      {{{"CORVANTILE_TELEMETRY", "off"}, {"CI", "1"}}, false, OptOutReason::TelemetryVariable},
  };
  for (const Case& c : cases) {
    // A new guard for each row keeps one row's variables out of the next.
    Env env;
    std::string what;
    for (auto [n, v] : c.vars) {
      env.set(n, v);
      what += std::string(n) + "=" + v + " ";
    }
    EXPECT_EQ(opted_out(c.enabled), c.expect) << what;
  }
  EXPECT_EQ(reason_text(OptOutReason::SettingOff), "you turned it off with `corvantile telemetry off`");
}

TEST(TelemetryEvents, StackFrames) {
  // Only a hash of exactly 16 hex digits is cut off, so the names with 15 and 17 keep theirs.
  // Frame 10 is nothing but a hash and drops out, as do source locations, paths and the index
  // "1a"; an empty index passes.
  std::string text =
      "   7: corvantile::telemetry::exception_event::h0123456789abcdef\n"
      "             at /src/cli/telemetry.cpp:12:3\n"
      "   8: corvantile::x::h0123456789abcde\n"
      "   9: corvantile::x::h0123456789abcdef0\n"
      "  10: ::h0123456789abcdef\r\n"
      "  1a: corvantile::skipped\n"
      "  11: /usr/lib/libc.so.6\n"
      "  12: C:\\\\windows\n"
      "  13: corvantile\n"
      "  14: corvantil\n"
      ": corvantile::no_index\n"
      "  15: std::rt::lang_start";
  json::Value frames = stack_frames(text);
  std::vector<std::pair<std::string, bool>> got;
  for (const json::Value& f : frames) {
    EXPECT_EQ(f["platform"], "custom");
    EXPECT_EQ(f["lang"], "cpp");
    got.emplace_back(f["function"].get<std::string>(), f["in_app"].get<bool>());
  }
  // The frames keep the order of the text. "corvantil", one letter short of the program's name, is
  // not in_app.
  std::vector<std::pair<std::string, bool>> expect = {
      {"corvantile::telemetry::exception_event", true},
      {"corvantile::x::h0123456789abcde", true},
      {"corvantile::x::h0123456789abcdef0", true},
      {"corvantile", true},
      {"corvantil", false},
      {"corvantile::no_index", true},
      {"std::rt::lang_start", false},
  };
  EXPECT_EQ(got, expect);
  EXPECT_EQ(stack_frames(""), json::Value::array());
}

TEST(TelemetryEvents, ExceptionEvent) {
  EXPECT_EQ(
      json::write(exception_properties("   0: corvantile::main\n   1: start")),
      R"({"$exception_list":[{"mechanism":{"handled":false,"type":"panic"},"stacktrace":{"frames":[)"
      R"({"function":"corvantile::main","in_app":true,"lang":"cpp","platform":"custom"},)"
      R"({"function":"start","in_app":false,"lang":"cpp","platform":"custom"}],"type":"raw"},"type":"panic"}]})");
  // Every fatal error gets its standard report; only the first one an event.
  int reports = 0;
  fatal::Hook previous = [&](const fatal::Report&) { ++reports; };
  exception_event(previous, {"first", std::source_location::current(), "main"});
  exception_event(previous, {"second", std::source_location::current(), "worker"});
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(queued_events_for_test().empty());
}

TEST(TelemetryEvents, CapturedStackNamesOurFunctions) {
  std::string text = capture_stack_text();
  // No slash means that no Unix source or library path is in the captured text.
  EXPECT_EQ(text.find('/'), std::string::npos) << text;
  EXPECT_FALSE(stack_frames(text).empty()) << text;
}

TEST(TelemetryEvents, SizeBuckets) {
  // Megabytes are decimal. 10 and 100 MB exactly belong to the lower bucket, one byte more to the
  // next, but 1 MB exactly already leaves "<1 MB".
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "<1 MB"},
      {999'999, "<1 MB"},
      {1'000'000, "1-10 MB"},
      {10'000'000, "1-10 MB"},
      {10'000'001, "10-100 MB"},
      {100'000'000, "10-100 MB"},
      {100'000'001, ">100 MB"},
      {1'200'000, "1-10 MB"},
  };
  for (const auto& [bytes, bucket] : cases) EXPECT_EQ(size_bucket(bytes), bucket) << bytes;
}

TEST(TelemetryEvents, PipelineNames) {
  using conversion_job::ConversionMode;
  // Convert is named after the current input, so one left by another test would change the first
  // result.
  clear_current_input();
  EXPECT_EQ(pipeline_name(ConversionMode::Convert), "sketch");
  set_current_input(core::InputFormat::Gltf, 10);
  EXPECT_EQ(pipeline_name(ConversionMode::Convert), "solidify");
  EXPECT_EQ(current_input()->format, "gltf");
  set_current_input(core::InputFormat::ThreeMf, 10);
  EXPECT_EQ(current_input()->format, "3mf");
  set_current_input(core::InputFormat::Dxf, 10);
  EXPECT_EQ(pipeline_name(ConversionMode::Convert), "sketch");
  // The Dxf input is still set here, yet these modes have names of their own.
  EXPECT_EQ(pipeline_name(ConversionMode::Split), "split");
  EXPECT_EQ(pipeline_name(ConversionMode::Extrude), "extrude");
  EXPECT_EQ(pipeline_name(ConversionMode::Section), "section");
  EXPECT_EQ(pipeline_name(ConversionMode::Silhouette), "project");
  EXPECT_EQ(pipeline_name(ConversionMode::Analyze), std::nullopt);
  EXPECT_EQ(pipeline_name(ConversionMode::Validate), std::nullopt);
  EXPECT_EQ(pipeline_name(ConversionMode::Preview), std::nullopt);
  clear_current_input();
  EXPECT_EQ(current_input(), std::nullopt);
}

TEST(TelemetryEvents, BatchMergesTheCommonProperties) {
  // The first event sets two of the common properties itself. The common values win, "mine"
  // becoming "cli" and true becoming false, while its command survives.
  json::Value own = json::Value::object();
  own["platform"] = "mine";
  own["$process_person_profile"] = true;
  own["command"] = "convert";
  json::Value other = json::Value::object();
  other["pipeline"] = "sketch";
  std::string body = batch_body({{"A", own}, {"B", other}}, "tst_key", "id-1");
  // The text names the version and Linux, so a new version number has to be entered here too.
  EXPECT_EQ(
      body,
      R"({"api_key":"tst_key","batch":[{"distinct_id":"id-1","event":"A","properties":{"$process_person_profile":false,)"
      R"("app_version":"0.139.0","command":"convert","distribution":"direct-download","os_family":"linux",)"
      R"("platform":"cli"}},{"distinct_id":"id-1","event":"B","properties":{"$process_person_profile":false,)"
      R"("app_version":"0.139.0","distribution":"direct-download","os_family":"linux","pipeline":"sketch",)"
      R"("platform":"cli"}}]})");
}

TEST(TelemetryEvents, ConversionCompletedOnlyWhenSomethingWasCounted) {
  flush_usage_events();  // nothing is sent by this build; empties the queue
  conversion_completed_event({});
  EXPECT_TRUE(queued_events_for_test().empty());
  ConversionSummary s;
  s.pipeline = "sketch";
  s.input_format = "svg";
  s.output_format = "dxf";
  s.file_count = 3;
  s.input_bytes = 1'200'000;
  s.duration_ms = 42;
  s.options_changed = {"sketch.scale", "sketch.union"};
  conversion_completed_event(s);
  auto events = queued_events_for_test();
  // Stops the test here, since events[0] below needs an element.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "conversion_completed");
  EXPECT_EQ(json::write(events[0].second),
            R"({"duration_ms":42,"file_count":3,"input_format":"svg","input_size_bucket":"1-10 MB",)"
            R"("options_changed":["sketch.scale","sketch.union"],"output_format":"dxf","pipeline":"sketch",)"
            R"("profile_used":false})");
  // Flushing empties the queue even though nothing is sent, and leaves none of this test's events
  // for later ones.
  flush_usage_events();
  EXPECT_TRUE(queued_events_for_test().empty());
}

TEST(TelemetryEvents, InstallIdsAreVersionFourUuids) {
  std::optional<std::string> a = new_install_id(), b = new_install_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  ASSERT_EQ(a->size(), 36u);
  for (std::size_t i = 0; i < a->size(); ++i) {
    char c = (*a)[i];
    // The hyphens end groups of 8, 4, 4 and 4 digits; the last 12 fill up the 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-') << *a;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *a;
    }
  }
  // The third group starts with the version, 4. The fourth starts with the variant, whose top bits
  // 10 allow only 8, 9, a or b.
  EXPECT_EQ((*a)[14], '4') << *a;
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos) << *a;
}

}  // namespace
}  // namespace corvantile::telemetry
