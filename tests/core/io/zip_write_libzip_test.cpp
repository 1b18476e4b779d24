// The archive writer against libzip, which wrote the archives before it:
// every setting it takes gives the same bytes, so a project or 3MF package
// saved again is byte for byte the file it was.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/io/zip_io.h"

namespace corvantile::zip_io {
namespace {

// The archive as libzip 1.7 writes the entries with their settings, or its
// error text.
std::string libzip_archive(const std::vector<NewEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // The source starts as an empty memory buffer, and ZIP_TRUNCATE makes libzip start a new archive
  // in it instead of looking for an existing one.
  zip_t* za = src != nullptr ? zip_open_from_source(src, ZIP_TRUNCATE, &err) : nullptr;
  zip_error_fini(&err);
  // The setup error strings here match neither an archive nor a refusal from write_archive, so a
  // libzip failure shows up as a mismatch.
  if (za == nullptr) return "libzip: no archive";
  // The archive handle owns one reference to src and drops it on zip_close or zip_discard. The
  // extra reference keeps the buffer alive so the finished bytes can be read after closing, and
  // the unique_ptr releases it on each later return.
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> owned(src, &zip_source_free);
  for (const NewEntry& e : entries) {
    // The final 0 tells libzip not to free the buffer. It is not copied either, so the entries'
    // data must stay alive until zip_close, which is when it gets compressed.
    zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    // libzip wants a NUL-terminated name, which e.name need not be, hence the copy.
    const std::string name(e.name);
    const zip_int64_t idx = data != nullptr ? zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      // The text is put together before zip_discard, because the error belongs to the archive
      // handle. Its form has to match the writer's own message, since refusals are compared as
      // strings.
      std::string text = "zip entry " + name + ": " + zip_error_strerror(zip_get_error(za));
      // zip_file_add takes over the data source only when it succeeds, so after a failure it must
      // be freed here.
      if (data != nullptr) zip_source_free(data);
      zip_discard(za);
      return text;
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    const bool deflate = e.options.method == kDeflate;
    zip_set_file_compression(za, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             deflate ? static_cast<zip_uint32_t>(e.options.level) : 0);
    zip_file_set_dostime(za, i, e.options.dos_time, e.options.dos_date, 0);
    // The Unix mode belongs in the upper 16 bits of the external attributes; a folder's 040755,
    // for instance, is stored as 040755 << 16.
    zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, e.options.unix_mode << 16);
  }
  if (zip_close(za) < 0) {
    // A failed zip_close leaves the handle open, so it still has to be discarded.
    zip_discard(za);
    return "libzip: close failed";
  }
  if (zip_source_open(src) < 0) return "libzip: no bytes";
  std::string out;
  char chunk[1 << 16];
  for (zip_int64_t n; (n = zip_source_read(src, chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<std::size_t>(n));
  zip_source_close(src);
  return out;
}

// Returning the error text in place of the bytes lets a refusal be checked by the same comparison
// as an archive.
std::string ours(const std::vector<NewEntry>& entries) {
  auto r = write_archive(entries);
  return r ? *r : r.error();
}

// Text of words, long enough that zlib's memory level changes its stream.
std::string prose(std::size_t words, unsigned seed) {
  // Raw draws with a modulo are used instead of the standard distributions, whose results differ
  // between libraries, so the text is the same everywhere. Words have 1 to 9 letters from "a" to
  // "l", and every thirteenth is followed by a line break.
  std::mt19937 rng(seed);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    for (std::size_t n = 1 + rng() % 9; n > 0; --n) w.push_back(static_cast<char>('a' + rng() % 12));
    vocabulary.push_back(w);
  }
  std::string s;
  for (std::size_t i = 0; i < words; ++i)
    s += vocabulary[rng() % vocabulary.size()] + (i % 13 == 12 ? "\n" : " ");
  return s;
}

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ZipWriteLibzip, SameBytesForEverySetting) {
  const std::string text = prose(150000, 1);
  const std::string small = prose(40, 2);
  const std::string random = noise(70000, 3);
  const std::string json = "{\n  \"format\": \"corvantile-project\",\n  \"nodes\": []\n}\n";
  struct Case {
    std::string what;
    std::vector<NewEntry> entries;
  };
  std::vector<Case> cases = {
      {"a project", {{"project.json", json}, {"assets/shape.svg", small}, {"assets/font.ttf", random}}},
      {"a 3MF package",
       {{"[Content_Types].xml", small},
        {"_rels/.rels", json},
        {"3D/3dmodel.model", text},
        {"Metadata/model_settings.config", small}}},
      {"stored entries",
       {{"s.txt", text, {.method = kStored}},
        {"empty", "", {.method = kStored}},
        {"folder/", "", {.method = kStored, .unix_mode = 040755}},
        {"back\\slash\\", "", {.method = kStored}}}},
      {"deflated empties and folders", {{"e", ""}, {"d/", "", {.unix_mode = 040755}}, {"one", "x"}}},
      {"incompressible data stays deflated", {{"noise.bin", random}, {"tail", small}}},
      {"names beyond ASCII, tabs and line breaks",
       {{"f\xC3\xBCr.svg", small},
        {"\xE5\x90\x8D/\xF0\x9F\x98\x80", small, {.method = kStored}},
        {"a\tb\r\nc\x7F", small},
        {"\xEF\xBB\xBF", ""}}},
      {"times and modes",
       {{"t", small, {.dos_time = 0x8C2F, .dos_date = 0x5A31, .unix_mode = 0100755}},
        {"u", small, {.level = 9, .dos_time = 0x0001, .dos_date = 0x0021, .unix_mode = 0100600}}}},
      {"refusals: a control character", {{"ok", small}, {"a\x01z", small}}},
      {"refusals: a repeated name", {{"a", small}, {"b", small}, {"a", json}}},
  };
  // Each level packs long text, short text and noise, because the level steers how hard deflate
  // searches and its effect depends on the input.
  for (int level = 1; level <= 9; ++level) {
    Case c{"level " + std::to_string(level), {}};
    c.entries.push_back({"text", text, {.level = level}});
    c.entries.push_back({"small", small, {.level = level}});
    c.entries.push_back({"noise", random, {.level = level}});
    cases.push_back(c);
  }
  // The names are built in full beforehand and outlive the cases, so an entry that merely refers
  // to its name's characters keeps valid text.
  std::vector<std::string> many_names;
  for (int i = 0; i < 300; ++i) many_names.push_back("part/" + std::to_string(i) + ".xml");
  Case many{"300 entries", {}};
  for (int i = 0; i < 300; ++i)
    many.entries.push_back({many_names[static_cast<std::size_t>(i)], i % 2 ? small : json});
  cases.push_back(many);

  for (const Case& c : cases) {
    const std::string expected = libzip_archive(c.entries);
    const std::string got = ours(c.entries);
    EXPECT_EQ(got.size(), expected.size()) << c.what;
    // Comparing inside EXPECT_TRUE keeps large binary strings out of the failure output, which
    // gives an offset instead. The four-iterator std::mismatch stops at the shorter string, so if
    // one is a prefix of the other, the offset is the shorter length.
    EXPECT_TRUE(got == expected)
        << c.what << ": first difference at byte "
        << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  }
}

}  // namespace
}  // namespace corvantile::zip_io
