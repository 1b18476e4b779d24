/*
 * Turns XML text into events or a tree, and escapes text for output. A Reader drives expat,
 * gathers character data into whole runs, resolves prefixes against a stack of namespace scopes
 * and passes the results to a Handler. The tree form of parse uses TreeBuilder as that handler,
 * while the streaming form uses the caller's own. The names, values and nodes of a tree share one
 * Arena that the Document keeps; a streaming parse drops its arena on return. A failure inside a
 * callback is recorded and the parser stopped, so that run reports it once expat has returned.
 */
#include "core/io/xml.h"

// Debian's expat is built with DTD support; this makes expat.h declare the
// calls that bound entity expansion.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace corvantile::xml {
namespace {

// Expansion of entities may reach this many bytes before the ratio bound
// below applies; beyond it, expanded output may be at most 100 times the
// input (expat's own defaults, set here so they cannot drift).
constexpr unsigned long long kAmplificationThreshold = 8ull << 20;
constexpr float kMaxAmplification = 100.0f;

// The input goes to expat in pieces of this size (expat copies what it is
// given; a token may span pieces).
constexpr std::size_t kPiece = std::size_t{16} << 20;

}  // namespace

// The document keeps its arena, so the type has a name outside this file.
namespace detail {

// Bump allocation of strings and trivially destructible records; everything
// is freed with the arena.
class Arena {
 public:
  // Takes the next aligned bytes of the current block, or opens a new block when padding and size
  // do not fit. Blocks stay where they are until the arena goes, so earlier pointers remain valid;
  // the unused tail of the old block is given up.
  void* allocate(std::size_t size, std::size_t align) {
    std::size_t pad = padding(align);
    if (pad + size > left_) {
      // A new block is a quarter of what is already held, kept between 64 KiB and 4 MiB: with 1
      // MiB held it is 256 KiB. The `size + align` floor makes room for a larger request, padding
      // included.
      const std::size_t block =
          std::max(size + align, std::clamp<std::size_t>(total_ / 4, 64 << 10, 4 << 20));
      blocks_.emplace_back(new std::byte[block]);
      cur_ = blocks_.back().get();
      left_ = block;
      total_ += block;
      // The new block starts at another address, so the padding worked out for the old one no
      // longer applies.
      pad = padding(align);
    }
    void* p = cur_ + pad;
    cur_ += pad + size;
    left_ -= pad + size;
    return p;
  }

  std::string_view store(std::string_view s) {
    if (s.empty()) return {};
    auto* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  template <class T>
  T* make() {
    // The arena releases raw bytes without running destructors, so a type that needs one is
    // refused at compile time.
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T{};
  }

  template <class T>
  std::span<const T> copy(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    auto* p = static_cast<T*>(allocate(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), sizeof(T) * items.size());
    return {p, items.size()};
  }

 private:
  std::size_t padding(std::size_t align) const {
    // The outer modulo turns a full step into zero. With align 8, address 13 needs (8 - 5) % 8 = 3
    // bytes, and address 16 needs (8 - 0) % 8 = 0.
    return (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t total_ = 0;
};
}  // namespace detail

using detail::Arena;

namespace {

// The shared Name records and interned strings of one parse.
class Names {
 public:
  explicit Names(Arena& arena) : arena_(arena) {}

  // Equal strings come back as the same view, which lets `get` compare namespaces by address.
  std::string_view intern(std::string_view s) {
    // The empty string is the null view, the same value `resolve` returns for an unbound prefix,
    // so both count as one namespace in `get`.
    if (s.empty()) return {};
    auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    std::string_view stored = arena_.store(s);
    // The key has to be the arena's copy, since `s` may point into a buffer that expat reuses
    // after the callback.
    strings_.emplace(stored, stored);
    return stored;
  }

  // `ns` must be interned (or empty).
  const Name* get(std::string_view qname, std::size_t colon, std::string_view ns) {
    // One spelling can be bound to different namespaces in different parts of a document, so the
    // records are listed by qualified name and told apart by namespace.
    auto it = by_qname_.find(qname);
    if (it != by_qname_.end()) {
      for (const Name* n : it->second) {
        if (n->ns.data() == ns.data() && n->ns.size() == ns.size()) return n;
      }
    }
    Name* n = arena_.make<Name>();
    n->qname = intern(qname);
    if (colon != std::string_view::npos) {
      n->prefix = n->qname.substr(0, colon);
      n->local = n->qname.substr(colon + 1);
    } else {
      n->local = n->qname;
    }
    n->ns = ns;
    // Keyed by the interned text, not by the caller's `qname`, for the map outlives the callback
    // that supplied it.
    by_qname_[n->qname].push_back(n);
    return n;
  }

 private:
  Arena& arena_;
  std::unordered_map<std::string_view, std::string_view> strings_;  // views into the arena
  std::unordered_map<std::string_view, std::vector<const Name*>> by_qname_;
};

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The prefix split of a qualified name: the colon's position, or npos when
// there is no prefix (a colon first or last is part of a plain name).
std::size_t prefix_colon(std::string_view q) {
  // "a:b" gives 1, while ":b" and "a:" give npos. Without a colon, find's own npos is what comes
  // back.
  const std::size_t colon = q.find(':');
  return colon == 0 || colon + 1 >= q.size() ? std::string_view::npos : colon;
}

// One parse: expat's callbacks, namespace scopes and text runs, feeding a Handler.
class Reader {
 public:
  Reader(Handler& handler, const ParseOptions& options, Arena& arena)
      : handler_(handler), options_(options), names_(arena), xml_ns_(names_.intern(kXmlNamespace)) {}

  // Feeds the whole input through one expat parser. Callbacks run inside XML_Parse and leave their
  // failure in `stop_reason_`, which is turned into the result only after the loop.
  std::expected<void, std::string> run(std::string_view bytes) {
    XML_Parser p = XML_ParserCreate(nullptr);
    if (p == nullptr) return std::unexpected(std::string("XML reader: out of memory"));
    parser_ = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Reader::on_start, &Reader::on_end);
    XML_SetCharacterDataHandler(p, &Reader::on_text);
    XML_SetExternalEntityRefHandler(p, &Reader::on_external_entity);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold);
    std::size_t pos = 0;
    bool ok = true;
    // The body runs once even for empty input, so expat still gets its final call and can report
    // that there is no element. An input of 40 MiB goes in as 16, 16 and 8 MiB, the third marked
    // last.
    do {
      const std::size_t n = std::min(bytes.size() - pos, kPiece);
      const bool last = pos + n == bytes.size();
      ok = XML_Parse(p, bytes.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
           XML_STATUS_ERROR;
      pos += n;
    } while (ok && pos < bytes.size());
    std::expected<void, std::string> result;
    // Tested before `ok`, because a stopped parser also makes XML_Parse fail, and expat's text for
    // that would hide the real reason.
    if (!stop_reason_.empty()) {
      result =
          std::unexpected(fmt::format("{} at line {} column {}", stop_reason_, stop_line_, stop_column_));
    } else if (!ok) {
      // Expat counts columns from 0, hence the + 1. The position has to be read before the parser
      // is freed.
      result = std::unexpected(fmt::format("{} at line {} column {}", XML_ErrorString(XML_GetErrorCode(p)),
                                           XML_GetCurrentLineNumber(p), XML_GetCurrentColumnNumber(p) + 1));
    }
    XML_ParserFree(p);
    return result;
  }

 private:
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
  };

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<Reader*>(self)->guard([&](Reader& r) { r.start(name, atts); });
  }
  static void XMLCALL on_end(void* self, const XML_Char* /*name*/) {
    static_cast<Reader*>(self)->guard([](Reader& r) { r.end(); });
  }
  static void XMLCALL on_text(void* self, const XML_Char* s, int len) {
    static_cast<Reader*>(self)->guard(
        [&](Reader& r) { r.pending_.append(s, static_cast<std::size_t>(std::max(len, 0))); });
  }
  // An external entity is never loaded: its reference expands to nothing.
  static int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
    // A nonzero result tells expat to carry on; zero would fail the document.
    return XML_STATUS_OK;
  }

  // No exception may unwind through expat's frames.
  template <class F>
  void guard(F&& f) {
    // A callback that threw halfway can leave the stacks uneven, so no later event may reach them.
    if (!stop_reason_.empty()) return;  // expat may still deliver a few events after a stop
    try {
      f(*this);
    } catch (const std::bad_alloc&) {
      stop("out of memory");
    } catch (...) {
      stop("XML reader failed");
    }
  }

  // Ends the parse; the place reported is that of the event being handled.
  void stop(std::string reason) {
    // The first reason wins, along with its position; later calls change nothing.
    if (!stop_reason_.empty()) return;
    stop_reason_ = std::move(reason);
    stop_line_ = XML_GetCurrentLineNumber(parser_);
    stop_column_ = XML_GetCurrentColumnNumber(parser_) + 1;
    // XML_FALSE makes the stop final, not a pause that could be resumed.
    XML_StopParser(parser_, XML_FALSE);
  }

  // Searches from the innermost scope outwards, so a nearer declaration hides an outer one. The
  // empty prefix stands for the default namespace, and a binding with an empty URI, as from
  // xmlns="", ends the search with no namespace.
  std::string_view resolve(std::string_view prefix) const {
    if (prefix == "xml") return xml_ns_;
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return it->uri;
    }
    return {};
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    // The counter is tested before it is raised, so the question is asked at elements 0, 4096,
    // 8192 and so on. It does not advance when no stop function is given.
    if (options_.stop && (elements_++ & 0xFFFu) == 0 && options_.stop()) {
      stop("parsing stopped");
      return;
    }
    // Pending text belongs to the parent, so it has to go out before this element is pushed.
    if (!flush_text()) return;
    // `open_` does not hold the new element yet: with a limit of 1000, the element that would be
    // at depth 1001 is refused.
    if (open_.size() >= options_.max_depth) {
      stop(fmt::format("elements nested deeper than {} levels", options_.max_depth));
      return;
    }
    marks_.push_back(bindings_.size());
    // Declarations take a pass of their own, because the element's name and attributes may use a
    // prefix that is declared later in the same tag.
    for (std::size_t i = 0; atts[i] != nullptr; i += 2) {
      const std::string_view q = atts[i];
      if (q == "xmlns") {
        bindings_.push_back({{}, names_.intern(atts[i + 1])});
      } else if (q.starts_with("xmlns:")) {
        bindings_.push_back({names_.intern(q.substr(6)), names_.intern(atts[i + 1])});
      }
    }
    const std::string_view q = name;
    const std::size_t colon = prefix_colon(q);
    // An element without a prefix takes the default namespace, unlike the attributes below, which
    // get none.
    const Name* element =
        names_.get(q, colon, resolve(colon == std::string_view::npos ? "" : q.substr(0, colon)));
    attrs_.clear();
    for (std::size_t i = 0; atts[i] != nullptr; i += 2) {
      const std::string_view aq = atts[i];
      if (aq == "xmlns" || aq.starts_with("xmlns:")) continue;
      const std::size_t ac = prefix_colon(aq);
      const std::string_view ns =
          ac == std::string_view::npos ? std::string_view() : resolve(aq.substr(0, ac));
      // The value still points into expat's memory and holds only during the callback; a handler
      // that wants to keep it must copy it.
      attrs_.push_back({names_.get(aq, ac, ns), atts[i + 1]});
    }
    open_.push_back(element);
    if (!handler_.start_element(*element, attrs_)) stop("parsing stopped");
  }

  void end() {
    if (!flush_text()) return;
    // The name comes from our own stack, which gives the handler the same Name object as at the
    // start. Expat has already checked that the tags match.
    const Name* element = open_.back();
    open_.pop_back();
    // Drops the declarations made by this element, so its parent's bindings apply again.
    bindings_.resize(marks_.back());
    marks_.pop_back();
    if (!handler_.end_element(*element)) stop("parsing stopped");
  }

  // Sends the collected run as one text event. Expat may deliver character data in several calls,
  // so `on_text` just appends, and the run ends at the next tag. Returns false when the handler
  // ended the parse, and the caller must then do nothing more.
  bool flush_text() {
    if (pending_.empty()) return true;
    bool keep = !open_.empty();
    if (keep && !options_.keep_whitespace_text)
      keep = !std::all_of(pending_.begin(), pending_.end(), is_xml_space);
    bool ok = !keep || handler_.text(pending_);
    // Cleared whether the run was sent or dropped, so it cannot leak into the next one; the buffer
    // keeps its capacity.
    pending_.clear();
    if (!ok) stop("parsing stopped");
    return ok;
  }

  Handler& handler_;
  const ParseOptions& options_;
  // Declared before `xml_ns_`, whose initialiser interns into it.
  Names names_;
  std::string_view xml_ns_;
  XML_Parser parser_ = nullptr;
  std::vector<Binding> bindings_;
  std::vector<std::size_t> marks_;  // bindings_ size before each open element
  std::vector<const Name*> open_;
  std::vector<Attribute> attrs_;
  std::string pending_;
  std::string stop_reason_;
  std::uint64_t elements_ = 0;
  XML_Size stop_line_ = 0;
  XML_Size stop_column_ = 0;
};

// Builds the document tree in the arena.
class TreeBuilder final : public Handler {
 public:
  explicit TreeBuilder(Arena& arena) : arena_(arena) {}

  const Element* root() const { return root_; }

  // Creates the element and links it to its parent at once, but its own children are attached in
  // `end_element`, when their number is known.
  bool start_element(const Name& name, std::span<const Attribute> attributes) override {
    Element* e = arena_.make<Element>();
    e->name = &name;
    if (!attributes.empty()) {
      auto* a =
          static_cast<Attribute*>(arena_.allocate(sizeof(Attribute) * attributes.size(), alignof(Attribute)));
      for (std::size_t i = 0; i < attributes.size(); ++i) {
        // Values are copied into the arena because the span is valid only during this call. The
        // Name needs no copy, as it lives in the same arena.
        new (a + i) Attribute{attributes[i].name, arena_.store(attributes[i].value)};
      }
      e->attributes = {a, attributes.size()};
    }
    if (open_.empty()) {
      root_ = e;
    } else {
      children_[open_.size() - 1].push_back(Node{e, {}});
    }
    // `children_[d]` collects the children of the element open at depth d, the root being 0. A
    // list left by an earlier sibling is emptied here and its capacity reused.
    if (children_.size() <= open_.size()) children_.emplace_back();
    children_[open_.size()].clear();
    open_.push_back(e);
    return true;
  }

  bool end_element(const Name&) override {
    Element* e = open_.back();
    open_.pop_back();
    // After the pop, the size of `open_` is the index of the closed element's own list.
    const auto& kids = children_[open_.size()];
    e->children = arena_.copy(std::span<const Node>(kids));
    return true;
  }

  bool text(std::string_view t) override {
    // The Reader sends text only while an element is open, so the index cannot wrap.
    children_[open_.size() - 1].push_back(Node{nullptr, arena_.store(t)});
    return true;
  }

 private:
  Arena& arena_;
  Element* root_ = nullptr;
  std::vector<Element*> open_;
  std::vector<std::vector<Node>> children_;  // per open level, reused
};

}  // namespace

const Attribute* Element::find_attribute(std::string_view q) const {
  for (const Attribute& a : attributes) {
    if (a.name->qname == q) return &a;
  }
  return nullptr;
}

std::optional<std::string_view> Element::attribute(std::string_view q) const {
  const Attribute* a = find_attribute(q);
  // A missing attribute gives nullopt, while one that is present but empty gives an empty view.
  if (a == nullptr) return std::nullopt;
  return a->value;
}

const Attribute* Element::find_attribute(std::string_view ns_uri, std::string_view local_name) const {
  for (const Attribute& a : attributes) {
    if (a.name->local == local_name && a.name->ns == ns_uri) return &a;
  }
  return nullptr;
}

const Element* Element::child(std::string_view local_name) const {
  for (const Node& n : children) {
    if (n.element != nullptr && n.element->name->local == local_name) return n.element;
  }
  return nullptr;
}

std::string Element::text() const {
  std::string out;
  for (const Node& n : children) {
    if (n.element == nullptr) out += n.text;
  }
  return out;
}

// Held by pointer, so moving a Document moves no strings or nodes. A moved-from Document has no
// store, and `root` must not be called on it.
struct Document::Store {
  Arena arena;
  const Element* root = nullptr;
};

Document::Document(std::unique_ptr<Store> store) : store_(std::move(store)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const Element& Document::root() const {
  return *store_->root;
}

std::expected<Document, std::string> parse(std::string_view bytes, const ParseOptions& options) {
  try {
    auto store = std::make_unique<Document::Store>();
    TreeBuilder builder(store->arena);
    Reader reader(builder, options, store->arena);
    if (auto ok = reader.run(bytes); !ok) return std::unexpected(ok.error());
    // Expat fails a document without a root element, so a successful run leaves this non-null.
    store->root = builder.root();
    return Document(std::move(store));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("XML reader: out of memory"));
  }
}

std::expected<void, std::string> parse(std::string_view bytes, Handler& handler,
                                       const ParseOptions& options) {
  try {
    // Lives just for this call, which is why a handler must not keep Name references after the
    // parse.
    Arena arena;
    Reader reader(handler, options, arena);
    return reader.run(bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("XML reader: out of memory"));
  }
}

// Copies unchanged stretches whole and puts the replacements between them. For "a<b", i = 1
// appends "a" and "&lt;" and sets `run` to 2, and the last append adds "b". `text` must not view
// `out`, whose buffer may move as it grows.
void append_escaped(std::string& out, std::string_view text, Quotes quotes) {
  const bool apos = quotes == Quotes::Both;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        if (apos) rep = "&apos;";
        break;
      default:
        break;
    }
    if (rep == nullptr) continue;
    out.append(text.data() + run, i - run);
    out.append(rep);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string escaped(std::string_view text, Quotes quotes) {
  std::string out;
  // A lower bound, as no replacement is shorter than the character it stands for.
  out.reserve(text.size());
  append_escaped(out, text, quotes);
  return out;
}

}  // namespace corvantile::xml
