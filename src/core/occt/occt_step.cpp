/*
 * Forwards StepFile calls through a table of plug-in functions, handing back the opaque pointer
 * that the plug-in's parse returned. Impl owns that pointer, so moving a StepFile moves the open
 * file and destroying it closes the file.
 */
#include "core/occt/occt_step.h"

#include <utility>

#include "core/occt/occt_step_plugin.h"
#include "core/util/fatal.h"
#include "core/util/plugin.h"

namespace corvantile::occt_step {

// The reader itself lives in the plug-in library, loaded on the first
// file: the program starts without OpenCASCADE.
struct StepFile::Impl {
  const PluginApi* api = nullptr;
  void* file = nullptr;
  Impl(const PluginApi* a, void* f) : api(a), file(f) {}
  // A copy would destroy the same file twice.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Also releases the plug-in's file lock, letting a waiting parse proceed.
  ~Impl() { api->destroy(file); }
};

namespace {

const PluginApi& plugin_api() {
  // Static, so the table is looked up once.
  static const PluginApi* api = [] {
    auto a = plugin::table<PluginApi>("occt_step", kPluginVersion, "the STEP reader");
    if (!a) fatal::fail(a.error());
    return *a;
  }();
  return *api;
}

}  // namespace

StepFile::StepFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete; a moved-from StepFile may only be assigned or destroyed.
StepFile::StepFile(StepFile&&) noexcept = default;
StepFile& StepFile::operator=(StepFile&&) noexcept = default;
StepFile::~StepFile() = default;

std::optional<StepFile> StepFile::parse(std::string_view text, const ReadSettings& settings) {
  const PluginApi& api = plugin_api();
  void* file = api.parse(text, settings);
  if (file == nullptr) return std::nullopt;
  return StepFile(std::make_unique<Impl>(&api, file));
}

const std::vector<ShellEntry>& StepFile::shells() const {
  // The reference dies with the open file.
  return impl_->api->shells(impl_->file);
}

bool StepFile::has_assembly() const {
  return impl_->api->has_assembly(impl_->file);
}

std::optional<PolygonMesh> StepFile::mesh_first(std::uint64_t number) {
  return impl_->api->mesh_first(impl_->file, number);
}

// Absent too for numbers not in shells().
std::optional<PolygonMesh> StepFile::mesh_second(std::uint64_t number) {
  return impl_->api->mesh_second(impl_->file, number);
}

}  // namespace corvantile::occt_step
