/*
 * Checks an XML reader that delivers a document either as a tree of elements or as a stream of
 * handler events, and the escaping used when writing XML. Tree tests go through must_parse() and
 * look at names, namespaces, attributes and text nodes, while failure tests call parse() directly
 * and compare its message and position. Other tests cover hostile input: deep nesting, entity
 * bombs and external entities. The last test closes the circle by parsing what the escaping
 * functions produced.
 */
#include "core/io/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvantile::xml {
namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";

Document must_parse(std::string_view text, const ParseOptions& options = {}) {
  auto r = parse(text, options);
  if (r) return std::move(*r);
  ADD_FAILURE() << r.error();
  return std::move(*parse("<parse-failed/>"));
}

// Skips text nodes, so tests can index elements whatever white space lies between them.
std::vector<const Element*> child_elements(const Element& e) {
  std::vector<const Element*> out;
  for (const Node& n : e.children) {
    if (n.is_element()) out.push_back(n.element);
  }
  return out;
}

TEST(Xml, TreeKeepsOrderNamesAndText) {
  Document doc = must_parse(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- a comment -->\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\"\n"
      "     width=\"10mm\" inkscape:version=\"1.3\" height='5mm'>\n"
      "  <text x=\"1\">a &amp; b <tspan>&#x263A;</tspan><![CDATA[ <raw> ]]>&lt;end</text>\n"
      "  <?pi ignored?>\n"
      "</svg>\n");
  const Element& svg = doc.root();
  EXPECT_EQ(svg.qname(), "svg");
  EXPECT_EQ(svg.ns(), kSvgNs);
  ASSERT_EQ(svg.attributes.size(), 3u);  // namespace declarations are not attributes
  EXPECT_EQ(svg.attributes[0].qname(), "width");
  EXPECT_EQ(svg.attributes[0].ns(), "");  // an attribute without prefix has no namespace
  EXPECT_EQ(svg.attributes[1].qname(), "inkscape:version");
  EXPECT_EQ(svg.attributes[1].name->prefix, "inkscape");
  EXPECT_EQ(svg.attributes[1].local(), "version");
  EXPECT_EQ(svg.attributes[1].ns(), "http://www.inkscape.org/namespaces/inkscape");
  EXPECT_EQ(svg.attributes[2].value, "5mm");
  EXPECT_EQ(svg.attribute("inkscape:version"), "1.3");
  // attribute() compares the name as written, prefix included, so the bare local name finds
  // nothing. find_attribute() takes the namespace and local name instead.
  EXPECT_EQ(svg.attribute("version"), std::nullopt);
  ASSERT_NE(svg.find_attribute("http://www.inkscape.org/namespaces/inkscape", "version"), nullptr);
  EXPECT_EQ(svg.find_attribute("", "version"), nullptr);

  // White space between tags is kept by default.
  ASSERT_EQ(svg.children.size(), 3u);
  EXPECT_EQ(svg.children[0].text, "\n  ");
  // The processing instruction makes no node and does not split the text: the "\n  " before it and
  // the "\n" after it form one node.
  EXPECT_EQ(svg.children[2].text, "\n  \n");
  const Element* text = svg.child("text");
  ASSERT_NE(text, nullptr);
  // The CDATA section and the escaped text after it also join, giving three children: text, tspan,
  // text.
  ASSERT_EQ(text->children.size(), 3u);
  EXPECT_EQ(text->children[0].text, "a & b ");
  EXPECT_EQ(text->children[1].element->text(), "\xE2\x98\xBA");
  EXPECT_EQ(text->children[2].text, " <raw> <end");
  // text() joins only the element's own text nodes, so the character inside tspan is missing here.
  EXPECT_EQ(text->text(), "a & b  <raw> <end");
  EXPECT_EQ(text->children[1].element->ns(), kSvgNs);

  // Only text made up entirely of white space is dropped. The spaces around x stay because that
  // node has other content.
  Document lean = must_parse("<a>\n  <b> x </b>\n  <c/>\n</a>", {.keep_whitespace_text = false});
  ASSERT_EQ(lean.root().children.size(), 2u);
  EXPECT_EQ(lean.root().child("b")->text(), " x ");
}

TEST(Xml, InternalEntitiesDeclareNamespacesAndStyles) {
  // The way some drawing programs write their files.
  Document doc = must_parse(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" "
      "[\n"
      "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
      "  <!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n"
      "  <!ENTITY st0 \"fill:#FF0000;\">\n"
      "  <!ENTITY shape \"<rect id='r' width='2'/>\">\n"
      "]>\n"
      "<svg xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\"><g style=\"&st0;\">&shape;</g>"
      "<use xlink:href=\"#r\"/></svg>");
  const Element& svg = doc.root();
  // The namespace is written as an entity, so it has to be expanded before names are resolved.
  EXPECT_EQ(svg.ns(), kSvgNs);
  const Element* g = svg.child("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->attribute("style"), "fill:#FF0000;");
  // This entity's value is markup. It becomes a real element where it is referenced, and takes the
  // default namespace in force there.
  const Element* rect = g->child("rect");
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->ns(), kSvgNs);
  EXPECT_EQ(rect->attribute("width"), "2");
  const Element* use = svg.child("use");
  ASSERT_NE(use, nullptr);
  ASSERT_NE(use->find_attribute("http://www.w3.org/1999/xlink", "href"), nullptr);
}

TEST(Xml, NamespaceScopesAndUnboundPrefixes) {
  Document doc = must_parse(
      "<m:model xmlns:m='urn:m' xmlns='urn:default' unit='mm'>"
      "<object id='1'><inner xmlns='urn:other'><leaf/></inner><m:mesh/></object>"
      "<object xml:lang='en' p:path='/3D/x.model' sodipodi:nodetypes='cc'/>"
      "</m:model>");
  const Element& model = doc.root();
  EXPECT_EQ(model.local(), "model");
  EXPECT_EQ(model.name->prefix, "m");
  EXPECT_EQ(model.ns(), "urn:m");
  const auto objects = child_elements(model);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]->ns(), "urn:default");
  const Element* inner = objects[0]->child("inner");
  // The inner default namespace applies to this element and its descendants and ends with its
  // closing tag.
  EXPECT_EQ(inner->ns(), "urn:other");
  EXPECT_EQ(inner->child("leaf")->ns(), "urn:other");
  // child() matches the local name, so the prefixed m:mesh is found as "mesh".
  EXPECT_EQ(objects[0]->child("mesh")->ns(), "urn:m");
  // Both object elements share one Name.
  EXPECT_EQ(objects[0]->name, objects[1]->name);
  // xml: is always bound; a prefix nobody declared reads with an empty namespace.
  EXPECT_EQ(objects[1]->attributes[0].ns(), kXmlNamespace);
  // The prefix is still split off although it has no binding, so the local name can be used.
  EXPECT_EQ(objects[1]->attributes[1].local(), "path");
  EXPECT_EQ(objects[1]->attributes[1].ns(), "");
  EXPECT_EQ(objects[1]->attributes[2].qname(), "sodipodi:nodetypes");
}

TEST(Xml, OtherEncodingsReadAsUtf8) {
  // The single Latin-1 byte FC becomes the two UTF-8 bytes C3 BC.
  Document latin = must_parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>f\xFCr</a>");
  EXPECT_EQ(latin.root().text(), "f\xC3\xBCr");
  // Two byte order mark bytes plus eight 16-bit units make 18 bytes. The length must be given
  // because of the zero bytes, and the encoding is known from the mark alone, as there is no
  // declaration.
  const std::string utf16("\xFF\xFE<\0a\0>\0\xAC\x20<\0/\0a\0>\0", 18);
  Document wide = must_parse(utf16);
  EXPECT_EQ(wide.root().text(), "\xE2\x82\xAC");
}

TEST(Xml, MalformedDocumentsSayWhereTheyFail) {
  // Lines and columns count from 1. In the duplicate attribute row, column 12 is where the second
  // x begins, after two spaces, the tag name and x='1'.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no element found at line 1 column 1"},
      {"<a><b></a>", "mismatched tag at line 1 column 9"},
      {"<a>\n  <b x='1' x='2'/>\n</a>", "duplicate attribute at line 2 column 12"},
      {"<a>&nope;</a>", "undefined entity at line 1 column 4"},
      {"<a></a><b/>", "junk after document element at line 1 column 8"},
      {"<a>\n<b>", "no element found at line 2 column 4"},
      {"<a x=1/>", "not well-formed (invalid token) at line 1 column 6"},
      {"<a>\x01</a>", "not well-formed (invalid token) at line 1 column 4"},
      {std::string(5, '<'), "not well-formed (invalid token) at line 1 column 2"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(Xml, NestingIsBounded) {
  std::string deep;
  for (int i = 0; i < 50; ++i) deep += "<g>";
  for (int i = 0; i < 50; ++i) deep += "</g>";
  EXPECT_TRUE(parse(deep, {.max_depth = 50}));
  auto r = parse(deep, {.max_depth = 49});
  ASSERT_FALSE(r);
  // The position is that of the first tag over the limit: 49 tags of three characters come before
  // it, so the 50th starts at column 148.
  EXPECT_EQ(r.error(), "elements nested deeper than 49 levels at line 1 column 148");
}

TEST(Xml, EntityExpansionBombIsRefused) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol0 \"lol\">\n";
  // Each entity refers ten times to the one before, so lol9 would expand to 10^9 copies of "lol",
  // about 3 GB, from a very short document.
  for (int i = 1; i <= 9; ++i) {
    doc += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&lol" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  doc += "]>\n<lolz>&lol9;</lolz>\n";
  auto r = parse(doc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("limit on input amplification factor (from DTD and entities) breached"))
      << r.error();
  // The same bomb in an attribute value.
  std::string attr = doc.substr(0, doc.find("<lolz>")) + "<lolz a=\"&lol9;\"/>\n";
  // Attribute values are expanded separately from element content, so the limit has to hold there
  // too.
  r = parse(attr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("limit on input amplification factor")) << r.error();
}

TEST(Xml, ExternalEntitiesAndDtdsAreNeverLoaded) {
  testing::TempDir dir;
  // The files really exist and hold marker words, so if one were loaded its marker would show up
  // in the text.
  const std::string secret = dir.write("secret.txt", "SECRET-CONTENT").string();
  const std::string dtd = dir.write("evil.dtd", "<!ENTITY leak \"FROM-DTD\">").string();
  const std::string cases[] = {
      "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><r>&ext;</r>",
      "<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r>[&ext;]</r>",
      "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY ext SYSTEM \"http://127.0.0.1:9/x\">]><r>&ext;</r>",
  };
  for (const std::string& text : cases) {
    auto r = parse(text);
    // An external reference is not an error: the document still parses, just without the
    // referenced content.
    ASSERT_TRUE(r) << text << ": " << r.error();
    const std::string content = r->root().text();
    EXPECT_EQ(content.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(content.find("FROM-DTD"), std::string::npos) << text;
  }
}

// Records the events of a streaming parse; stops at an element named "stop".
struct Recorder final : Handler {
  std::vector<std::string> events;
  // Kept as an address so that later rect elements can be checked to arrive with the very same
  // Name object, not merely an equal one.
  const Name* first_rect = nullptr;
  bool start_element(const Name& name, std::span<const Attribute> attributes) override {
    std::string e = "<" + std::string(name.qname) + "|" + std::string(name.ns);
    for (const Attribute& a : attributes) e += " " + std::string(a.qname()) + "=" + std::string(a.value);
    events.push_back(e);
    if (name.local == "rect" && first_rect == nullptr) first_rect = &name;
    if (name.local == "rect") {
      EXPECT_EQ(&name, first_rect);
    }
    // Returning false ends the parse. The event is recorded first, so it is still the last entry
    // afterwards.
    return name.local != "stop";
  }
  bool end_element(const Name& name) override {
    events.push_back("/" + std::string(name.qname));
    return true;
  }
  bool text(std::string_view t) override {
    events.push_back("'" + std::string(t) + "'");
    return true;
  }
};

TEST(Xml, StreamingParseDeliversEventsInOrder) {
  Recorder rec;
  // The entity in the middle does not split the text: a&b arrives as one event. The lone newline
  // before the closing tag gives none.
  auto ok = parse("<svg xmlns='s'><rect w='1'/>a&amp;b<rect/>\n</svg>", rec, {.keep_whitespace_text = false});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"<svg|s", "<rect|s w=1", "/rect", "'a&b'", "<rect|s",
                                                  "/rect", "/svg"}));

  Recorder stopper;
  auto stopped = parse("<a>\n<b/>\n<stop/><c/></a>", stopper);
  ASSERT_FALSE(stopped);
  // The position is the start of the element whose handler refused, and neither its end event nor
  // the following c is delivered.
  EXPECT_EQ(stopped.error(), "parsing stopped at line 3 column 1");
  EXPECT_EQ(stopper.events.back(), "<stop|");
}

TEST(Xml, EscapingForWriters) {
  // Escaping does not look for existing entities, so &amp; is escaped again. Apostrophes stay as
  // they are unless Quotes::Both is asked for.
  const std::pair<std::string, std::string> svg_cases[] = {
      {"A&B", "A&amp;B"},
      {"Say \"hi\"", "Say &quot;hi&quot;"},
      {"a<b>c", "a&lt;b&gt;c"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
      {"line\nbreak\x01", "line\nbreak\x01"},
      {"", ""},
  };
  for (const auto& [in, out] : svg_cases) EXPECT_EQ(escaped(in), out) << in;
  EXPECT_EQ(escaped("<&>\"'", Quotes::Both), "&lt;&amp;&gt;&quot;&apos;");
  std::string buf = "name=\"";
  append_escaped(buf, "R&D 'x'", Quotes::Both);
  EXPECT_EQ(buf, "name=\"R&amp;D &apos;x&apos;");

  // What the writers escape reads back unchanged, in attributes and in text.
  const std::string tricky = "<tag attr=\"v\"> & 'q' &amp; \xC3\xBC ]]>";
  // The sample includes ]]>, which XML does not allow bare in text, and a literal &amp; that must
  // come back as five characters rather than one.
  for (Quotes q : {Quotes::Double, Quotes::Both}) {
    Document doc = must_parse("<a v=\"" + escaped(tricky, q) + "\">" + escaped(tricky, q) + "</a>");
    EXPECT_EQ(doc.root().attribute("v"), tricky);
    EXPECT_EQ(doc.root().text(), tricky);
  }
}

}  // namespace
}  // namespace corvantile::xml
