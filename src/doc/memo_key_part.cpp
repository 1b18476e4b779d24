#include "doc/memo_key_part.h"

#include <cmath>

#include "core/options/options_json.h"
#include "core/util/json.h"
#include "doc/write.h"

namespace corvantile::doc {

namespace {

// Negative zeros become positive; nlohmann objects already keep their
// members in byte order, so only the numbers need a pass.
void normalise(value_read::Json& v) {
  // Iterative: key parts are small, but a depth-first stack keeps the walk
  // independent of the nesting.
  std::vector<value_read::Json*> pending{&v};
  while (!pending.empty()) {
    value_read::Json* j = pending.back();
    pending.pop_back();
    if (j->is_number_float()) {
      if (j->get<double>() == 0.0 && std::signbit(j->get<double>())) *j = 0.0;
    } else if (j->is_array() || j->is_object()) {
      for (auto& child : *j) pending.push_back(&child);
    }
  }
}

// Compact text with negative zeros written as zeros.
class KeySink final : public JsonSink {
 public:
  explicit KeySink(std::string& out) : text_(out, /*pretty=*/false) {}
  void begin_object() override { text_.begin_object(); }
  void end_object() override { text_.end_object(); }
  void begin_array() override { text_.begin_array(); }
  void end_array() override { text_.end_array(); }
  void key(std::string_view k) override { text_.key(k); }
  void null() override { text_.null(); }
  void boolean(bool b) override { text_.boolean(b); }
  void integer(std::uint64_t n) override { text_.integer(n); }
  void signed_integer(std::int64_t n) override { text_.signed_integer(n); }
  void number(double x) override { text_.number(x == 0.0 ? 0.0 : x); }
  void string(std::string_view s) override { text_.string(s); }

 private:
  TextSink text_;
};

}  // namespace

void MemoKeyPart::append(std::string& out) const {
  value_read::Json v = to_value();
  normalise(v);
  json::write(v, json::Layout::Compact, out);
}

value_read::Json VectorOptionsPart::to_value() const {
  return options::sketch_options_to_value(o_);
}

value_read::Json MeshOptionsPart::to_value() const {
  return options::mesh_options_to_value(o_);
}

value_read::Json TextOptionsPart::to_value() const {
  return options::text_options_to_value(o_);
}

value_read::Json SectionOptionsPart::to_value() const {
  return options::section_options_to_value(o_);
}

value_read::Json NodeViewPart::to_value() const {
  return node_view_to_value(v_);
}

value_read::Json TextPart::to_value() const {
  return value_read::Json(s_);
}

value_read::Json EntitiesPart::to_value() const {
  return entities_to_value(e_);
}

void EntitiesPart::append(std::string& out) const {
  KeySink sink(out);
  sink.begin_array();
  for (const Entity& e : e_) write(sink, e);
  sink.end_array();
}

}  // namespace corvantile::doc
