#include "cli/entry.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/streams.h"
#include "cli/telemetry.h"
#include "core/util/atomic_file.h"
#include "core/util/stop_gate.h"
#include "pipeline/pipeline.h"

namespace corvantile::entry {

namespace {

std::vector<std::string>& words_store() {
  static std::vector<std::string> words;
  return words;
}

}  // namespace

void settle(int status) {
  stop_gate::settle(status);
}

void exit_now(int status) {
  if (const std::optional<int> settled = stop_gate::settled_status()) {
    if (status == 1 || status == 130 || status == streams::kClosedPipeStatus) status = *settled;
  }
  // Nothing written half stays behind, and no lock file of this process.
  atomic_file::remove_pending_files();
  // Nor a STEP reader still ending after its answer.
  pipeline::wait_for_step_readers();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void exit_after_flush(int status) {
  telemetry::flush_usage_events();
  exit_now(status);
}

const std::vector<std::string>& command_words() {
  return words_store();
}

void keep_command_words(std::vector<std::string> words) {
  words_store() = std::move(words);
}

}  // namespace corvantile::entry
