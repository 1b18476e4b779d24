#include "core/svg/font_engine.h"

#include "core/svg/font_engine_plugin.h"
#include "core/util/plugin.h"

namespace corvantile::font_engine {

namespace {

// FreeType and HarfBuzz live in the plug-in library, loaded on the first
// font read or shaped: the program starts without them. A program whose
// plug-in is missing or of another version reads no faces and shapes none.
const PluginApi* api() {
  static const PluginApi* const table = []() -> const PluginApi* {
    auto t = plugin::table<PluginApi>("font_engine", kPluginVersion, "the font engine");
    return t ? *t : nullptr;
  }();
  return table;
}

}  // namespace

std::vector<font_db::FaceInfo> read_faces(const std::string& path, std::string_view data) {
  const PluginApi* t = api();
  if (t == nullptr) return {};
  return t->read_faces(path, data);
}

struct ShapingFace::Impl {
  font_db::FontBytes bytes;
  const PluginApi* api = nullptr;
  void* face = nullptr;  // the plug-in's face; null without the plug-in
};

ShapingFace::ShapingFace(font_db::FontBytes bytes, unsigned index) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.bytes = std::move(bytes);
  d.api = api();
  if (d.api != nullptr) d.face = d.api->open_face(*d.bytes, index);
}

ShapingFace::~ShapingFace() {
  if (impl_->face != nullptr) impl_->api->close_face(impl_->face);
}

bool ShapingFace::usable() const {
  return impl_->face != nullptr && impl_->api->glyph_count(impl_->face) > 0;
}

bool ShapingFace::has_glyph(char32_t code) const {
  return impl_->face != nullptr && impl_->api->has_glyph(impl_->face, code);
}

unsigned ShapingFace::upem() const {
  return impl_->face != nullptr ? impl_->api->upem(impl_->face) : 1000;
}

std::vector<Glyph> ShapingFace::shape(std::span<const char32_t> text) const {
  if (impl_->face == nullptr) return {};
  return impl_->api->shape(impl_->face, text);
}

void ShapingFace::draw(std::uint32_t glyph, OutlineSink& sink) const {
  if (impl_->face != nullptr) impl_->api->draw(impl_->face, glyph, sink);
}

}  // namespace corvantile::font_engine
