// The sketch trimming command: the trimmed entity is replaced, in place, by
// what remains of it, under fresh entity ids.

#include <algorithm>

#include "doc/command_arms.h"
#include "doc/command_checks.h"
#include "doc/command_sketch.h"
#include "doc/trim.h"

namespace corvantile::command {

Result apply_op(Document& d, const op::SketchTrim& c) {
  auto s = sketch_entities(d.nodes, c.id);
  if (!s) return std::unexpected(std::move(s.error()));
  auto trimmed = trim::trim_entity(s->entities, c.entity, c.point);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  // Nothing to trim at the point: the sketch is stored as it stands.
  if (!*trimmed) return commit_sketch(d, c.id, std::move(s->entities), s->next_entity);
  std::vector<doc::Shape>* shapes = &**trimmed;
  auto at = std::ranges::find(s->entities, c.entity, &doc::Entity::id);
  const auto pos = at - s->entities.begin();
  s->entities.erase(at);
  std::uint64_t next = s->next_entity;
  for (std::size_t i = 0; i < shapes->size(); ++i) {
    auto& shape = (*shapes)[i];
    if (auto ok = check_shape(shape); !ok) return std::unexpected(std::move(ok.error()));
    s->entities.insert(s->entities.begin() + pos + static_cast<std::ptrdiff_t>(i),
                       doc::Entity{static_cast<std::uint32_t>(next), std::move(shape)});
    ++next;
  }
  return commit_sketch(d, c.id, std::move(s->entities), next);
}

}  // namespace corvantile::command
