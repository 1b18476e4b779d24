/*
 * Builds key texts and keeps the stores through which one evaluation run reuses imported files,
 * sketch memos, built features and the tree index. A method locks just the mutex of the store it
 * touches and hands back a shared pointer, a copy or a number, so the caller works on the result
 * after the lock is gone.
 */
#include "doc/cache.h"

#include <cmath>
#include <string>

#include "core/util/json.h"

namespace corvantile::cache {

namespace {

// The separator also follows the last part, and JSON text escapes control characters, so parts
// can't run together: 1 and 23 give "1\x1F23\x1F", 12 and 3 give "12\x1F3\x1F".
void append_part(const doc::MemoKeyPart& part, std::string& out) {
  part.append(out);
  out.push_back('\x1F');
}

}  // namespace

std::string memo_key(std::span<const std::reference_wrapper<const doc::MemoKeyPart>> parts) {
  std::string out;
  for (const doc::MemoKeyPart& p : parts) append_part(p, out);
  return out;
}

std::string memo_key(std::initializer_list<std::reference_wrapper<const doc::MemoKeyPart>> parts) {
  return memo_key(
      std::span<const std::reference_wrapper<const doc::MemoKeyPart>>(parts.begin(), parts.size()));
}

std::string font_key(const doc::Document& project) {
  std::string out;
  bool first = true;
  for (const auto& f : sketch::project_fonts(project)) {
    // Separators go between fonts here, with none at the end, unlike in `memo_key`.
    if (!first) out.push_back('\x1F');
    first = false;
    out.append(f.path);
    out.push_back(':');
    out += std::to_string(f.data ? f.data->size() : 0);
  }
  return out;
}

std::shared_ptr<SharedInput> DocCache::shared_input(const InputKey& key, const SharedBytes& data,
                                                    std::vector<SharedBytes> fonts, doc::InputKind input) {
  std::lock_guard lock(inputs_mutex_);
  auto it = inputs_.find(key);
  if (it != inputs_.end()) {
    const SharedBytes& held = it->second->data;
    // The same buffer settles it at once; otherwise contents are compared just for equal lengths.
    const bool same = held == data || (held && data && held->size() == data->size() && *held == *data);
    // On a hit the `fonts` and `input` arguments are dropped, and the record keeps those it was
    // made with.
    if (same) return it->second;
  }
  auto made = std::make_shared<SharedInput>();
  made->name = key.file;
  made->fonts = std::move(fonts);
  made->data = data;
  made->input = input;
  inputs_.insert_or_assign(key, made);
  return made;
}

std::shared_ptr<Memo<geom2d::VectorSketch>> DocCache::node_memo(std::uint64_t node_id) {
  std::lock_guard lock(node_memos_mutex_);
  auto& slot = node_memos_[node_id];
  // Filled under the lock, so two threads asking first for one node get the same memo.
  if (!slot) slot = std::make_shared<Memo<geom2d::VectorSketch>>();
  return slot;
}

std::optional<FeatureEntry> DocCache::feature_result(std::uint64_t node_id, double tolerance) const {
  std::lock_guard lock(features_mutex_);
  // The tolerance must match exactly: a result stored at 0.1 isn't found at 0.05. The entry's own
  // key text isn't compared here.
  auto it = feature_results_.find({node_id, tolerance});
  if (it == feature_results_.end()) return std::nullopt;
  return it->second;
}

void DocCache::put_feature_result(std::uint64_t node_id, double tolerance, FeatureEntry entry) {
  std::lock_guard lock(features_mutex_);
  feature_results_.insert_or_assign({node_id, tolerance}, std::move(entry));
}

std::uint64_t DocCache::intern_key(std::string_view text) {
  std::lock_guard lock(interned_mutex_);
  if (auto it = interned_.find(text); it != interned_.end()) return it->second;
  // Nothing is erased from the map, so its size plus one is unused: the third distinct text gets
  // 3.
  const std::uint64_t number = interned_.size() + 1;
  interned_.emplace(std::string(text), number);
  return number;
}

std::shared_ptr<const command::TreeIndex> DocCache::held_index(const doc::Document& document) const {
  std::lock_guard lock(index_mutex_);
  return indexed_ == &document ? index_ : nullptr;
}

HeldTreeIndex::HeldTreeIndex(DocCache& cache, const doc::Document& document) : cache_(cache) {
  // Built before the lock is taken, so `held_index` doesn't wait for it.
  auto index = std::make_shared<const command::TreeIndex>(document.nodes);
  std::lock_guard lock(cache_.index_mutex_);
  cache_.indexed_ = &document;
  cache_.index_ = std::move(index);
}

HeldTreeIndex::~HeldTreeIndex() {
  std::lock_guard lock(cache_.index_mutex_);
  cache_.indexed_ = nullptr;
  cache_.index_.reset();
}

}  // namespace corvantile::cache

namespace corvantile::sketch {

std::vector<ProjectFont> project_fonts(const doc::Document& project) {
  constexpr std::string_view kFolder = "assets/fonts/";
  std::vector<ProjectFont> out;
  // Paths are sorted, so those in the folder follow each other from here and the first other path
  // ends the run.
  for (auto it = project.assets.lower_bound(std::string(kFolder)); it != project.assets.end(); ++it) {
    if (!it->first.starts_with(kFolder)) break;
    // Fonts are loaded with the project: they never wait in the archive.
    if (doc::SharedBytes bytes = it->second.held()) out.push_back({it->first, std::move(bytes)});
  }
  return out;
}

}  // namespace corvantile::sketch
