#pragma once

#include <optional>
#include <utility>

#include "core/util/pool.h"

namespace corvantile::same_on_pool {

// What `run` gives with the worker pool held to the calling thread, then on
// the whole pool: parallel work must come out the same either way.
template <class Run>
auto alone_then_pooled(Run&& run) {
  using Answer = decltype(run());
  std::optional<Answer> alone;
  {
    const pool::ThreadLimit one(1);
    alone.emplace(run());
  }
  Answer pooled = run();
  return std::pair<Answer, Answer>(std::move(*alone), std::move(pooled));
}

}  // namespace corvantile::same_on_pool
