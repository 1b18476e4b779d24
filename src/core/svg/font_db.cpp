#include "core/svg/font_db.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <tuple>

#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace corvantile::font_db {

namespace {

// Font files larger than this are not read.
constexpr std::uintmax_t kMaxFontFile = std::uintmax_t{256} << 20;
// At most this many files are looked at per folder scan.
constexpr std::size_t kMaxFilesPerFolder = 100000;

// One FreeType library for the scope of a call.
class FtLibrary {
 public:
  FtLibrary() {
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
  }
  ~FtLibrary() {
    if (lib_) FT_Done_FreeType(lib_);
  }
  FtLibrary(const FtLibrary&) = delete;
  FtLibrary& operator=(const FtLibrary&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_ = nullptr;
};

class FtFace {
 public:
  FtFace(FT_Library lib, const std::string& path, std::string_view data, FT_Long index) {
    if (!lib) return;
    FT_Error err = 0;
    if (path.empty()) {
      err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()),
                               static_cast<FT_Long>(data.size()), index, &face_);
    } else {
      err = FT_New_Face(lib, path.c_str(), index, &face_);
    }
    if (err != 0) face_ = nullptr;
  }
  ~FtFace() {
    if (face_) FT_Done_Face(face_);
  }
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// A name record as UTF-8; none when its encoding is not one we read.
std::optional<std::string> decode_name(const FT_SfntName& n) {
  std::string out;
  const bool utf16 = n.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                     (n.platform_id == TT_PLATFORM_MICROSOFT &&
                      (n.encoding_id == TT_MS_ID_UNICODE_CS || n.encoding_id == TT_MS_ID_SYMBOL_CS ||
                       n.encoding_id == TT_MS_ID_UCS_4));
  if (utf16) {
    for (FT_UInt i = 0; i + 1 < n.string_len; i += 2) {
      char32_t u = static_cast<char32_t>((n.string[i] << 8) | n.string[i + 1]);
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < n.string_len) {
        const char32_t lo = static_cast<char32_t>((n.string[i + 2] << 8) | n.string[i + 3]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      utf8::append(out, u);
    }
    return out;
  }
  if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN) {
    for (FT_UInt i = 0; i < n.string_len; ++i) {
      if (n.string[i] >= 0x80) return std::nullopt;  // only the ASCII part of Mac Roman is read
      out.push_back(static_cast<char>(n.string[i]));
    }
    return out;
  }
  return std::nullopt;
}

bool is_us_english(const FT_SfntName& n) {
  return (n.platform_id == TT_PLATFORM_MICROSOFT && n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) ||
         n.platform_id == TT_PLATFORM_APPLE_UNICODE;
}

// The names of one name id: the Unicode records (Mac Roman ones only when
// there are none), US English first, then the rest in table order.
std::vector<std::string> names_with_id(FT_Face face, FT_UShort name_id) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  std::vector<std::string> english, others, mac;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != name_id) continue;
    auto s = decode_name(n);
    if (!s) continue;
    if (n.platform_id == TT_PLATFORM_MACINTOSH) {
      mac.push_back(std::move(*s));
    } else {
      (is_us_english(n) ? english : others).push_back(std::move(*s));
    }
  }
  if (english.empty() && others.empty()) return mac;
  for (std::string& s : others) english.push_back(std::move(s));
  return english;
}

std::vector<std::string> family_names(FT_Face face) {
  std::vector<std::string> names = names_with_id(face, TT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (names.empty()) names = names_with_id(face, TT_NAME_ID_FONT_FAMILY);
  if (names.empty() && face->family_name) names.emplace_back(face->family_name);
  return names;
}

FaceInfo describe(FT_Face face) {
  FaceInfo info;
  info.families = family_names(face);
  if (const char* ps = FT_Get_Postscript_Name(face)) info.post_script_name = ps;
  info.monospaced = FT_IS_FIXED_WIDTH(face);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF) {
    unsigned w = os2->usWeightClass;
    if (w >= 1 && w <= 9) w *= 100;  // an old 1…9 scale
    info.weight = static_cast<std::uint16_t>(std::clamp(w == 0 ? 400u : w, 1u, 1000u));
    info.stretch = static_cast<std::uint16_t>(
        std::clamp<unsigned>(os2->usWidthClass == 0 ? 5 : os2->usWidthClass, 1, 9));
    if (os2->fsSelection & 0x0001) {
      info.style = Style::Italic;
    } else if (os2->version >= 4 && (os2->fsSelection & 0x0200)) {
      info.style = Style::Oblique;
    }
  } else {
    info.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC) info.style = Style::Italic;
  }
  return info;
}

// Faces of a file or of bytes; only scalable sfnt faces (TrueType,
// OpenType, collections).
std::vector<FaceInfo> read_faces(const std::string& path, std::string_view data) {
  std::vector<FaceInfo> out;
  FtLibrary lib;
  if (!lib.get()) return out;
  FT_Long count = 0;
  {
    FtFace probe(lib.get(), path, data, -1);
    if (!probe.get()) return out;
    count = probe.get()->num_faces;
  }
  count = std::clamp<FT_Long>(count, 0, 4096);
  for (FT_Long i = 0; i < count; ++i) {
    FtFace f(lib.get(), path, data, i);
    if (!f.get() || !FT_IS_SFNT(f.get()) || !FT_IS_SCALABLE(f.get())) continue;
    FaceInfo info = describe(f.get());
    info.index = static_cast<std::uint32_t>(i);
    out.push_back(std::move(info));
  }
  return out;
}

bool has_font_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = ascii::lower(c);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

struct Generic {
  std::string_view name;
  std::vector<std::string_view> candidates;
};

const std::vector<Generic>& generics() {
  static const std::vector<Generic> kGenerics = [] {
    const std::vector<std::string_view> sans = {"DejaVu Sans", "Liberation Sans", "Noto Sans", "Arial",
                                                "Helvetica",   "FreeSans",        "Open Sans"};
    std::vector<Generic> g;
    g.push_back({"sans-serif", sans});
    g.push_back({"system-ui", sans});
    g.push_back(
        {"serif",
         {"DejaVu Serif", "Liberation Serif", "Noto Serif", "Times New Roman", "Times", "FreeSerif"}});
    g.push_back(
        {"monospace",
         {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Courier New", "Courier", "FreeMono"}});
    std::vector<std::string_view> cursive = {"Comic Sans MS", "URW Chancery L", "Z003"};
    cursive.insert(cursive.end(), sans.begin(), sans.end());
    g.push_back({"cursive", cursive});
    std::vector<std::string_view> fantasy = {"Impact"};
    fantasy.insert(fantasy.end(), sans.begin(), sans.end());
    g.push_back({"fantasy", fantasy});
    return g;
  }();
  return kGenerics;
}

// CSS's order of preference among widths, styles and weights.
int stretch_rank(std::uint16_t have, std::uint16_t want) {
  if (have == want) return 0;
  const int d = std::abs(static_cast<int>(have) - static_cast<int>(want));
  const bool narrower_first = want <= 5;
  const bool narrower = have < want;
  return (narrower == narrower_first) ? d : 100 + d;
}

int style_rank(Style have, Style want) {
  static constexpr int kOrder[3][3] = {
      // have:        Normal Italic Oblique
      /* Normal */ {0, 2, 1},
      /* Italic */ {2, 0, 1},
      /* Oblique */ {2, 1, 0},
  };
  return kOrder[static_cast<int>(want)][static_cast<int>(have)];
}

int weight_rank(std::uint16_t have, std::uint16_t want) {
  const int h = have, w = want;
  if (h == w) return 0;
  if (w >= 400 && w <= 500) {
    if (h > w && h <= 500) return h - w;
    if (h < w) return 1000 + (w - h);
    return 2000 + (h - w);
  }
  if (w < 400) {
    if (h < w) return w - h;
    return 1000 + (h - w);
  }
  if (h > w) return h - w;
  return 1000 + (w - h);
}

}  // namespace

bool is_generic_family(std::string_view family) {
  for (const Generic& g : generics()) {
    if (ascii::iequals(g.name, family)) return true;
  }
  return false;
}

void FontDb::load_system_fonts() {
  std::vector<std::filesystem::path> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  const char* home = std::getenv("HOME");
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    folders.emplace_back(std::filesystem::path(xdg) / "fonts");
  } else if (home && *home) {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
  }
  if (home && *home) folders.emplace_back(std::filesystem::path(home) / ".fonts");
  for (const auto& f : folders) load_folder(f);
}

std::size_t FontDb::load_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  const std::filesystem::recursive_directory_iterator end;
  while (it != end && files.size() < kMaxFilesPerFolder) {
    std::error_code fec;
    if (it->is_regular_file(fec) && has_font_extension(it->path())) files.push_back(it->path());
    it.increment(ec);
    if (ec) break;
  }
  // Directory order differs between systems: sort for a stable database.
  std::sort(files.begin(), files.end());
  std::size_t added = 0;
  for (const auto& f : files) added += load_file(f);
  return added;
}

std::size_t FontDb::load_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size == 0 || size > kMaxFontFile) return 0;
  return add_faces_from(file.string(), nullptr);
}

std::size_t FontDb::load_font_data(FontBytes bytes) {
  if (!bytes || bytes->empty()) return 0;
  return add_faces_from({}, bytes);
}

std::size_t FontDb::add_faces_from(const std::string& path, const FontBytes& data) {
  std::vector<FaceInfo> faces = read_faces(path, data ? std::string_view(*data) : std::string_view{});
  for (FaceInfo& f : faces) {
    f.path = path;
    f.data = data;
    faces_.push_back(std::move(f));
  }
  return faces.size();
}

std::optional<std::string> FontDb::generic_family(std::string_view family) const {
  for (const Generic& g : generics()) {
    if (!ascii::iequals(g.name, family)) continue;
    for (std::string_view cand : g.candidates) {
      for (const FaceInfo& f : faces_) {
        for (const std::string& name : f.families) {
          if (ascii::iequals(name, cand)) return name;
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::size_t> FontDb::query(std::string_view family, const Query& q) const {
  std::string resolved;
  if (is_generic_family(family)) {
    auto g = generic_family(family);
    if (!g) return std::nullopt;
    resolved = std::move(*g);
    family = resolved;
  }
  std::optional<std::size_t> best;
  std::tuple<int, int, int> best_rank{};
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    const FaceInfo& f = faces_[i];
    bool named = false;
    for (const std::string& n : f.families) named = named || ascii::iequals(n, family);
    if (!named) continue;
    const std::tuple<int, int, int> rank{stretch_rank(f.stretch, q.stretch), style_rank(f.style, q.style),
                                         weight_rank(f.weight, q.weight)};
    if (!best || rank < best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  if (best || !resolved.empty()) return best;
  // Some programs write a face's PostScript name as its family
  // ("MyriadPro-Regular"): such a name picks that face.
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (!faces_[i].post_script_name.empty() && ascii::iequals(faces_[i].post_script_name, family)) return i;
  }
  return std::nullopt;
}

std::shared_ptr<const FontDb> system_fonts() {
  static const std::shared_ptr<const FontDb> db = [] {
    auto d = std::make_shared<FontDb>();
    d->load_system_fonts();
    return std::shared_ptr<const FontDb>(std::move(d));
  }();
  return db;
}

std::vector<std::vector<std::string>> face_family_names(std::string_view bytes) {
  std::vector<std::vector<std::string>> out;
  if (bytes.empty()) return out;
  for (FaceInfo& f : read_faces({}, bytes)) out.push_back(std::move(f.families));
  return out;
}

std::optional<std::string> read_font_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFontFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

}  // namespace corvantile::font_db
