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
  const std::size_t pos = *s->entities.position_of(c.entity);
  std::vector<doc::Entity> pieces;
  std::uint64_t next = s->next_entity;
  for (auto& shape : *shapes) {
    if (auto ok = check_shape(shape); !ok) return std::unexpected(std::move(ok.error()));
    pieces.push_back(doc::Entity{static_cast<std::uint32_t>(next), std::move(shape)});
    ++next;
  }
  s->entities.splice(pos, 1, std::move(pieces));
  return commit_sketch(d, c.id, std::move(s->entities), next);
}

}  // namespace corvantile::command
