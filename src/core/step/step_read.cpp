/*
 * Turns the bytes of a STEP file into one triangle soup in file units. Plain text scans find the
 * length unit and the product name, while the modelling library parses the shells. The unit comes
 * first, because the millimetre tolerances must be divided by it before the parse. Each shell then
 * gets the better of two meshes, judged by its flawed edges after welding, and is copied to its
 * places. An installed reader, when there is one, takes over the whole read.
 */
#include "core/step/step_read.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <map>
#include <utility>

#include "core/mesh/weld.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::step_read {

namespace {

using core::CoreError;
using occt_step::Placement;

constexpr std::string_view kNotText = "STEP: the file isn't text";
constexpr std::string_view kCantParse = "STEP: can't parse the file";
constexpr std::string_view kNoShell =
    "STEP: no shell could be read (the file may use geometry Corvantile can't read)";

// Bytes outside a to z pass unchanged, so multi-byte UTF-8 characters survive and the length stays
// the same.
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Calls f(statement) for each statement of the text in file order: the
// pieces between semicolons (the piece after the last one included). f
// returns true to stop.
template <typename F>
void for_each_statement(std::string_view text, F&& f) {
  std::size_t start = 0;
  for (std::size_t end = text.find(';'); end != std::string_view::npos; end = text.find(';', start)) {
    if (f(text.substr(start, end - start))) return;
    start = end + 1;
  }
  // The rest after the last semicolon, which may be empty: "A;B" gives "A" and "B", "A;" gives "A"
  // and "".
  f(text.substr(start));
}

// The statement in upper case (ASCII letters only), in a reused buffer.
std::string_view upper_copy(std::string_view statement, std::string& buffer) {
  // The view returned points into this buffer and holds only until the next call with the same
  // one.
  buffer.resize(statement.size());
  std::transform(statement.begin(), statement.end(), buffer.begin(), upper);
  return buffer;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

// The factor of one upper-case length unit statement, by the names it holds.
std::optional<double> unit_of(std::string_view s) {
  // Keeps out the angle and solid angle units that a context lists beside the length.
  if (!contains(s, "LENGTH_UNIT")) return std::nullopt;
  if (contains(s, "'INCH'")) return 25.4;
  if (contains(s, "'FOOT'")) return 304.8;
  if (!contains(s, ".METRE.")) return std::nullopt;
  static constexpr std::pair<std::string_view, double> kPrefixes[] = {
      {".MICRO.", 0.001}, {".MILLI.", 1.0}, {".CENTI.", 10.0}, {".DECI.", 100.0}, {".KILO.", 1000000.0}};
  for (const auto& [prefix, factor] : kPrefixes) {
    if (contains(s, prefix)) return factor;
  }
  // A metre without one of these prefixes, as in SI_UNIT($,.METRE.), is 1000 mm.
  return 1000.0;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The n of a statement "#n = …", or none.
std::optional<std::uint64_t> statement_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i >= s.size() || s[i] != '#') return std::nullopt;
  ++i;
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i, ++digits) {
    // Stops before the next step could overflow: at this bound, n * 10 + 9 still fits in 64 bits.
    if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  while (i < s.size() && is_blank(s[i])) ++i;
  // The equals sign tells a definition from a mere reference; "#12" alone gives none.
  if (i >= s.size() || s[i] != '=') return std::nullopt;
  return n;
}

// The references of the unit list of a GLOBAL_UNIT_ASSIGNED_CONTEXT in an
// upper-case statement, in order.
std::vector<std::uint64_t> context_units(std::string_view s) {
  std::vector<std::uint64_t> refs;
  std::size_t at = s.find("GLOBAL_UNIT_ASSIGNED_CONTEXT");
  if (at == std::string_view::npos) return refs;
  // Starting at the keyword skips references that stand earlier in the same statement, such as the
  // uncertainty in
  // "GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#16))GLOBAL_UNIT_ASSIGNED_CONTEXT((#17,#18,#19))". The
  // depth goes to 2 and back to 0 at the last bracket, which ends the scan with 17, 18 and 19.
  at = s.find('(', at);
  if (at == std::string_view::npos) return refs;
  int depth = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) break;
    } else if (c == '#') {
      std::uint64_t n = 0;
      std::size_t j = i + 1;
      for (; j < s.size() && is_digit(s[j]) && n < std::numeric_limits<std::uint64_t>::max() / 10 - 9; ++j) {
        n = n * 10 + static_cast<std::uint64_t>(s[j] - '0');
      }
      if (j > i + 1) refs.push_back(n);
    }
  }
  return refs;
}

// The unit the first geometric context assigns that names a length unit
// this reader knows.
std::optional<double> context_length_unit(std::string_view text) {
  // Takes two passes, because a unit may be defined before or after the context that refers to it:
  // the first collects the contexts' references, the second looks up the statements with those
  // numbers.
  std::string buffer;
  std::vector<std::vector<std::uint64_t>> contexts;
  for_each_statement(text, [&](std::string_view statement) {
    const std::string_view s = upper_copy(statement, buffer);
    if (contains(s, "GLOBAL_UNIT_ASSIGNED_CONTEXT")) {
      auto refs = context_units(s);
      if (!refs.empty()) contexts.push_back(std::move(refs));
    }
    return false;
  });
  if (contexts.empty()) return std::nullopt;
  // An assembly has a context per part: look the numbers up, not along.
  std::vector<std::uint64_t> wanted;
  for (const auto& refs : contexts) wanted.insert(wanted.end(), refs.begin(), refs.end());
  // Sorted and without duplicates for the binary search below; contexts itself keeps the file
  // order, which decides the answer.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::map<std::uint64_t, double> units;
  for_each_statement(text, [&](std::string_view statement) {
    // The number is checked on the raw statement, so only the few wanted ones are copied to upper
    // case.
    const auto number = statement_number(statement);
    if (!number || !std::binary_search(wanted.begin(), wanted.end(), *number)) return false;
    // emplace keeps the first factor if a number is defined twice.
    if (const auto factor = unit_of(upper_copy(statement, buffer))) units.emplace(*number, *factor);
    return false;
  });
  // Goes by context order and then by list order, not by entity number. With the references 17, 18
  // and 19, where only 17 is a length in millimetres, the answer is 1.0.
  for (const auto& refs : contexts) {
    for (const std::uint64_t ref : refs) {
      const auto it = units.find(ref);
      if (it != units.end()) return it->second;
    }
  }
  return std::nullopt;
}

// The first length unit statement that names a known unit.
std::optional<double> first_length_unit(std::string_view text) {
  std::string buffer;
  std::optional<double> found;
  for_each_statement(text, [&](std::string_view statement) {
    found = unit_of(upper_copy(statement, buffer));
    // Stopping at the first match also keeps a later statement from overwriting found.
    return found.has_value();
  });
  return found;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string shell_label(std::uint64_t number) {
  return "#" + numfmt::integer(static_cast<unsigned long long>(number));
}

// Open plus non-manifold edges of the triangles welded at `weld`.
std::uint64_t bad_edges(std::span<const SoupTri> triangles, double weld) {
  // Soup triangles share no corners, so without the weld every edge would count as open. Welding
  // gives coinciding corners one index, and neighbours then share their edges.
  const mesh::TriMesh welded = mesh::weld_vertices(triangles, weld);
  const mesh::EdgeCounts counts = mesh::count_edge_uses(welded.triangles);
  return counts.open + counts.nonmanifold;
}

void append_placed(std::vector<SoupTri>& out, std::span<const SoupTri> triangles, const Placement& place) {
  out.reserve(out.size() + triangles.size());
  if (place.m.is_identity() && !place.reversed) {
    out.insert(out.end(), triangles.begin(), triangles.end());
    return;
  }
  for (const SoupTri& t : triangles) {
    SoupTri p{place.m.apply(t[0]), place.m.apply(t[1]), place.m.apply(t[2])};
    // Swapping two corners turns the winding, and so the normal, around: (a, b, c) becomes (a, c,
    // b).
    if (place.reversed) std::swap(p[1], p[2]);
    out.push_back(p);
  }
}

// The readers of one parsed file.
class FileReaders final : public ShellReaders {
 public:
  explicit FileReaders(occt_step::StepFile& file) : file_(file) {}
  std::optional<PolygonMesh> first(std::uint64_t shell) override { return file_.mesh_first(shell); }
  std::optional<PolygonMesh> second(std::uint64_t shell) override { return file_.mesh_second(shell); }

 private:
  // Borrowed, so the parsed file must outlive this object.
  occt_step::StepFile& file_;
};

double floored(double value, double floor) {
  return value >= floor ? value : floor;  // NaN takes the floor too
}

}  // namespace

std::optional<double> detect_length_unit(std::string_view text) {
  // The context goes first because an inch unit is defined through a metric one, whose own
  // LENGTH_UNIT statement may come earlier in the file and would give the wrong scale.
  if (const auto unit = context_length_unit(text)) return unit;
  return first_length_unit(text);
}

std::string product_name(std::string_view text) {
  const std::size_t at = text.find("PRODUCT(");
  if (at == std::string_view::npos) return {};
  // Just past "PRODUCT(", whose bracket keeps PRODUCT_DEFINITION and its like from matching. The
  // first quoted string is the id, the second the name.
  std::size_t pos = at + 8;
  std::string_view quoted[2];
  for (auto& q : quoted) {
    const std::size_t open = text.find('\'', pos);
    if (open == std::string_view::npos) return {};
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string_view::npos) return {};
    q = trim(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  // A blank name was trimmed to nothing, so PRODUCT('P-7',' ',…) gives "P-7".
  return std::string(!quoted[1].empty() ? quoted[1] : quoted[0]);
}

std::vector<SoupTri> polygon_triangles(const PolygonMesh& mesh) {
  std::size_t count = mesh.triangles.size() + 2 * mesh.quads.size();
  // A polygon of k corners makes k - 2 triangles; the test keeps the unsigned subtraction from
  // wrapping below two corners.
  for (const auto& polygon : mesh.polygons) count += polygon.size() >= 3 ? polygon.size() - 2 : 0;
  std::vector<SoupTri> out;
  out.reserve(count);
  const std::size_t n = mesh.positions.size();
  const auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Checked per triangle: a quad whose second corner is out of range loses (a, b, c) but keeps
    // (a, c, d).
    if (a < n && b < n && c < n) out.push_back({mesh.positions[a], mesh.positions[b], mesh.positions[c]});
  };
  for (const auto& t : mesh.triangles) emit(t[0], t[1], t[2]);
  for (const auto& q : mesh.quads) {
    emit(q[0], q[1], q[2]);
    emit(q[0], q[2], q[3]);
  }
  for (const auto& polygon : mesh.polygons) {
    // Five corners give (0,1,2), (0,2,3) and (0,3,4); fewer than three give nothing.
    for (std::size_t i = 2; i < polygon.size(); ++i) emit(polygon[0], polygon[i - 1], polygon[i]);
  }
  return out;
}

ShellSoup collect_shells(std::span<const ShellEntry> shells, ShellReaders& readers, double weld_distance,
                         bool assembly) {
  ShellSoup soup;
  std::uint64_t unplaced = 0;
  for (const ShellEntry& entry : shells) {
    std::vector<SoupTri> chosen;
    bool from_second = false;
    // Stays at the maximum while the first reader has given no triangles.
    std::uint64_t bad1 = std::numeric_limits<std::uint64_t>::max();
    if (auto mesh1 = readers.first(entry.number)) {
      chosen = polygon_triangles(*mesh1);
      if (!chosen.empty()) bad1 = bad_edges(chosen, weld_distance);
    }
    // A first mesh without flaws stands; a flawed, empty or missing one is
    // put beside the second reader's.
    if (chosen.empty() || bad1 > 0) {
      if (auto mesh2 = readers.second(entry.number)) {
        std::vector<SoupTri> triangles2 = polygon_triangles(*mesh2);
        // The second mesh must be strictly better. With 6 bad edges in the first, a second with 6
        // loses and one with 2 wins; if both are flawed, the lesser is still used.
        if (!triangles2.empty() && (chosen.empty() || bad_edges(triangles2, weld_distance) < bad1)) {
          chosen = std::move(triangles2);
          from_second = true;
        }
      }
    }
    if (chosen.empty()) {
      soup.notes.push_back(
          {"shell " + shell_label(entry.number) + " could not be meshed and was left out", true});
      continue;
    }
    const std::uint64_t uses = entry.places.empty() ? 1 : entry.places.size();
    if (entry.places.empty()) {
      append_placed(soup.triangles, chosen, Placement{});
      // Ends are running totals: a shell of 12 triangles at two places, first in the list, adds 12
      // and 24. Ends and voids grow together, one entry per placed copy.
      soup.shell_ends.push_back(soup.triangles.size());
      soup.shell_voids.push_back(entry.is_void ? 1 : 0);
      ++unplaced;
    } else {
      for (const Placement& place : entry.places) {
        append_placed(soup.triangles, chosen, place);
        soup.shell_ends.push_back(soup.triangles.size());
        soup.shell_voids.push_back(entry.is_void ? 1 : 0);
      }
    }
    soup.shells += uses;
    if (from_second) soup.second_reader_shells += uses;
  }
  // Outside an assembly, a shell without a place is the normal case and needs no warning.
  if (assembly && unplaced > 0) {
    soup.notes.push_back(
        {"assembly flattened: " + numfmt::integer(static_cast<unsigned long long>(unplaced)) +
             " shell(s) kept in their own coordinates",
         true});
  }
  return soup;
}

core::CoreResult<StepMesh> read_step_mesh(std::string_view bytes, double step_tolerance,
                                          double merge_distance) {
  if (!utf8::is_valid(bytes)) return std::unexpected(CoreError::mesh_parse(std::string(kNotText)));
  // The exchange structure must open the file: nothing, not even a blank or
  // a byte-order mark, may stand before it.
  if (!bytes.starts_with("ISO-10303-21"))
    return std::unexpected(CoreError::mesh_parse(std::string(kCantParse)));
  // Exchange files are printable text; the parser leaves an empty entity
  // behind a NUL byte, which the transfer then follows.
  if (bytes.find('\0') != std::string_view::npos)
    return std::unexpected(CoreError::mesh_parse(std::string(kCantParse) + ": it holds a NUL byte"));
  StepMesh out;
  out.unit_scale = detect_length_unit(bytes);
  // Without a known unit the numbers are taken as millimetres, while unit_scale stays empty so
  // that the caller can tell.
  const double scale = out.unit_scale.value_or(1.0);
  occt_step::ReadSettings settings;
  settings.unit_mm = scale;
  // The floor applies in millimetres, before the division into file units: 0.1 mm in an inch file
  // becomes 0.1 / 25.4, about 0.0039. A zero or NaN tolerance becomes 1e-6 mm.
  settings.tolerance = floored(step_tolerance, 1e-6) / scale;
  settings.sew_tolerance = settings.tolerance;
  const double weld = floored(merge_distance, 1e-9) / scale;
  auto file = occt_step::StepFile::parse(bytes, settings);
  if (!file) return std::unexpected(CoreError::mesh_parse(std::string(kCantParse)));
  FileReaders readers(*file);
  ShellSoup soup = collect_shells(file->shells(), readers, weld, file->has_assembly());
  // One shell that can't be meshed only leaves a note; the read fails here when no shell gave a
  // triangle, and the notes are then dropped.
  if (soup.triangles.empty()) return std::unexpected(CoreError::unsupported(std::string(kNoShell)));
  out.triangles = std::move(soup.triangles);
  out.shell_ends = std::move(soup.shell_ends);
  out.shell_voids = std::move(soup.shell_voids);
  out.name = product_name(bytes);
  out.shells = soup.shells;
  out.second_reader_shells = soup.second_reader_shells;
  out.notes = std::move(soup.notes);
  return out;
}

}  // namespace corvantile::step_read

namespace corvantile::step_read {

namespace {

std::atomic<StepReader> installed_step_reader{nullptr};

}  // namespace

void set_step_reader(StepReader reader) {
  installed_step_reader.store(reader);
}

core::CoreResult<StepMesh> read_step_file(std::string_view bytes, double step_tolerance,
                                          double merge_distance) {
  // Loaded once, so the pointer tested is the one called even if another thread changes it in
  // between.
  if (const StepReader reader = installed_step_reader.load())
    return reader(bytes, step_tolerance, merge_distance);
  return read_step_mesh(bytes, step_tolerance, merge_distance);
}

}  // namespace corvantile::step_read
