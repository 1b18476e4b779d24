#include "doc/memo_key_part.h"

#include "core/options/options_json.h"
#include "doc/write.h"

namespace corvantile::doc {

value_read::Json VectorOptionsPart::to_value() const {
  return sketch::serialize_vector_options(o_);
}

value_read::Json MeshOptionsPart::to_value() const {
  return mesh_options_to_value(o_);
}

value_read::Json TextOptionsPart::to_value() const {
  return text_options_to_value(o_);
}

value_read::Json SectionOptionsPart::to_value() const {
  return section_options_to_value(o_);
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

}  // namespace corvantile::doc
