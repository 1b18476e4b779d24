// 3MF reading: the package's model parts are read into an object table, and
// every printable build item becomes one object holding its triangles with
// every component and item transform applied.
#include <map>
#include <tuple>

#include "core/io/xml.h"
#include "core/io/zip_io.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_read.h"
#include "core/mesh/text_scan.h"
#include "core/progress.h"
#include "core/util/ascii.h"
#include "core/util/hugepages.h"
#include "core/util/numfmt.h"
#include "core/util/utf8.h"

namespace corvantile::mesh {

namespace {

using core::CoreError;
using Rgb = model::Rgb;

// Bounds of what the package may inflate to: a model part may not be larger
// than 2 GiB nor packed more tightly than 64:1 (mesh text packs about 5:1;
// deflate itself reaches about 1000:1 only on repeated bytes, and reading
// the text costs several times its size, so a small package must not stand
// for hundreds of megabytes of it), and all model parts together may not
// exceed 2 GiB.
constexpr zip_io::ReadLimits kPartLimits{.max_size = std::uint64_t{2} << 30, .max_ratio = 64};
// Budget shared by all model parts; read_model_part takes the inflated size of each part off it.
constexpr std::uint64_t kTotalText = std::uint64_t{2} << 30;

// Deepest component nesting below a build item's object.
constexpr int kMaxDepth = 32;

using geom3d::Matrix34;

// Colour entries of each group of one model part, by group id; an entry that
// could not be read stays in its place, empty.
using ColorGroups = std::map<std::string, std::vector<std::optional<Rgb>>, std::less<>>;

// A reference to another object. path and object_id together form the ObjectKey, with path written
// like an archive entry name, without a leading slash.
struct ThreeMfComponent {
  std::string path;
  std::string object_id;
  Matrix34 transform;
};

// One object as read, in its own coordinates. It may hold triangles and components at once, and
// flattening emits both.
struct ThreeMfObject {
  std::string name;
  std::vector<SoupTri> triangles;
  std::vector<ThreeMfComponent> components;
  std::optional<Rgb> colour;
  bool is_model = true;
};

// A placement from the build list; its object_id is looked up in the main part.
struct ThreeMfBuildItem {
  std::string object_id;
  Matrix34 transform;
};

// Objects of every model part by (part name, object id); a later object with
// the same key replaces the earlier one.
using ObjectKey = std::pair<std::string, std::string>;
using ObjectTable = std::map<ObjectKey, ThreeMfObject>;

// ---- small readers ------------------------------------------------------------------

std::optional<std::string_view> attr(const xml::Element& e, std::string_view name) {
  return e.attribute(name);
}

// A missing attribute and an empty one look the same to the caller; use attr where the difference
// matters.
std::string attr_or_empty(const xml::Element& e, std::string_view name) {
  return std::string(attr(e, name).value_or(""));
}

// Calls f on every element below `root` (any depth), in document order.
template <typename F>
void for_each_below(const xml::Element& root, F&& f) {
  for (const xml::Node& n : root.children) {
    if (!n.is_element()) continue;
    f(*n.element);
    for_each_below(*n.element, f);
  }
}

// Searches depth first, so the match that comes first in the document wins, however deep it lies.
// The root itself is not tested; null when nothing matches.
const xml::Element* first_below(const xml::Element& root, std::string_view local) {
  for (const xml::Node& n : root.children) {
    if (!n.is_element()) continue;
    if (n.element->local() == local) return n.element;
    if (const xml::Element* found = first_below(*n.element, local)) return found;
  }
  return nullptr;
}

// Visits direct children and compares local names, so a namespace prefix on the element makes no
// difference. The walk cannot be left early; a callback that wants to stop has to ignore the
// remaining calls.
template <typename F>
void for_each_child(const xml::Element& e, std::string_view local, F&& f) {
  for (const xml::Node& n : e.children) {
    if (n.is_element() && n.element->local() == local) f(*n.element);
  }
}

// Reads p[0] and p[1] unchecked, so the caller must pass two characters. "1F" gives 1 * 16 + 15 =
// 31.
std::optional<std::uint8_t> hex_pair(std::string_view p) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // A leading '+' is taken as a sign before a single digit: "+A" gives 10.
  if (p[0] == '+') {
    const int d = digit(p[1]);
    if (d < 0) return std::nullopt;
    return static_cast<std::uint8_t>(d);
  }
  const int hi = digit(p[0]);
  const int lo = digit(p[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

// Strips Unicode white space at both ends and keeps it inside. " a b " first becomes "a b "; its
// tokens end at 1 and 3, so "a b" is returned. Text of nothing but white space gives an empty
// view.
std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  text_scan::skip_space(s, start);
  s.remove_prefix(start);
  // Trailing white space: take tokens until the last one ends.
  std::size_t pos = 0;
  std::size_t end = 0;
  for (std::string_view tok = text_scan::next_token(s, pos); !tok.empty();
       tok = text_scan::next_token(s, pos)) {
    end = static_cast<std::size_t>(tok.data() + tok.size() - s.data());
  }
  return s.substr(0, end);
}

// "#RRGGBB" (an alpha pair after it is ignored).
std::optional<Rgb> parse_color(std::string_view text) {
  text = trim(text);
  while (text.starts_with('#')) text.remove_prefix(1);
  // Ensures that the three substr calls below yield two characters each. "FF8000" gives 255, 128,
  // 0, while a short form such as "FFF" gives no colour.
  if (text.size() < 6) return std::nullopt;
  const auto r = hex_pair(text.substr(0, 2));
  const auto g = hex_pair(text.substr(2, 2));
  const auto b = hex_pair(text.substr(4, 2));
  if (!r || !g || !b) return std::nullopt;
  return Rgb{*r, *g, *b};
}

// The position in the result is the index that pindex and p1 refer to, so an entry without a
// readable colour still takes a slot; dropping it would shift the colours after it.
std::vector<std::optional<Rgb>> group_colors(const xml::Element& group) {
  std::vector<std::optional<Rgb>> out;
  for (const xml::Node& n : group.children) {
    if (!n.is_element() || (n.element->local() != "base" && n.element->local() != "color")) continue;
    // displaycolor wins when present, even if its value then turns out to be unreadable.
    auto value = attr(*n.element, "displaycolor");
    if (!value) value = attr(*n.element, "color");
    out.push_back(value ? parse_color(*value) : std::nullopt);
  }
  return out;
}

// A missing index means entry 0. An unknown group, an index that is no number or lies past the
// end, and an entry without a colour all give none, so a bad reference costs the colour and not
// the read.
std::optional<Rgb> lookup_3mf_color(const ColorGroups& groups, std::optional<std::string_view> pid,
                                    std::optional<std::string_view> index) {
  if (!pid) return std::nullopt;
  const auto g = groups.find(*pid);
  if (g == groups.end()) return std::nullopt;
  const auto i = text_scan::parse_unsigned(index.value_or("0"));
  if (!i || *i >= g->second.size()) return std::nullopt;
  return g->second[*i];
}

// The attribute lists m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32 for
// row vectors (the last three are the translation): mij lands in column i of
// row j.
Matrix34 parse_3mf_transform(std::optional<std::string_view> text) {
  // A default Matrix34 leaves points unchanged. It stands in for a missing transform and for any
  // list that does not hold exactly twelve numbers.
  if (!text) return {};
  std::array<double, 12> a{};
  std::size_t n = 0;
  std::size_t pos = 0;
  for (std::string_view tok = text_scan::next_token(*text, pos); !tok.empty();
       tok = text_scan::next_token(*text, pos)) {
    const auto v = text_scan::parse_double(tok);
    // Tokens that are not numbers are passed over without taking a slot.
    if (!v) continue;
    if (n == 12) return {};
    a[n++] = *v;
  }
  if (n != 12) return {};
  // For "1 0 0 0 1 0 0 0 1 10 20 30" the translation a[9], a[10], a[11] ends up as the last value
  // of each row of four: 1 0 0 10, 0 1 0 20, 0 0 1 30.
  return {{a[0], a[3], a[6], a[9], a[1], a[4], a[7], a[10], a[2], a[5], a[8], a[11]}};
}

// ---- the package ----------------------------------------------------------------------

class Package {
 public:
  // Entries that cannot be opened are left out, so a position in names_ may differ from the
  // position in the archive; index_ maps one to the other.
  explicit Package(zip_io::Archive archive) : archive_(std::move(archive)) {
    const auto& entries = archive_.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].readable()) continue;
      names_.push_back(entries[i].name);
      index_.push_back(i);
    }
  }

  // Entry names in central-directory order, those that can be opened.
  const std::vector<std::string>& archive_entry_names() const { return names_; }

  // Returns the inflated text of the first entry with exactly this name. Failures carry the entry
  // name, so callers can pass the error on unchanged.
  core::CoreResult<std::string> read_archive_text(std::string_view name, const zip_io::ReadLimits& limits) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < names_.size() && !at; ++i) {
      if (names_[i] == name) at = index_[i];
    }
    const auto fail = [&](std::string_view why) {
      return std::unexpected(CoreError::mesh_parse("3MF " + std::string(name) + ": " + std::string(why)));
    };
    if (!at) return fail("no such entry");
    auto text = archive_.read(*at, limits);
    if (!text) return fail(text.error().message);
    // Checked once here, so that the XML parser and the token scanning work on valid UTF-8.
    if (!utf8::is_valid(*text)) return fail("stream did not contain valid UTF-8");
    return std::move(*text);
  }

 private:
  zip_io::Archive archive_;
  std::vector<std::string> names_;
  // Archive position of the entry with the same index in names_; both vectors must grow together.
  std::vector<std::size_t> index_;
};

// The main model part named by the package relationships, if any.
core::CoreResult<std::optional<std::string>> relationship_target(Package& package) {
  // Two kinds of failure are kept apart: a relationships entry that cannot be read is an error,
  // while one that does not parse or names no usable part gives none, and choose_parts falls back
  // to entry names.
  const auto& names = package.archive_entry_names();
  if (std::find(names.begin(), names.end(), "_rels/.rels") == names.end()) return std::nullopt;
  auto text = package.read_archive_text("_rels/.rels", {.max_size = 16u << 20, .max_ratio = 250});
  if (!text) return std::unexpected(std::move(text.error()));
  const auto doc = xml::parse(*text, {.keep_whitespace_text = false});
  if (!doc) return std::nullopt;
  const xml::Element* rel = nullptr;
  const auto consider = [&](const xml::Element& e) {
    // The first match in document order wins; later ones are ignored because rel is already set.
    if (rel == nullptr && e.local() == "Relationship" && attr(e, "Type").value_or("").ends_with("/3dmodel")) {
      rel = &e;
    }
  };
  // for_each_below leaves the root out, so it is offered separately.
  consider(doc->root());
  for_each_below(doc->root(), consider);
  if (rel == nullptr) return std::nullopt;
  auto target = attr(*rel, "Target");
  if (!target) return std::nullopt;
  while (target->starts_with('/')) target->remove_prefix(1);
  // The target must match an entry name exactly, case included. "/3D/3dmodel.model" has lost its
  // slash by now and is compared as "3D/3dmodel.model".
  if (std::find(names.begin(), names.end(), *target) == names.end()) return std::nullopt;
  return std::string(*target);
}

bool is_main_name(std::string_view name) {
  return ascii::iequals(name, "3d/3dmodel.model");
}

struct ModelParts {
  std::vector<std::string> parts;  // every entry ending in ".model", in archive order
  std::string main;
};

// Picks the main part in three steps: the relationship target, then the usual name in any letter
// case, then the first entry ending in ".model".
core::CoreResult<ModelParts> choose_parts(Package& package) {
  ModelParts out;
  const auto& names = package.archive_entry_names();
  for (const std::string& n : names) {
    if (n.ends_with(".model")) out.parts.push_back(n);
  }
  auto target = relationship_target(package);
  if (!target) return std::unexpected(std::move(target.error()));
  if (*target) {
    out.main = std::move(**target);
    return out;
  }
  const auto main = std::find_if(names.begin(), names.end(), is_main_name);
  if (main != names.end()) {
    out.main = *main;
  } else if (!out.parts.empty()) {
    out.main = out.parts.front();
  } else {
    return std::unexpected(CoreError::mesh_parse("3MF has no .model part"));
  }
  return out;
}

// ---- model parts -----------------------------------------------------------------------

struct Reading {
  // The state that read_model_part adds to, part after part. The unit, main_ids and items come
  // from the main part alone; objects and uses come from all parts read.
  ObjectTable objects;
  std::vector<std::string> main_ids;
  std::vector<ThreeMfBuildItem> items;
  std::string unit;
  // How often each key is named by a component or a build item.
  std::map<ObjectKey, std::uint64_t> uses;
};

// Fills `object` from one object element and counts the components it names in `uses`. Triangles
// or vertices with bad values do not fail the read; cancelling does.
core::CoreResult<void> read_object(const xml::Element& e, const std::string& part, const ColorGroups& groups,
                                   ThreeMfObject& object, std::map<ObjectKey, std::uint64_t>& uses) {
  const auto type = attr(e, "type");
  object.is_model = !type || type->empty() || *type == "model";
  object.name = attr_or_empty(e, "name");
  const auto object_pid = attr(e, "pid");
  object.colour = lookup_3mf_color(groups, object_pid, attr(e, "pindex"));

  if (const xml::Element* mesh = e.child("mesh")) {
    std::vector<Vec3> vertices;
    if (const xml::Element* list = mesh->child("vertices")) {
      // The child count is an upper bound, as children that are not vertices are counted too.
      vertices.reserve(list->children.size());
      for_each_child(*list, "vertex", [&](const xml::Element& v) {
        // A missing or unreadable coordinate becomes 0 rather than dropping the vertex, because
        // triangles refer to vertices by position and would otherwise pick the wrong ones.
        const auto coord = [&](std::string_view name) {
          const auto text = attr(v, name);
          return text ? text_scan::parse_double(*text).value_or(0.0) : 0.0;
        };
        vertices.push_back({coord("x"), coord("y"), coord("z")});
      });
    }
    if (const xml::Element* list = mesh->child("triangles")) {
      hugepages::reserve(object.triangles, list->children.size());
      std::uint64_t step = 0;
      bool stop = false;
      for_each_child(*list, "triangle", [&](const xml::Element& t) {
        // Once cancelled, `stop` stays set and the remaining calls return at once; the error is
        // raised after the loop.
        if (stop || (stop = progress::progress_tick(step++))) return;
        // An object has one colour. Without one of its own it takes the first that a triangle
        // yields, using the object's group when the triangle names none.
        if (!object.colour) {
          const auto pid = attr(t, "pid");
          object.colour = lookup_3mf_color(groups, pid ? pid : object_pid, attr(t, "p1"));
        }
        std::uint64_t v[3];
        const char* names[3] = {"v1", "v2", "v3"};
        for (std::size_t k = 0; k < 3; ++k) {
          const auto text = attr(t, names[k]);
          const auto i = text ? text_scan::parse_unsigned(*text) : std::nullopt;
          // Leaves the callback and so drops this one triangle: with 8 vertices, index 8 is
          // already out of range.
          if (!i || *i >= vertices.size()) return;
          v[k] = *i;
        }
        object.triangles.push_back({vertices[v[0]], vertices[v[1]], vertices[v[2]]});
      });
      if (stop) return std::unexpected(CoreError::cancelled());
    }
  }
  if (const xml::Element* components = e.child("components")) {
    for_each_child(*components, "component", [&](const xml::Element& c) {
      ThreeMfComponent comp;
      comp.object_id = attr_or_empty(c, "objectid");
      comp.path = part;
      // The attribute is matched by local name, whatever its prefix. Without it the component
      // refers to an object of the same part.
      for (const xml::Attribute& a : c.attributes) {
        if (a.local() == "path") {
          std::string_view p = a.value;
          while (p.starts_with('/')) p.remove_prefix(1);
          comp.path = std::string(p);
          break;
        }
      }
      comp.transform = parse_3mf_transform(attr(c, "transform"));
      // Has to come before the move below, which empties comp. read_3mf relies on this count to
      // decide whether triangles may be moved out of the table.
      ++uses[{comp.path, comp.object_id}];
      object.components.push_back(std::move(comp));
    });
  }
  return {};
}

// Reads one part into `out`: inflate, charge the budget, parse, collect the colour groups, then
// the objects and, for the main part, the build items.
core::CoreResult<void> read_model_part(Package& package, const std::string& part, bool is_main,
                                       std::uint64_t& text_left, Reading& out) {
  auto text = package.read_archive_text(part, kPartLimits);
  if (!text) return std::unexpected(std::move(text.error()));
  // Compared before subtracting, since text_left is unsigned and would wrap around.
  if (text->size() > text_left) {
    return std::unexpected(CoreError::mesh_parse("3MF " + part + ": the model parts inflate to more than " +
                                                 numfmt::integer(kTotalText) + " bytes"));
  }
  text_left -= text->size();
  auto doc =
      xml::parse(*text, {.keep_whitespace_text = false, .stop = [] { return progress::cancel_requested(); }});
  // Tested before the parse result, so that a parse stopped by the user is reported as cancelled
  // and not as broken XML.
  if (progress::cancel_requested()) return std::unexpected(CoreError::cancelled());
  if (!doc) return std::unexpected(CoreError::mesh_parse("3MF " + part + ": " + doc.error()));
  // Frees the text, which may be very large, before the objects are built. This requires that the
  // parsed tree does not point into the text.
  std::string().swap(*text);
  const xml::Element& root = doc->root();
  if (is_main) out.unit = attr_or_empty(root, "unit");

  // A pass of its own before the objects, so that an object finds its group even if the group
  // comes later in the document. Group ids are looked up within this part.
  ColorGroups groups;
  for_each_below(root, [&](const xml::Element& e) {
    if (e.local() == "basematerials" || e.local() == "colorgroup") {
      groups.insert_or_assign(attr_or_empty(e, "id"), group_colors(e));
    }
  });
  core::CoreResult<void> result;
  for_each_below(root, [&](const xml::Element& e) {
    // After a failure the remaining elements are passed over, which keeps the first error.
    if (!result || e.local() != "object") return;
    ThreeMfObject object;
    result = read_object(e, part, groups, object, out.uses);
    std::string id = attr_or_empty(e, "id");
    // Copied here because the id is moved into the key on the next line.
    if (is_main) out.main_ids.push_back(id);
    out.objects.insert_or_assign(ObjectKey{part, std::move(id)}, std::move(object));
  });
  if (!result) return result;
  if (is_main) {
    if (const xml::Element* build = first_below(root, "build")) {
      for_each_child(*build, "item", [&](const xml::Element& item) {
        out.items.push_back({attr_or_empty(item, "objectid"), parse_3mf_transform(attr(item, "transform"))});
        ++out.uses[{part, out.items.back().object_id}];
      });
    }
  }
  return {};
}

// ---- building the output -------------------------------------------------------------

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left before adding, so the sum cannot wrap: with a two below the
  // maximum, b = 3 exceeds the room of 2 and gives the maximum.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Walks the component graph of an object table, which must outlive it. The graph may contain
// cycles; the depth limit ends them. Because that limit also cuts off results, remembered values
// are kept per object and depth.
class Flattener {
 public:
  explicit Flattener(const ObjectTable& table) : table_(table) {}

  const ThreeMfObject* find(const ObjectKey& key) const {
    const auto it = table_.find(key);
    return it == table_.end() ? nullptr : &it->second;
  }

  // How many triangles flattening would produce, without producing them
  // (saturating).
  std::uint64_t count(const ObjectKey& key, int depth) { return tally(key, depth).triangles; }

  // How many objects flattening would visit (saturating): components that
  // bring no triangles still cost a step each.
  std::uint64_t visits(const ObjectKey& key, int depth) { return tally(key, depth).visits; }

  // Appends the object's triangles with m applied, then those of its components. The output can
  // grow exponentially with depth, so callers check count and visits first: an object naming
  // itself twice is visited 2^33 - 1 times over levels 0 to 32.
  void flatten_3mf_object(const ObjectKey& key, const Matrix34& m, int depth, std::vector<SoupTri>& out) {
    if (depth > kMaxDepth) return;
    const ThreeMfObject* object = find(key);
    if (object == nullptr) return;
    for (const SoupTri& t : object->triangles) out.push_back({m.apply(t[0]), m.apply(t[1]), m.apply(t[2])});
    for (const ThreeMfComponent& c : object->components) {
      flatten_3mf_object({c.path, c.object_id}, geom3d::compose(c.transform, m), depth + 1, out);
    }
  }

  // The first colour found depth first, in component order. Callers start with a component at
  // depth 0, which flattening reaches at depth 1; testing depth + 1 therefore stops both walks at
  // the same level.
  std::optional<Rgb> component_color(const ObjectKey& key, int depth) {
    if (depth + 1 > kMaxDepth) return std::nullopt;
    const ThreeMfObject* object = find(key);
    if (object == nullptr) return std::nullopt;
    if (object->colour) return object->colour;
    // Remembered per object and depth: components that name each other
    // would otherwise be walked once per path.
    const auto memo = colors_.find({object, depth});
    if (memo != colors_.end()) return memo->second;
    std::optional<Rgb> found;
    for (const ThreeMfComponent& c : object->components) {
      if ((found = component_color({c.path, c.object_id}, depth + 1))) break;
    }
    // A search that found nothing is remembered too, so it is not repeated.
    colors_[{object, depth}] = found;
    return found;
  }

 private:
  struct Tally {
    std::uint64_t triangles = 0;
    std::uint64_t visits = 0;
  };

  // Adds up triangles and visits in one walk. A cycle comes back to an object at a greater depth,
  // so an entry still being computed is never asked for, and the work stays within one step per
  // object and depth.
  Tally tally(const ObjectKey& key, int depth) {
    if (depth > kMaxDepth) return {};
    const auto it = table_.find(key);
    if (it == table_.end()) return {};
    const auto memo = counts_.find({&it->second, depth});
    if (memo != counts_.end()) return memo->second;
    Tally n{it->second.triangles.size(), 1};
    for (const ThreeMfComponent& c : it->second.components) {
      const Tally more = tally({c.path, c.object_id}, depth + 1);
      n.triangles = saturating_add(n.triangles, more.triangles);
      n.visits = saturating_add(n.visits, more.visits);
    }
    counts_[{&it->second, depth}] = n;
    return n;
  }

  const ObjectTable& table_;
  // Keyed by the address of the object in table_, which std::map keeps stable.
  std::map<std::pair<const ThreeMfObject*, int>, Tally> counts_;
  std::map<std::pair<const ThreeMfObject*, int>, std::optional<Rgb>> colors_;
};

// The maximum value means that the sum saturated, so the true number is unknown and "too many" is
// printed instead.
CoreError too_many_triangles(std::uint64_t n, std::uint64_t limit) {
  return CoreError::unsupported(
      "3MF components expand to " +
      (n == std::numeric_limits<std::uint64_t>::max() ? std::string("too many") : numfmt::integer(n)) +
      " triangles; at most " + numfmt::integer(limit) + " are read");
}

CoreError too_many_components(std::uint64_t n, std::uint64_t limit) {
  return CoreError::unsupported(
      "3MF components expand to " +
      (n == std::numeric_limits<std::uint64_t>::max() ? std::string("too many") : numfmt::integer(n)) +
      " object uses; at most " + numfmt::integer(limit) + " are read");
}

}  // namespace

// Reads all model parts into one table before resolving anything, since components may name
// objects of other parts. A part that fails to read fails the whole package.
core::CoreResult<ThreeMfModel> read_3mf(std::string_view bytes) {
  auto archive = zip_io::Archive::open(bytes);
  if (!archive) return std::unexpected(CoreError::mesh_parse("3MF zip: " + archive.error()));
  Package package(std::move(*archive));
  if (package.archive_entry_names().empty())
    return std::unexpected(CoreError::mesh_parse("3MF has no .model part"));
  auto chosen = choose_parts(package);
  if (!chosen) return std::unexpected(std::move(chosen.error()));

  Reading reading;
  std::uint64_t text_left = kTotalText;
  for (std::size_t i = 0; i < chosen->parts.size(); ++i) {
    const std::string& part = chosen->parts[i];
    if (progress::progress_stage("read",
                                 static_cast<double>(i) / static_cast<double>(chosen->parts.size()))) {
      return std::unexpected(CoreError::cancelled());
    }
    if (auto ok = read_model_part(package, part, part == chosen->main, text_left, reading); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }

  ThreeMfModel model;
  model.unit = std::move(reading.unit);
  Flattener flat(reading.objects);
  const std::string& main = chosen->main;

  // Build pass: every printable item, counted before anything is made, and
  // the objects the walk would visit.
  const std::uint64_t max_triangles = expanded_triangle_budget(bytes.size());
  const std::uint64_t max_uses = expanded_use_budget(bytes.size());
  std::uint64_t planned = 0;
  std::uint64_t visits = 0;
  // An object counts once per placement: 12 triangles placed by 3 items plan 36. An item naming an
  // unknown object adds nothing and is not counted as skipped.
  for (const ThreeMfBuildItem& item : reading.items) {
    const ObjectKey key{main, item.object_id};
    const ThreeMfObject* object = flat.find(key);
    if (object != nullptr && !object->is_model) continue;
    const std::uint64_t n = flat.count(key, 0);
    planned = saturating_add(planned, n);
    visits = saturating_add(visits, flat.visits(key, 0));
  }
  if (planned > max_triangles) return std::unexpected(too_many_triangles(planned, max_triangles));
  if (visits > max_uses) return std::unexpected(too_many_components(visits, max_uses));
  for (const ThreeMfBuildItem& item : reading.items) {
    const ObjectKey key{main, item.object_id};
    const ThreeMfObject* object = flat.find(key);
    if (object != nullptr && !object->is_model) {
      ++model.skipped;
      continue;
    }
    RawMeshObject out;
    // Looked up again because find hands out const pointers, which cannot be moved from.
    const auto own = reading.objects.find(key);
    // All conditions matter: components would be lost, a transform would not be applied, and a
    // second user would find the triangles gone. Name and colour stay in the table and are still
    // read below.
    if (own != reading.objects.end() && own->second.components.empty() && item.transform.is_identity() &&
        reading.uses[key] == 1) {
      // The only use of a plain mesh: its triangles are taken, not copied.
      out.triangles = std::move(own->second.triangles);
    } else {
      // The count is already remembered from the planning loop, so the exact size costs no second
      // walk.
      hugepages::reserve(out.triangles, flat.count(key, 0));
      flat.flatten_3mf_object(key, item.transform, 0, out.triangles);
    }
    if (out.triangles.empty()) continue;
    out.id = item.object_id;
    if (object != nullptr) {
      out.name = object->name;
      out.colour = object->colour;
      // Without a colour of its own, the object takes the first one its components yield, in
      // order.
      for (std::size_t c = 0; !out.colour && c < object->components.size(); ++c) {
        out.colour = flat.component_color({object->components[c].path, object->components[c].object_id}, 0);
      }
    }
    model.objects.push_back(std::move(out));
  }

  // Fallback pass: without a build that yields anything, the main part's own
  // meshes, untransformed. Objects counted as skipped above are counted once.
  if (model.objects.empty()) {
    model.skipped = 0;
    planned = 0;
    visits = 0;
    for (const std::string& id : reading.main_ids) {
      const ThreeMfObject* object = flat.find({main, id});
      // An object made of components alone does not qualify here; one with its own mesh is counted
      // and flattened together with its components.
      if (object != nullptr && object->is_model && !object->triangles.empty()) {
        const std::uint64_t n = flat.count({main, id}, 0);
        planned = saturating_add(planned, n);
        visits = saturating_add(visits, flat.visits({main, id}, 0));
      }
    }
    if (planned > max_triangles) return std::unexpected(too_many_triangles(planned, max_triangles));
    if (visits > max_uses) return std::unexpected(too_many_components(visits, max_uses));
    for (const std::string& id : reading.main_ids) {
      const ThreeMfObject* object = flat.find({main, id});
      if (object == nullptr || object->triangles.empty()) continue;
      if (!object->is_model) {
        ++model.skipped;
        continue;
      }
      RawMeshObject out;
      hugepages::reserve(out.triangles, flat.count({main, id}, 0));
      flat.flatten_3mf_object({main, id}, Matrix34{}, 0, out.triangles);
      out.id = id;
      out.name = object->name;
      out.colour = object->colour;
      model.objects.push_back(std::move(out));
    }
  }
  // A package without any triangles gives a model with no objects, not an error.
  return model;
}

// Turns the model into a RawMesh: works out the scale to millimetres and adds notes on what was
// read. Coordinates are left in file units; the scale goes into unit_scale.
core::CoreResult<RawMesh> read_3mf(std::string_view bytes, const options::MeshOptions& options) {
  auto model = read_3mf(bytes);
  if (!model) return std::unexpected(std::move(model.error()));
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"micron", 0.001}, {"millimeter", 1.0}, {"centimeter", 10.0},
      {"meter", 1000.0}, {"inch", 25.4},      {"foot", 304.8},
  };
  double file_scale = 1.0;
  for (const auto& [name, scale] : kUnits) {
    // Names are compared exactly; a missing or unknown unit keeps 1.0, meaning millimetres. "inch"
    // gives 25.4.
    if (model->unit == name) file_scale = scale;
  }
  RawMesh raw;
  // A unit chosen in the options overrides the one in the file.
  raw.unit_scale =
      options.units == options::LengthUnit::Auto ? file_scale : millimetres_per_unit(options.units);
  std::uint64_t triangles = 0;
  // Summed before the objects are moved into raw below, which empties model->objects.
  for (const RawMeshObject& o : model->objects) triangles += o.triangles.size();
  raw.notes.push_back({"3MF with " + numfmt::integer(triangles) + " triangle(s) in " +
                           numfmt::integer(model->objects.size()) + " object(s), unit " +
                           (model->unit.empty() ? std::string("millimeter (default)") : model->unit),
                       false});
  if (model->skipped > 0) {
    raw.notes.push_back({"skipped " + numfmt::integer(model->skipped) +
                             " support/modifier object(s); only model objects are converted",
                         false});
  }
  raw.objects = std::move(model->objects);
  return raw;
}

}  // namespace corvantile::mesh
