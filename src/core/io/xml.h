#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// XML reading (over expat) into a compact document tree or through
// callbacks, and text escaping for the writers.
//
// Reading is safe on untrusted files: entities declared in the document's
// internal DTD subset are expanded (drawing programs declare namespaces that
// way) within expat's bound on input amplification; external entities and
// external DTDs are never loaded (a reference to one expands to nothing);
// nothing touches the file system or the network. Namespaces are resolved
// leniently: a prefix that no declaration binds keeps an empty namespace
// instead of failing the document.
namespace corvantile::xml {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The name of an element or attribute. Names are shared: within one parse,
// every use of the same qualified name under the same namespace is the same
// object, so they may also be compared by address.
struct Name {
  std::string_view qname;   // as written: "inkscape:label", "x"
  std::string_view prefix;  // "inkscape"; empty when none
  std::string_view local;   // "label"
  std::string_view ns;      // the namespace bound to the prefix; empty when none
                            // (an attribute without prefix never has one)
};

struct Attribute {
  const Name* name = nullptr;
  std::string_view value;  // entities and character references resolved, normalised as XML says

  std::string_view local() const { return name->local; }
  std::string_view qname() const { return name->qname; }
  std::string_view ns() const { return name->ns; }
};

struct Element;

// A child of an element: an element, or one run of character data between
// two tags (CDATA sections and resolved references included).
struct Node {
  const Element* element = nullptr;
  std::string_view text;  // when `element` is null

  bool is_element() const { return element != nullptr; }
};

struct Element {
  const Name* name = nullptr;
  std::span<const Attribute> attributes;  // in document order; namespace declarations left out
  std::span<const Node> children;         // in document order

  std::string_view local() const { return name->local; }
  std::string_view qname() const { return name->qname; }
  std::string_view ns() const { return name->ns; }

  // The first attribute with this qualified name, as written: "id" finds an
  // attribute written without prefix, never "p:id".
  const Attribute* find_attribute(std::string_view qname) const;
  // Its value, if the attribute is there.
  std::optional<std::string_view> attribute(std::string_view qname) const;
  // The first attribute with this namespace and local name. The empty
  // namespace also holds attributes whose prefix nobody declared.
  const Attribute* find_attribute(std::string_view ns, std::string_view local) const;
  // The first child element with this local name, whatever its namespace.
  const Element* child(std::string_view local) const;
  // The text children joined.
  std::string text() const;
};

struct ParseOptions {
  // Keep runs of character data that are only XML white space (SVG text
  // needs them; data formats such as 3MF do not).
  bool keep_whitespace_text = true;
  // Deepest element nesting accepted (the root is at depth 1).
  std::size_t max_depth = 1000;
  // Asked every 4096 elements (the first included) where given: true ends
  // the parse with the error "parsing stopped" (a reader's stop request).
  std::function<bool()> stop = {};
};

// A parsed document. Its strings and nodes live in the document and stay put
// while it lives (moving it keeps them).
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Element& root() const;

 private:
  struct Store;
  friend std::expected<Document, std::string> parse(std::string_view, const ParseOptions&);
  explicit Document(std::unique_ptr<Store> store);
  std::unique_ptr<Store> store_;
};

// Parses a whole document. Errors are texts that end with the place, e.g.
// "mismatched tag at line 3 column 5" (lines and columns count from 1).
std::expected<Document, std::string> parse(std::string_view bytes, const ParseOptions& options = {});

// Callbacks of a streaming parse. Names live until the parse returns;
// attribute spans and texts only during the call. A callback that returns
// false ends the parse with the error "parsing stopped".
class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool start_element(const Name& name, std::span<const Attribute> attributes) = 0;
  virtual bool end_element(const Name& name) = 0;
  // One whole run of character data between two tags.
  virtual bool text(std::string_view text) = 0;
};

std::expected<void, std::string> parse(std::string_view bytes, Handler& handler,
                                       const ParseOptions& options = {});

// Escaping for writers. Always '&' → "&amp;", '<' → "&lt;", '>' → "&gt;",
// '"' → "&quot;"; with Quotes::Both also '\'' → "&apos;". Nothing else
// changes (line breaks and control characters pass as they are).
enum class Quotes { Double, Both };
void append_escaped(std::string& out, std::string_view text, Quotes quotes = Quotes::Double);
std::string escaped(std::string_view text, Quotes quotes = Quotes::Double);

}  // namespace corvantile::xml
