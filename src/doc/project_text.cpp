#include "doc/project_text.h"

#include <array>
#include <type_traits>

#include "core/options/fields.h"
#include "core/util/hugepages.h"
#include "core/util/json.h"
#include "core/util/json_scan.h"
#include "doc/command_nodes.h"
#include "doc/record_fields.h"

namespace corvantile::doc {

namespace {

using fields::Desc;
using fields::Described;
using fields::Tag;

// A member of an object: its key, and where its value starts and ends.
struct Member {
  std::string_view key;
  std::size_t at = 0;
  std::size_t end = 0;
  std::size_t elements = 0;  // of an array, as far as the text was checked with its members
};

// The members of an object, or the part of them a record leaves to its
// flattened part. No record has more than this many keys; an object with
// more is no record's.
struct Members {
  static constexpr std::size_t kMax = 32;
  std::array<Member, kMax> items;
  std::size_t size = 0;

  bool push(const Member& m) {
    if (size == kMax) return false;
    items[size++] = m;
    return true;
  }
  const Member* begin() const { return items.data(); }
  const Member* end() const { return items.data() + size; }
};

using options::fields::IsOptional;
using options::fields::IsVector;
template <typename T>
struct IsArray : std::false_type {};
template <typename E, std::size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};

// A tagged record read from an object holding its tag.
template <typename T>
concept TaggedObject = std::is_same_v<T, Shape> || std::is_same_v<T, ProfileSeg>;

// Reads records from the cursor. Every reader returns false at whatever it
// does not take; the text is then left to the value readers.
class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : cur_(text, max_depth) {}

  json_scan::Cursor& cursor() { return cur_; }

  // The members of the object at the cursor, each value checked whole
  // (unless the whole text is checked already); no key twice.
  bool members(Members& out) {
    if (depth_ >= cur_.max_depth() || !cur_.eat('{')) return false;
    if (cur_.eat('}')) return true;
    do {
      Member m;
      if (!cur_.plain_string(m.key) || !cur_.eat(':')) return false;
      for (const Member& seen : out)
        if (seen.key == m.key) return false;
      cur_.peek();
      m.at = cur_.pos();
      if (checked_)
        cur_.skip_checked();
      else if (!cur_.skip(depth_ + 1, &m.elements))
        return false;
      m.end = cur_.pos();
      if (!out.push(m)) return false;
    } while (cur_.eat(','));
    return cur_.eat('}');
  }

  // The object at the cursor, read from its members by `read(members)`;
  // the cursor then past it.
  template <typename Read>
  bool object(Read&& read) {
    Members all;
    if (!members(all)) return false;
    const std::size_t end = cur_.pos();
    if (!read(all)) return false;
    cur_.seek(end);
    return true;
  }

  // Reads the value of a member with `read`, which must take all of it.
  template <typename Read>
  bool member(const Member& m, Read&& read) {
    cur_.seek(m.at);
    ++depth_;
    const bool ok = read();
    --depth_;
    return ok && cur_.pos() == m.end;
  }

  // The value at the cursor as the value readers take it: parsed into a
  // value tree of its own and read by `C` in `mode`.
  template <typename C, typename T>
  bool by_value(T& out, Mode mode) {
    std::optional<Json> v = value_here();
    if (!v) return false;
    ReadResult<T> r = C::read(*v, mode);
    if (!r) return false;
    out = std::move(*r);
    return true;
  }

  std::optional<Json> value_here() {
    cur_.peek();
    const std::size_t start = cur_.pos();
    cur_.skip_checked();
    auto v = json::parse(cur_.text().substr(start, cur_.pos() - start),
                         {.max_depth = cur_.max_depth() - depth_, .allow_bom = false});
    if (!v) return std::nullopt;
    return std::move(*v);
  }

  // ---- values by type ----

  template <typename T>
  bool value(T& out, Mode mode) {
    if constexpr (std::is_same_v<T, double>) {
      std::string_view token;
      return cur_.number(token) && json_scan::to_double(token, out);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (cur_.peek() == 't') return (out = true, cur_.literal("true"));
      return (out = false, cur_.literal("false"));
    } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) {
      std::string_view token;
      std::uint64_t n = 0;
      if (!cur_.number(token) || !json_scan::to_u64(token, n)) return false;
      if (n > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(n);
      return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return cur_.string(out);
    } else if constexpr (fields::Named<T>) {
      std::string_view name;
      if (!cur_.plain_string(name)) return false;
      const std::size_t i = value_read::find_key(fields::Names<T>::names, name);
      if (i == fields::Names<T>::names.size()) return false;
      out = static_cast<T>(i);
      return true;
    } else if constexpr (IsArray<T>::value) {
      return elements([&](std::size_t i) { return i < out.size() && value(out[i], mode); }) == out.size();
    } else if constexpr (IsVector<T>::value) {
      out.clear();
      return elements([&](std::size_t) { return value(out.emplace_back(), mode); }) != kFailed;
    } else if constexpr (IsOptional<T>::value) {
      if (cur_.peek() == 'n') return (out.reset(), cur_.literal("null"));
      return value(out.emplace(), mode);
    } else if constexpr (std::is_same_v<T, EntityList>) {
      std::vector<Entity> list;
      if (!value(list, mode)) return false;
      out = EntityList(std::move(list));
      return true;
    } else if constexpr (std::is_same_v<T, Entity>) {
      return object([&](const Members& all) {
        Members rest;
        return named(out, all, mode, &rest) && tagged(out.shape, rest, mode);
      });
    } else if constexpr (TaggedObject<T>) {
      return object([&](const Members& all) { return tagged(out, all, mode); });
    } else if constexpr (std::is_same_v<T, Boxed<options::OptionsJson>>) {
      return options(out);
    } else if constexpr (Described<T> && !std::is_same_v<T, Axis> && !std::is_same_v<T, Node>) {
      // (An axis and a node have codecs of their own.)
      return object([&](const Members& all) { return named(out, all, mode, nullptr); });
    } else {
      return by_value<fields::Codec<T>>(out, mode);
    }
  }

  // The elements of the array at the cursor, each read by `read(i)`: their
  // number, or kFailed.
  static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
  template <typename Read>
  std::size_t elements(Read&& read) {
    if (depth_ >= cur_.max_depth() || !cur_.eat('[')) return kFailed;
    if (cur_.eat(']')) return 0;
    ++depth_;
    std::size_t n = 0;
    bool ok = true;
    do {
      ok = read(n++);
    } while (ok && cur_.eat(','));
    --depth_;
    return ok && cur_.eat(']') ? n : kFailed;
  }

  // An option set: the one read last when its text is the same (most nodes
  // hold the same few), shared as a value is.
  bool options(Boxed<options::OptionsJson>& out) {
    cur_.peek();
    const std::size_t start = cur_.pos();
    cur_.skip_checked();
    const std::string_view text = cur_.text().substr(start, cur_.pos() - start);
    if (!last_options_text_.empty() && text == last_options_text_ && depth_ == last_options_depth_) {
      out = last_options_;
      return true;
    }
    cur_.seek(start);
    if (!by_value<fields::Codec<Boxed<options::OptionsJson>>>(out, Mode::Buffered)) return false;
    last_options_text_ = text;
    last_options_depth_ = depth_;
    last_options_ = out;
    return true;
  }

  // ---- records ----

  // A record of named fields from members: each member whose key names a
  // field read into it, the others left to `rest` (skipped when it is
  // null); every required field present.
  template <Described T>
  bool named(T& out, const Members& all, Mode mode, Members* rest) {
    constexpr auto& defs = fields::kFieldDefs<T>;
    std::array<bool, std::tuple_size_v<std::decay_t<decltype(defs)>>> seen{};
    for (const Member& m : all) {
      std::size_t i = 0;
      while (i < defs.size() && defs[i].key != m.key) ++i;
      if (i == defs.size()) {
        if (rest != nullptr && !rest->push(m)) return false;
        continue;
      }
      seen[i] = true;
      if (!member(m, [&] { return field(out, i, mode); })) return false;
    }
    for (std::size_t i = 0; i < defs.size(); ++i)
      if (!seen[i] && defs[i].required) return false;
    return true;
  }

  // Field number `i` of `out`, by its codec: the types read here when it
  // is their own codec, else the codec on a value tree of the value.
  template <Described T>
  bool field(T& out, std::size_t i, Mode mode) {
    bool ok = false;
    std::size_t n = 0;
    fields::for_each_field<T>([&](const auto& f) {
      if (n++ != i) return;
      using F = std::decay_t<decltype(f)>;
      using Type = typename F::Type;
      if constexpr (std::is_same_v<typename F::Codec, fields::Codec<Type>>)
        ok = value(out.*(f.member), mode);
      else
        ok = by_value<typename F::Codec>(out.*(f.member), mode);
    });
    return ok;
  }

  // The tag of a flattened part, by name: its index, and the other members
  // into `rest`.
  template <typename Variant>
  bool tag(const Members& all, std::size_t& index, Members& rest) {
    bool found = false;
    for (const Member& m : all) {
      if (m.key != Tag<Variant>::key) {
        if (!rest.push(m)) return false;
        continue;
      }
      std::string_view name;
      if (!member(m, [&] { return cur_.plain_string(name); })) return false;
      index = value_read::find_key(Tag<Variant>::names, name);
      if (index == Tag<Variant>::names.size()) return false;
      found = true;
    }
    return found;
  }

  // Alternative `index` of a variant, made by `read(alternative)`.
  template <typename Variant, typename Read>
  bool alternative(Variant& out, std::size_t index, Read&& read) {
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (void)(ok = read(out.template emplace<I>())) : (void)0), ...);
    }
    (std::make_index_sequence<std::variant_size_v<Variant>>{});
    return ok;
  }

  // A tagged record from members: the tag, then the alternative's fields.
  template <typename Variant>
  bool tagged(Variant& out, const Members& all, Mode mode) {
    Members rest;
    std::size_t index = 0;
    return tag<Variant>(all, index, rest) &&
           alternative(out, index, [&](auto& x) { return named(x, rest, mode, nullptr); });
  }

  bool feature(Feature& out, const Members& all, Mode mode) {
    Members rest;
    std::size_t index = 0;
    if (!tag<Feature>(all, index, rest)) return false;
    return alternative(out, index, [&]<typename T>(T& x) {
      if constexpr (std::is_same_v<T, feature::Primitive>) {
        return tagged(x.shape, rest, mode);
      } else if constexpr (std::is_same_v<T, feature::Pattern>) {
        return tagged(x.pattern, rest, mode);
      } else {
        return named(x, rest, mode, nullptr);
      }
    });
  }

  // A node of project.json: its own fields in direct mode, its kind's in
  // buffered mode.
  bool node(Node& out) {
    return object([&](const Members& all) {
      Members rest, kind_fields;
      std::size_t index = 0;
      if (!named(out, all, Mode::Direct, &rest) || !tag<NodeKind>(rest, index, kind_fields)) return false;
      return alternative(out.kind, index, [&]<typename K>(K& k) {
        if constexpr (std::is_same_v<K, kind::Feature>)
          return feature(k.feature, kind_fields, Mode::Buffered);
        else
          return named(k, kind_fields, Mode::Buffered, nullptr);
      });
    });
  }

  // The nodes of project.json, `count` of them, into a list with room for
  // as many again (up to the cap), as the value readers leave it.
  bool nodes(std::vector<Node>& out, std::size_t count) {
    if (count > command::kMaxNodes) return false;
    hugepages::reserve(out, std::max(count, std::min(2 * count, command::kMaxNodes)));
    return elements([&](std::size_t) { return node(out.emplace_back()); }) == count;
  }

  // The text is checked whole: skipping a value needn't check it again.
  void checked() { checked_ = true; }

 private:
  json_scan::Cursor cur_;
  std::size_t depth_ = 0;  // the containers around the value at the cursor
  bool checked_ = false;
  std::string_view last_options_text_;
  std::size_t last_options_depth_ = 0;
  Boxed<options::OptionsJson> last_options_;
};

}  // namespace

std::optional<ProjectModel> read_document_text(std::string_view text, std::size_t max_depth,
                                               ExportReader read_export) {
  // A trace of the keys passed over hears of every key the value readers
  // skip; this reader tells it nothing.
  if (value_read::KeyTrace::any_active()) return std::nullopt;
  Reader r(text, max_depth);
  Members all;
  if (!r.members(all) || !r.cursor().at_end()) return std::nullopt;
  r.checked();
  static constexpr std::array<std::string_view, 6> kRequired{"format", "version", "name",
                                                             "units",  "next_id", "nodes"};
  ProjectModel out;
  std::array<bool, kRequired.size()> seen{};
  for (const Member& m : all) {
    const std::size_t i = value_read::find_key(kRequired, m.key);
    if (i < seen.size()) seen[i] = true;
    bool ok = true;
    std::string s;
    std::uint64_t n = 0;
    switch (i) {
      case 0:
        ok = r.member(m, [&] { return r.value(s, Mode::Direct); }) && s == "corvantile-project";
        break;
      case 1:
        // A version past 1 is refused by name.
        ok = r.member(m, [&] { return r.value(n, Mode::Direct); }) && n <= 1;
        break;
      case 2:
        ok = r.member(m, [&] { return r.value(out.name, Mode::Direct); });
        break;
      case 3:
        ok = r.member(m, [&] { return r.value(out.units, Mode::Direct); });
        break;
      case 4:
        ok = r.member(m, [&] { return r.value(out.next_id, Mode::Direct); });
        break;
      case 5:
        ok = r.member(m, [&] { return r.nodes(out.nodes, m.elements); });
        break;
      default:
        if (m.key == "export") {
          ok = r.member(m, [&] {
            std::optional<Json> v = r.value_here();
            if (!v) return false;
            ReadResult<ExportSettings> e = read_export(*v);
            if (e) out.export_settings = std::move(*e);
            return e.has_value();
          });
        } else if (m.key == "view") {
          ok = r.member(m, [&] {
            std::optional<Json> v = r.value_here();
            if (v) out.view = std::move(*v);
            return v.has_value();
          });
        }
        break;
    }
    if (!ok) return std::nullopt;
  }
  for (bool s : seen)
    if (!s) return std::nullopt;
  return out;
}

}  // namespace corvantile::doc
