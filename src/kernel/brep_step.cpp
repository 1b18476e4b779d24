// The platform's STEP writer behind the adapter of brep.h: an exact solid
// into the text of a STEP file. The writer itself, with the platform's
// exchange toolkits, is a plug-in library opened on its first use (or its
// preparation): a process that writes no STEP file never loads them.
#include <TopoDS_Shape.hxx>
#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/util/plugin.h"
#include "core/util/pool.h"
#include "kernel/brep.h"
#include "kernel/brep_occt.h"
#include "kernel/brep_step_plugin.h"
#include "kernel/brep_written.h"

namespace corvantile::brep {

namespace {

using step_plugin::PluginApi;

std::mutex& writer_mutex() {
  static std::mutex m;
  return m;
}

// The writer's entry table, the library opened on the first call; else why
// it can't be had.
const std::expected<const PluginApi*, std::string>& writer_api() {
  static const std::expected<const PluginApi*, std::string> api =
      plugin::table<PluginApi>("brep_step", step_plugin::kPluginVersion, "the STEP writer");
  return api;
}

// The writer's first use loads it and builds its tables (the schema's
// entity types, the session and its settings); `prepare_step_writer` has
// that done on a thread of its own. Writing waits for it.
std::mutex& preparing_mutex() {
  static std::mutex m;
  return m;
}
std::shared_future<void>& preparing() {
  static std::shared_future<void> f;
  return f;
}

void wait_until_prepared() {
  std::shared_future<void> f;
  {
    const std::lock_guard lock(preparing_mutex());
    f = preparing();
  }
  if (f.valid()) f.wait();
}

}  // namespace

Result<StepText> step_text(const Solid& solid) {
  if (std::optional<StepText> kept = take_step_text(solid)) return std::move(*kept);
  wait_until_prepared();
  return guarded("STEP text", [&]() -> Result<StepText> {
    const TopoDS_Shape& shape = platform_shape(solid);
    if (shape.IsNull()) return std::unexpected(SolidError::refused("", "the solid has no shells"));
    const auto& api = writer_api();
    if (!api) return std::unexpected(SolidError::failed("", api.error()));
    // The solid as a file holds it, made before the writer is taken. Where
    // that can't be made, the solid is written as the kernel holds it.
    const WrittenShape written = value_or(WrittenShape{shape, 1}, [&] { return written_shape(shape); });
    const std::lock_guard lock(writer_mutex());
    step_plugin::Written text = (*api)->write(&written.shape, &pool::run_chunks);
    if (text.thrown) return std::unexpected(SolidError::fault("STEP text", std::move(text.error)));
    if (!text.error.empty()) return std::unexpected(SolidError::failed("", std::move(text.error)));
    return StepText{std::move(text.text), written.kept_apart};
  });
}

void write_step_text_ahead(const Solid& solid) {
  Result<StepText> text = step_text(solid);
  if (text) keep_step_text(solid, std::move(*text));
}

void prepare_step_writer() {
  std::unique_lock lock(preparing_mutex());
  if (preparing().valid()) {
    lock.unlock();
    // Another file is about to be written: what the last text left is freed
    // now, before the kernel's work starts, rather than by the next text.
    const std::lock_guard writing(writer_mutex());
    if (const auto& api = writer_api()) (*api)->free_leftovers();
    return;
  }
  // The writer's library is loaded beside the kernel's work, whose pool is
  // set up first: its set-up would wait behind that load. The platform's
  // own set-up (the heaps' slack) comes before the pool's threads, whose
  // heaps are made whole only when they are made after it.
  silence_platform();
  pool::start();
  preparing() = std::async(std::launch::async, [] {
                  const std::lock_guard writing(writer_mutex());
                  // A writer that can't be loaded or made here fails again,
                  // with its message, when a solid is written.
                  if (const auto& api = writer_api()) (*api)->prepare();
                }).share();
}

}  // namespace corvantile::brep
