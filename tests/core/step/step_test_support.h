#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/export_records.h"
#include "core/step/step_text.h"

// Helpers of the STEP writer tests.
namespace corvantile::step_test {

// A sink that keeps what it is given; from write number `fail_from` on (0
// is the first) every write fails with "disk full".
struct MemorySink : step::OutputSink {
  std::string text;
  std::size_t writes = 0;
  std::size_t flushes = 0;
  std::size_t fail_from = static_cast<std::size_t>(-1);

  core::CoreResult<void> write_all(std::string_view bytes) override {
    if (writes++ >= fail_from) return std::unexpected(core::CoreError::io("disk full"));
    text += bytes;
    return {};
  }
  core::CoreResult<void> flush() override {
    ++flushes;
    return {};
  }
};

// The lines of a text, without their line feeds.
std::vector<std::string> split_lines(std::string_view text);

// The same, for the entity text of a writer's buffer.
inline std::vector<std::string> body_lines(std::string_view buffer) {
  return split_lines(buffer);
}

// A request with one of everything: a solid of faces with a void, a
// coloured mesh, pre-written entities and a coloured planar solid with a
// void.
model::ExportRequest mixed_request();

}  // namespace corvantile::step_test
