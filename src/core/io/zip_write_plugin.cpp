// The one file that talks to libzip: the plug-in library behind
// `zip_io::write_archive`, which checks the entries before it comes here.
#include <zip.h>

#include <memory>

#include "core/io/zip_write_plugin.h"

namespace corvantile::zip_io {

namespace {

// Text of a libzip error record (the record stays owned by libzip).
std::string error_text(zip_error_t* e) {
  return e != nullptr ? zip_error_strerror(e) : "unknown error";
}

// Takes the finished archive out of the buffer source.
std::expected<std::string, std::string> take_bytes(zip_source_t* src) {
  // Opening restarts reading at the first byte; the source must hold a finished archive, so this
  // runs only after `zip_close` succeeded.
  if (zip_source_open(src) < 0) return std::unexpected("zip finish: " + error_text(zip_source_error(src)));
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  // The size only saves reallocations: when it is not known, the loop below still reads to the
  // end.
  if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) out.reserve(st.size);
  char chunk[1 << 16];
  for (;;) {
    zip_int64_t n = zip_source_read(src, chunk, sizeof chunk);
    if (n < 0) {
      // Copied before the close, since the error record belongs to `src`.
      std::string text = error_text(zip_source_error(src));
      zip_source_close(src);
      return std::unexpected("zip finish: " + text);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(src);
  return out;
}

// Builds the archive in a growable memory source: entries are only registered in the loop, and
// `zip_close` reads, compresses and writes them.
std::expected<std::string, std::string> write(std::span<const NewEntry> entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = src != nullptr ? zip_open_from_source(src, ZIP_TRUNCATE, &err) : nullptr;
  if (za == nullptr) {
    std::string text = error_text(&err);
    zip_error_fini(&err);
    if (src != nullptr) zip_source_free(src);
    return std::unexpected("zip finish: " + text);
  }
  zip_error_fini(&err);
  // The open archive owns one reference, which `zip_close` or `zip_discard` drops; this second one
  // belongs to `owned`, so every return below releases it.
  zip_source_keep(src);  // the archive's bytes stay in `src` after closing
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> owned(src, &zip_source_free);

  for (const NewEntry& e : entries) {
    const auto fail = [&](zip_error_t* ze) {
      // The text is built first because `zip_discard` frees the archive together with its error
      // record.
      std::string text = "zip entry " + std::string(e.name) + ": " + error_text(ze);
      zip_discard(za);
      return std::unexpected(std::move(text));
    };
    // The last argument 0 leaves the bytes with the caller: libzip neither copies nor frees them,
    // so they must stay alive until `zip_close`.
    zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (data == nullptr) return fail(zip_get_error(za));
    const std::string name(e.name);
    const zip_int64_t idx = zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // `zip_file_add` takes over `data` only when it succeeds.
      zip_source_free(data);
      return fail(zip_get_error(za));
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    const bool deflate = e.options.method == kDeflate;
    // The Unix mode sits in the upper 16 bits of the external attributes: 0100644 (0x81A4) becomes
    // 0x81A40000.
    if (zip_set_file_compression(za, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 deflate ? static_cast<zip_uint32_t>(e.options.level) : 0) < 0 ||
        zip_file_set_dostime(za, i, e.options.dos_time, e.options.dos_date, 0) < 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, e.options.unix_mode << 16) < 0) {
      return fail(zip_get_error(za));
    }
  }
  if (zip_close(za) < 0) {
    std::string text = "zip finish: " + error_text(zip_get_error(za));
    // A failed `zip_close` leaves the archive open, so it must still be discarded.
    zip_discard(za);
    return std::unexpected(std::move(text));
  }
  return take_bytes(src);
}

constexpr PluginApi kApi{kPluginVersion, &write};

}  // namespace

}  // namespace corvantile::zip_io

extern "C" __attribute__((visibility("default"))) const void* corvantile_zip_write_entry() {
  // Points at a constant with static storage, valid while the library stays loaded.
  return &corvantile::zip_io::kApi;
}
