// Usage events as they leave the program: the test build of the program
// sends to a local HTTPS server with a certificate made for the test.

#include <gtest/gtest.h>

#include "core/util/json.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {
namespace {

// Runs the usage-event program against a local server and judges it by what reaches that server,
// what goes to the two output streams and what is left in the settings file. This class starts the
// server script and learns its port; the script leaves each received request as numbered files in
// a folder, so a test reads post 1, 2 and so on, or takes a missing number as proof that nothing
// was sent. Tests check that the port is not 0 before running anything. Each test has its own
// temporary folder, so settings carry over only between runs within one test.
class AnalyticsServer {
 public:
  AnalyticsServer(const std::filesystem::path& folder, bool silent) : folder_(folder) {
    std::filesystem::create_directories(folder);
    RunOptions o;
    o.args = {std::string(CORVANTILE_SOURCE_DIR) + "/tests/support/analytics_server.py", folder.native()};
    if (silent) o.args.push_back("silent");
    // Must outlast all runs of one test: the longest makes four runs bounded at 60 seconds each,
    // four minutes in all.
    o.timeout = std::chrono::minutes(5);
    server_ = std::make_unique<Child>(CORVANTILE_PYTHON, o);
    // Blocks until the script has written a full line, so the port is known before any client
    // starts. Without that line the port stays 0, which the tests assert against.
    if (server_->wait_for_stderr("\n", std::chrono::seconds(60))) {
      const std::string& err = server_->err_so_far();
      std::size_t at = err.find("listening on ");
      // 13 is the length of "listening on ", so "listening on 40123" gives 40123; stoi stops at
      // the first character that is not a digit.
      if (at != std::string::npos) port_ = std::stoi(err.substr(at + 13));
    }
  }

  int port() const { return port_; }
  // The address ends in two slashes on purpose of the check on post_path, which expects the
  // request path to be exactly "/batch/" with no doubled slash.
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "//"; }
  std::string cert() const { return (folder_ / "cert.pem").native(); }
  std::filesystem::path post(int n) const { return folder_ / ("post-" + std::to_string(n) + ".json"); }
  std::string post_path(int n) const { return read_file(folder_ / ("post-" + std::to_string(n) + ".path")); }

 private:
  std::filesystem::path folder_;
  // Tests declare the server after the TempDir, so it is destroyed first, while its folder still
  // exists.
  std::unique_ptr<Child> server_;
  int port_ = 0;
};

// Points the program at the local server and at the certificate to accept for it. Both settings
// are assigned after the caller's environment is taken over, so they win over entries of the same
// name.
RunResult run_test_build(const TempDir& dir, const AnalyticsServer& server, std::vector<std::string> args,
                         std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = dir.path();
  o.env = std::move(env);
  o.env["CORVANTILE_TEST_ANALYTICS_URL"] = server.url();
  o.env["CORVANTILE_TEST_ANALYTICS_CA"] = server.cert();
  o.timeout = std::chrono::seconds(60);
  return run_program(telemetry_test_binary(), o);
}

// Compared as exact text, line ends included, so a change to the program's wording has to be made
// here too.
const std::string kNotice =
    "corvantile sends anonymous usage events (commands, formats, error kinds; never files or paths). Turn it "
    "off: "
    "corvantile telemetry off\nWhat is collected, and why: https://corvantile.app/privacy\n";

TEST(TelemetryE2e, OneBatchAtExitWithTheNoticeOnce) {
  TempDir dir;
  AnalyticsServer server(dir / "server", false);
  ASSERT_NE(server.port(), 0);
  dir.write("secret-notes.txt", "prose");

  // The names hold the marker words "secret" and "private", which are searched for in the sent
  // body below. The second file is never created, and the event is expected to carry the error
  // kind "io" and the format "stl" but neither name.
  RunResult first = run_test_build(dir, server, {"secret-notes.txt", "private-plan.stl"});
  EXPECT_EQ(first.status, 1);
  // The notice comes after all of the command's own output.
  EXPECT_EQ(first.err.substr(first.err.size() - kNotice.size()), kNotice);
  // find returns the first occurrence; that it is also the one at the very end proves the notice
  // was printed once.
  EXPECT_EQ(first.err.find(kNotice), first.err.size() - kNotice.size());

  std::string settings = read_file(dir / ".config/telemetry.json");
  json::Value s = json::parse(settings).value();
  ASSERT_TRUE(s["install_id"].is_string());
  const std::string id = s["install_id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(s["notified"], true);
  EXPECT_EQ(s["enabled"], true);

  ASSERT_TRUE(std::filesystem::exists(server.post(1)));
  EXPECT_EQ(server.post_path(1), "/batch/\napplication/json");
  std::string body = read_file(server.post(1));
  // Comparing the whole text pins the set of properties as well as their values: a property added
  // to an event fails here until it is listed. Keys stand in sorted order, with "$" before the
  // letters, and only the id is taken from the run.
  EXPECT_EQ(
      body,
      R"({"api_key":"tst_00000000000000000000000000000000000000000000","batch":[)"
      R"({"distinct_id":")" +
          id +
          R"(","event":"cli_command_run","properties":{"$process_person_profile":false,)"
          R"("app_version":"0.139.0","command":"convert","distribution":"direct-download","os_family":"linux",)"
          R"("platform":"cli"}},)"
          R"({"distinct_id":")" +
          id +
          R"(","event":"conversion_failed","properties":{"$process_person_profile":false,)"
          R"("app_version":"0.139.0","distribution":"direct-download","error_code":"io","input_format":"stl",)"
          R"("os_family":"linux","pipeline":"solidify","platform":"cli"}}]})");
  EXPECT_EQ(body.find("secret"), std::string::npos);
  EXPECT_EQ(body.find("private"), std::string::npos);

  // The next run sends with the same id and prints no notice.
  RunResult second = run_test_build(dir, server, {"telemetry", "status"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out.substr(0, second.out.find('\n')), "telemetry: on");
  EXPECT_EQ(second.err, "");
  json::Value batch = json::parse(read_file(server.post(2))).value();
  // A command that succeeds adds no failure event, so the batch holds one entry where the first
  // run's held two.
  ASSERT_EQ(batch["batch"].size(), 1u);
  EXPECT_EQ(batch["batch"][0]["distinct_id"], id);
  EXPECT_EQ(batch["batch"][0]["properties"]["command"], "telemetry");

  // After `telemetry off` that command's own event is dropped.
  RunResult off = run_test_build(dir, server, {"telemetry", "off"});
  EXPECT_EQ(off.status, 0);
  RunResult quiet = run_test_build(dir, server, {"licenses"});
  EXPECT_EQ(quiet.status, 0);
  // Posts 1 and 2 are taken by the first two runs, so a missing third covers both the "off"
  // command and the run after it.
  EXPECT_FALSE(std::filesystem::exists(server.post(3)));
}

TEST(TelemetryE2e, JsonRunsKeepStandardErrorForJson) {
  TempDir dir;
  AnalyticsServer server(dir / "server", false);
  ASSERT_NE(server.port(), 0);
  // The input does not exist, so the run fails; even a failure event must stay unsent here.
  RunResult r = run_test_build(dir, server, {"convert", "--json", "missing.svg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("corvantile sends"), std::string::npos) << r.err;
  // Nothing is sent before the notice was shown in a run without --json.
  EXPECT_FALSE(std::filesystem::exists(dir / ".config/telemetry.json"));
  EXPECT_FALSE(std::filesystem::exists(server.post(1)));
}

TEST(TelemetryE2e, OptedOutRunsSendNothingAndWriteNothing) {
  TempDir dir;
  AnalyticsServer server(dir / "server", false);
  ASSERT_NE(server.port(), 0);
  // The three runs share one folder and one server, so the two checks after the loop cover them
  // all. Each would be a first run, yet the empty standard error shows that the notice is held
  // back too.
  for (auto [name, value] :
       {std::pair{"DO_NOT_TRACK", "1"}, std::pair{"CI", ""}, std::pair{"CORVANTILE_TELEMETRY", "false"}}) {
    RunResult r = run_test_build(dir, server, {"licenses"}, {{name, value}});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / ".config/telemetry.json"));
  EXPECT_FALSE(std::filesystem::exists(server.post(1)));
}

TEST(TelemetryE2e, ASilentServerDoesNotHoldTheRun) {
  TempDir dir;
  AnalyticsServer server(dir / "server", true);
  ASSERT_NE(server.port(), 0);
  // The run's own status and output are untouched; the send gives up at its
  // time limit (the child's own limit of a minute is only a guard).
  RunResult r = run_test_build(dir, server, {"licenses"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  // Equality, not a search: the failed send must add no message of its own after the notice.
  EXPECT_EQ(r.err, kNotice);
}

TEST(TelemetryE2e, AServerWithAnotherCertificateGetsNothing) {
  TempDir dir;
  AnalyticsServer server(dir / "server", false);
  ASSERT_NE(server.port(), 0);
  // Set up by hand because run_test_build would also pass the server's certificate, and the
  // connection would then be accepted. A refused connection must leave the command's status at 0.
  RunOptions o;
  o.args = {"licenses"};
  o.cwd = dir.path();
  o.env["CORVANTILE_TEST_ANALYTICS_URL"] = server.url();  // the system's certificates do not know it
  RunResult r = run_program(telemetry_test_binary(), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(server.post(1)));
}

}  // namespace
}  // namespace corvantile::testing

namespace corvantile::testing {
namespace {

TEST(TelemetryE2e, AFatalErrorIsReportedOnceAndSentAtOnce) {
  TempDir dir;
  AnalyticsServer server(dir / "server", false);
  ASSERT_NE(server.port(), 0);
  // A known id makes the event's distinct_id checkable, and "notified" keeps the notice out of
  // standard error, where the report has to start at position 0.
  dir.write(".config/telemetry.json", R"({"enabled": true, "install_id": "id-7", "notified": true})");
  RunResult r = run_test_build(dir, server, {"telemetry", "status"}, {{"CORVANTILE_TEST_FATAL", "1"}});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  const std::string report = "internal error in thread 'main' at ";
  ASSERT_EQ(r.err.find(report), 0u) << r.err;
  // Searching from position 1 skips the report found at 0, so any hit would be a second one.
  EXPECT_EQ(r.err.find(report, 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": fatal error asked for by a test\n"), std::string::npos) << r.err;

  json::Value body = json::parse(read_file(server.post(1))).value();
  // The command's own event travels in the same batch, ahead of the exception. With no second
  // post, checked at the end, nothing is sent again as the program exits.
  ASSERT_EQ(body["batch"].size(), 2u);
  EXPECT_EQ(body["batch"][0]["event"], "cli_command_run");
  const json::Value& exception = body["batch"][1];
  EXPECT_EQ(exception["event"], "$exception");
  EXPECT_EQ(exception["distinct_id"], "id-7");
  const json::Value& list = exception["properties"]["$exception_list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["type"], "panic");
  EXPECT_EQ(list[0]["mechanism"]["handled"], false);
  // One frame is enough: it must be marked as the program's own and its name must begin with the
  // dispatch namespace, which shows that the trace reaches the program's code with readable names.
  // The loop also rejects a slash in any frame's name, since that would give away a path.
  bool ours = false;
  for (const json::Value& f : list[0]["stacktrace"]["frames"]) {
    std::string name = f["function"].get<std::string>();
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    if (f["in_app"].get<bool>() && name.find("corvantile::dispatch::") == 0) ours = true;
  }
  EXPECT_TRUE(ours) << json::write(list);
  // Nothing in the event says what failed or where: no message, no file.
  EXPECT_EQ(json::write(body).find("asked for by a test"), std::string::npos);
  EXPECT_EQ(json::write(body).find(".cpp"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(server.post(2)));
}

}  // namespace
}  // namespace corvantile::testing
