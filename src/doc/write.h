#pragma once

// The JSON forms of the document records. Every record has one serialiser
// that emits its keys in declaration order, with its omissions, into a sink;
// the three sinks give the pretty text of project.json, the compact text of
// memo keys and the value tree of the `set` command, so all three forms
// carry the same keys and omissions by construction.
//
// Numbers: integers in decimal; floats in the shortest round-trip form of
// numfmt::json_float, non-finite ones as null. Strings escape quotation
// mark, backslash and control characters; everything else is UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/options/options.h"
#include "core/options/value_read.h"
#include "doc/records.h"

namespace corvantile::doc {

using value_read::Json;

class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // The key of the next member of the open object.
  virtual void key(std::string_view k) = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void integer(std::uint64_t n) = 0;
  // A negative integer of a free JSON value.
  virtual void signed_integer(std::int64_t n) = 0;
  // Non-finite values are written as null.
  virtual void number(double x) = 0;
  virtual void string(std::string_view s) = 0;
};

// Text into a buffer the caller owns. Pretty: a line feed and two spaces
// per depth before each member and element, ": " after keys, "{}" and "[]"
// for empty containers; `depth` is the depth of the first value written.
// Compact: no white space at all.
class TextSink final : public JsonSink {
 public:
  TextSink(std::string& out, bool pretty, std::size_t depth = 0);
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k) override;
  void null() override;
  void boolean(bool b) override;
  void integer(std::uint64_t n) override;
  void signed_integer(std::int64_t n) override;
  void number(double x) override;
  void string(std::string_view s) override;

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string& out_;
  bool pretty_;
  std::size_t base_;
  std::vector<std::size_t> counts_;  // members written per open container
  bool after_key_ = false;
};

// A value tree; its objects keep their keys in byte order.
class ValueSink final : public JsonSink {
 public:
  void begin_object() override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void key(std::string_view k) override;
  void null() override;
  void boolean(bool b) override;
  void integer(std::uint64_t n) override;
  void signed_integer(std::int64_t n) override;
  void number(double x) override;
  void string(std::string_view s) override;
  // The finished value.
  Json take();

 private:
  void put(Json v);

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
};

// ---- serialisers -----------------------------------------------------------

void write(JsonSink& s, const Node& node);
void write(JsonSink& s, const Transform& t);
void write(JsonSink& s, const Entity& e);
void write(JsonSink& s, const Shape& shape);
void write(JsonSink& s, const Feature& f);
void write(JsonSink& s, const Profile& p);
void write(JsonSink& s, const FacePoint& p);
void write(JsonSink& s, const EdgeRef& r);
void write(JsonSink& s, const options::OptionsJson& o);
// The members of a node's kind: "kind" and the kind's keys, inside an open
// object.
void write_kind_members(JsonSink& s, const NodeKind& kind);
// Any JSON value (the free values of a project), keys in byte order.
void write(JsonSink& s, const Json& v);

// Whether every number a node holds is finite: what a saved project can
// read back (a non-finite number is written as null).
bool all_finite(const Node& node);

// ---- entry points ------------------------------------------------------------

// Appends a node to a pretty writer positioned as an array element.
void write_node_pretty(const Node& node, TextSink& sink);
std::string write_node_compact(const Node& node);
// {"kind": …, and the kind's keys}.
std::string write_kind_compact(const NodeKind& kind);
// {"feature": …, and the feature's keys}.
std::string write_feature_compact(const Feature& feature);
Json node_to_value(const Node& node);
// Only tests call it: one entity's JSON form, tested alone.
Json entity_to_value(const Entity& entity);
Json entities_to_value(const EntityList& entities);
Json transform_to_value(const Transform& t);
Json node_view_to_value(NodeView view);

}  // namespace corvantile::doc
