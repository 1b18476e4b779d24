/*
 * Merges one JSON value into another and compares two of them, in both cases with an explicit
 * stack of pointer pairs instead of recursion. An option set is patched by turning it into a
 * separate JSON form, merging there and reading the form back, so the caller's set stays as it was
 * even when the result doesn't read.
 */
#include "doc/options_merge.h"

#include <utility>
#include <vector>

#include "core/options/options_json.h"
#include "doc/options_set.h"

namespace corvantile::options {

void merge_json(Json& target, const Json& patch) {
  std::vector<std::pair<Json*, const Json*>> work{{&target, &patch}};
  while (!work.empty()) {
    auto [t, p] = work.back();
    work.pop_back();
    if (!t->is_object() || !p->is_object()) {
      *t = *p;
      continue;
    }
    for (auto it = p->begin(); it != p->end(); ++it) {
      auto found = t->find(it.key());
      if (found == t->end()) {
        (*t)[it.key()] = it.value();
      } else {
        work.emplace_back(&*found, &it.value());
      }
    }
  }
}

doc::DocResult<OptionsJson> merge_options(const OptionsJson& options, const Json& patch) {
  Json form = options_to_value(options);
  merge_json(form, patch);
  return options_from_value(form);
}

namespace {

// Signed and unsigned integers are one kind; floats another.
int kind_of(const Json& v) {
  // A value outside the type enumeration, so it can't be mistaken for another kind. A signed 1 and
  // an unsigned 1 both give -1 and go on to the value comparison.
  if (v.is_number_integer()) return -1;
  return static_cast<int>(v.type());
}

}  // namespace

bool same_json(const Json& a, const Json& b) {
  std::vector<std::pair<const Json*, const Json*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (kind_of(*x) != kind_of(*y)) return false;
    if (x->is_object()) {
      if (x->size() != y->size()) return false;
      // Both objects are walked in step, so equal keys have to come at equal positions.
      for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
        if (i.key() != j.key()) return false;
        work.emplace_back(&i.value(), &j.value());
      }
    } else if (x->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) work.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (*x != *y) {
      return false;
    }
  }
  return true;
}

}  // namespace corvantile::options
