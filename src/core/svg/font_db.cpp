/*
 * Gathers font faces from folders, single files or bytes in memory and picks the one that best
 * fits a family name, width, style and weight. Every load ends in add_faces_from, which appends to
 * the face list; a query scans that list and answers with an index into it, so fonts must be
 * loaded before anything can be found. Generic names such as "serif" are first turned into a
 * family that is loaded. The rank helpers give 0 for an exact match and larger numbers for worse
 * ones.
 */
#include "core/svg/font_db.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <tuple>

#include "core/svg/font_engine.h"
#include "core/util/ascii.h"

namespace corvantile::font_db {

// Compares whole path elements, not characters, so /a/fonts2 is not inside /a/fonts, while a path
// equal to the root is. It does not look at the disk: links and ".." must be resolved before the
// call, as load_folder does with canonical.
bool lies_inside(const std::filesystem::path& target, const std::filesystem::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // the trailing separator's empty element
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

namespace {

// Font files larger than this are not read.
constexpr std::uintmax_t kMaxFontFile = std::uintmax_t{256} << 20;
// A folder scan looks at most this many entries (files and folders), goes at
// most this many levels below the folder and reads at most this many bytes of
// font files: a large font collection stays within them, and a folder such
// as / or a home folder ends the scan early instead of taking minutes.
constexpr std::size_t kMaxEntriesPerFolder = 100000;
constexpr int kMaxFolderDepth = 16;
constexpr std::uintmax_t kMaxBytesPerFolder = std::uintmax_t{2} << 30;

bool has_font_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = ascii::lower(c);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

// The views do not own their text; the entries are built from string literals, which live as long
// as the program.
struct Generic {
  std::string_view name;
  std::vector<std::string_view> candidates;
};

// Built once, on the first call. Candidates stand in order of preference, and cursive and fantasy
// end with the sans list so that they still resolve where no font of their own kind is loaded.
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
  // The 100 puts every width on the less wanted side after those on the preferred side: for a
  // wanted 5, 4 ranks 1, 3 ranks 2 and 6 ranks 101.
  return (narrower == narrower_first) ? d : 100 + d;
}

int style_rank(Style have, Style want) {
  static constexpr int kOrder[3][3] = {
      // have:        Normal Italic Oblique
      /* Normal */ {0, 2, 1},
      /* Italic */ {2, 0, 1},
      /* Oblique */ {2, 1, 0},
  };
  // The row is the wanted style and the column the one at hand, so the table relies on the enum's
  // order Normal, Italic, Oblique.
  return kOrder[static_cast<int>(want)][static_cast<int>(have)];
}

// Steps of 1000 keep the groups apart, nearest first within each. For a wanted 400, 500 ranks 100,
// 300 ranks 1100 and 600 ranks 2200; for a wanted 700, 800 ranks 100 and 600 ranks 1100.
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
  // A non-empty XDG_DATA_HOME takes the place of ~/.local/share; ~/.fonts is searched in either
  // case.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    folders.emplace_back(std::filesystem::path(xdg) / "fonts");
  } else if (home && *home) {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
  }
  if (home && *home) folders.emplace_back(std::filesystem::path(home) / ".fonts");
  for (const auto& f : folders) load_folder(f, Links::Any);
}

// Collects the paths first and loads them after the scan. Reaching a limit or an error midway ends
// the scan but keeps the files found so far; a folder that cannot be opened gives 0.
std::size_t FontDb::load_folder(const std::filesystem::path& folder, Links links) {
  std::error_code ec;
  std::filesystem::path root;
  if (links == Links::InsideOnly) {
    root = std::filesystem::canonical(folder, ec);
    if (ec) return 0;
  }
  std::vector<std::filesystem::path> files;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  const std::filesystem::recursive_directory_iterator end;
  std::uintmax_t bytes = 0;
  for (std::size_t seen = 0; it != end && seen < kMaxEntriesPerFolder; ++seen) {
    std::error_code fec;
    // Must come before the increment, which is what would step into the folder. Entries directly
    // in the start folder have depth 0.
    if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
    if (it->is_regular_file(fec) && has_font_extension(it->path())) {
      bool take = true;
      if (links == Links::InsideOnly && it->is_symlink(fec)) {
        const std::filesystem::path target = std::filesystem::canonical(it->path(), fec);
        // A link that cannot be resolved is skipped, like one whose target lies outside the root.
        take = !fec && lies_inside(target, root);
      }
      const std::uintmax_t size = take ? it->file_size(fec) : 0;
      if (take && !fec && size <= kMaxFontFile) {
        // Subtracting from the limit cannot wrap, since bytes never exceeds it.
        if (size > kMaxBytesPerFolder - bytes) break;
        bytes += size;
        files.push_back(it->path());
      }
    }
    it.increment(ec);
    if (ec) break;
  }
  // Directory order differs between systems: sort for a stable database.
  std::sort(files.begin(), files.end());
  // The sorted order also settles ties, because query keeps the earlier of two equally ranked
  // faces.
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

// Faces are only appended, so indices handed out earlier stay valid. Each face keeps its source: a
// path, or a share in the bytes with an empty path.
std::size_t FontDb::add_faces_from(const std::string& path, const FontBytes& data) {
  std::vector<FaceInfo> faces =
      font_engine::read_faces(path, data ? std::string_view(*data) : std::string_view{});
  for (FaceInfo& f : faces) {
    f.path = path;
    f.data = data;
    faces_.push_back(std::move(f));
  }
  // Moving the elements out leaves the vector's size unchanged, so this is still the number of
  // faces added.
  return faces.size();
}

// Candidates form the outer loop, so their order counts for more than load order. The result is
// the name as the font spells it, or none when no candidate is loaded.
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
    // The view now points into resolved, which therefore has to live until the function returns.
    family = resolved;
  }
  std::optional<std::size_t> best;
  std::tuple<int, int, int> best_rank{};
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    const FaceInfo& f = faces_[i];
    bool named = false;
    for (const std::string& n : f.families) named = named || ascii::iequals(n, family);
    if (!named) continue;
    // Tuples compare from the left: width decides first, then style, then weight. A face of the
    // right width but wrong weight beats one of the right weight but wrong width.
    const std::tuple<int, int, int> rank{stretch_rank(f.stretch, q.stretch), style_rank(f.style, q.style),
                                         weight_rank(f.weight, q.weight)};
    if (!best || rank < best_rank) {
      best = i;
      best_rank = rank;
    }
  }
  // A generic name ends here; the PostScript names below are tried just for a literal family that
  // matched no face.
  if (best || !resolved.empty()) return best;
  // Some programs write a face's PostScript name as its family
  // ("MyriadPro-Regular"): such a name picks that face.
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    if (!faces_[i].post_script_name.empty() && ascii::iequals(faces_[i].post_script_name, family)) return i;
  }
  return std::nullopt;
}

// The folders are scanned on the first call and the result is shared from then on, so fonts
// installed later are not seen until the program restarts.
std::shared_ptr<const FontDb> system_fonts() {
  static const std::shared_ptr<const FontDb> db = [] {
    auto d = std::make_shared<FontDb>();
    d->load_system_fonts();
    return std::shared_ptr<const FontDb>(std::move(d));
  }();
  return db;
}

// Gives one list of names per face, in the order the faces are read, without adding anything to a
// database.
std::vector<std::vector<std::string>> face_family_names(std::string_view bytes) {
  std::vector<std::vector<std::string>> out;
  if (bytes.empty()) return out;
  for (FaceInfo& f : font_engine::read_faces({}, bytes)) out.push_back(std::move(f.families));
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
  // A file that became shorter after its size was taken fails here instead of returning trailing
  // zero bytes. An empty file passes and gives an empty string, not none.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

}  // namespace corvantile::font_db
