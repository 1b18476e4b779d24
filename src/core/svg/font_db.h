#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A database of font faces: the fonts of the system's font folders, fonts of
// further folders and font files held in memory. Faces are read with
// FreeType (family names, weight, width, slant); files are only opened again
// when a face is used. Matching follows CSS: family (case-insensitive, with
// the generic families mapped to installed faces), then width, style and
// weight.
namespace corvantile::font_db {

// The whole content of a font file, shared with its owner.
using FontBytes = std::shared_ptr<const std::string>;

enum class Style : std::uint8_t { Normal, Italic, Oblique };

struct FaceInfo {
  std::string path;         // the file; empty for a font held in memory
  FontBytes data;           // the bytes of a font held in memory; null for a file
  std::uint32_t index = 0;  // face index within the file (collections)
  // Family names: the typographic family (name 16) when the font has one,
  // else the family (name 1); the US English name first, then the other
  // languages' names in table order (Mac Roman names only when there is no
  // Unicode one).
  std::vector<std::string> families;
  std::string post_script_name;
  std::uint16_t weight = 400;  // 1…1000
  Style style = Style::Normal;
  std::uint16_t stretch = 5;  // 1 ultra-condensed … 5 normal … 9 ultra-expanded
  bool monospaced = false;
};

struct Query {
  std::uint16_t weight = 400;
  Style style = Style::Normal;
  std::uint16_t stretch = 5;
};

// Whether `target` is the folder `root` or lies below it (both canonical).
bool lies_inside(const std::filesystem::path& target, const std::filesystem::path& root);

class FontDb {
 public:
  // Scans the system font folders: /usr/share/fonts, /usr/local/share/fonts,
  // $XDG_DATA_HOME/fonts (else ~/.local/share/fonts) and ~/.fonts.
  void load_system_fonts();
  // Which symbolic links to font files a folder scan follows: any, or only
  // those that lead to a file inside the folder (a folder named by a user's
  // options or a project).
  enum class Links : std::uint8_t { Any, InsideOnly };
  // Every font file below `folder` (recursively, symbolic links to folders
  // not followed), within the bounds of a scan: 100,000 entries looked at,
  // 16 levels of folders, 2 GiB of font files. Returns the number of faces
  // added.
  std::size_t load_folder(const std::filesystem::path& folder, Links links);
  // One font file; returns the number of faces added (0 when it is no font).
  std::size_t load_file(const std::filesystem::path& file);
  // A font held in memory; returns the number of faces added.
  std::size_t load_font_data(FontBytes bytes);

  const std::vector<FaceInfo>& faces() const { return faces_; }

  // The face that serves `family` for the query, by CSS font matching
  // among the faces of that family; generic families ("serif",
  // "sans-serif", "monospace", "cursive", "fantasy", "system-ui") map to
  // the first installed family of a fixed list each. A name that is no
  // family but a face's PostScript name picks that face. None when nothing
  // matches.
  std::optional<std::size_t> query(std::string_view family, const Query& q) const;

  // The installed family a generic family maps to; none when `family` is not
  // generic or nothing installed serves it.
  std::optional<std::string> generic_family(std::string_view family) const;

 private:
  std::size_t add_faces_from(const std::string& path, const FontBytes& data);
  std::vector<FaceInfo> faces_;
};

// Whether a family name is one of CSS's generic families.
bool is_generic_family(std::string_view family);

// The process-wide database of the system's fonts, scanned on first use
// (safe when first used from several threads at once) and then shared
// read-only.
std::shared_ptr<const FontDb> system_fonts();

// The family names of every face in a font file's bytes, face by face, in
// the order `FaceInfo::families` gives them; empty when the bytes are not a
// font that can be read.
std::vector<std::vector<std::string>> face_family_names(std::string_view bytes);

// The file's bytes (files over 256 MiB are refused); none when unreadable.
std::optional<std::string> read_font_file(const std::string& path);

}  // namespace corvantile::font_db
