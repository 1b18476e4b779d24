#pragma once

// The caches of one evaluation run. A `DocCache` lives as long as the run
// that made it and is handed by reference to every evaluation call; it holds
// the imported files of the run (`SharedInput`), one memo of sketches per
// text or sketch node, and the built features.
//
// Every memo keeps at most two results, newest first, under key texts built
// by `memo_key` from the settings the computation depends on. No lock is
// held while a value is computed, and no two of these locks are ever held
// at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh/prepare.h"
#include "core/model/sketch.h"
#include "core/progress.h"
#include "doc/command_tree.h"
#include "doc/doc_error.h"
#include "doc/memo_key_part.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::eval {
// A built feature; defined by feature evaluation.
struct EvalResult;
}  // namespace corvantile::eval

namespace corvantile::cache {

using doc::SharedBytes;

// Up to two values under key texts, newest first. Values are immutable once
// stored; a hit hands out another reference to the same value.
template <typename V>
class Memo {
 public:
  using Value = std::shared_ptr<const V>;

  // The value stored under exactly this key, made the newest entry; null
  // when there is none.
  Value get(std::string_view key) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first.size() != key.size() || entries_[i].first != key) continue;
      auto entry = std::move(entries_[i]);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      Value v = entry.second;
      entries_.insert(entries_.begin(), std::move(entry));
      return v;
    }
    return nullptr;
  }

  // Stores the value as the newest entry: every entry with an equal key
  // goes, and only the two newest entries stay.
  void put(std::string key, Value value) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
    entries_.insert(entries_.begin(), {std::move(key), std::move(value)});
    if (entries_.size() > kCapacity) entries_.resize(kCapacity);
  }

  // The keys, newest first.
  std::vector<std::string> keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

 private:
  static constexpr std::size_t kCapacity = 2;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> entries_;
};

// The memoised computation: a hit returns the stored value; a miss runs
// `compute` with no lock held. A failure stores nothing; a result finished
// while the calling thread's progress reporter is cancelled is returned but
// not stored, so no result of a cancelled run is reused.
template <typename V, typename Compute>
auto memoised(Memo<V>& memo, std::string key, Compute&& compute)
    -> std::expected<typename Memo<V>::Value, typename std::invoke_result_t<Compute>::error_type> {
  if (auto hit = memo.get(key)) return hit;
  auto made = std::forward<Compute>(compute)();
  if (!made) return std::unexpected(std::move(made.error()));
  auto shared = std::make_shared<const V>(std::move(*made));
  if (progress::cancel_requested()) return shared;
  memo.put(std::move(key), shared);
  return shared;
}

// One imported file as evaluation sees it: its bytes (the project's own
// buffer), the project's fonts, and the memos of what is computed from it.
struct SharedInput {
  std::string name;                // the import node's "file"
  std::vector<SharedBytes> fonts;  // the project's fonts, in asset-path order
  SharedBytes data;                // the imported file's content
  doc::InputKind input = doc::InputKind::Svg;
  Memo<geom2d::VectorSketch> outlines;  // vector art read as a sketch
  Memo<mesh::LoadedMesh> repaired;      // the loaded and repaired mesh
  Memo<mesh::PreparedModel> prepared;   // the prepared bodies and their report
  Memo<geom2d::VectorSketch> sections;  // a section or silhouette as a sketch
};

// What names an imported file in a run: its asset path, its file name and
// the project's font key, ordered in that order, byte by byte.
struct InputKey {
  std::string asset;
  std::string file;
  std::string font_key;
  auto operator<=>(const InputKey&) const = default;
};

// A built feature under its key text.
struct FeatureEntry {
  std::string key;
  std::shared_ptr<const eval::EvalResult> result;
};

class DocCache {
 public:
  // The record of an imported file: the stored one when its bytes equal
  // `data`, else a new one with empty memos (replacing the stored one, which
  // lives on in its other holders).
  std::shared_ptr<SharedInput> shared_input(const InputKey& key, const SharedBytes& data,
                                            std::vector<SharedBytes> fonts, doc::InputKind input);

  // The memo of a text or sketch node, created empty on first use.
  std::shared_ptr<Memo<geom2d::VectorSketch>> node_memo(std::uint64_t node_id);

  // The built feature under (node id, chordal tolerance), if any.
  std::optional<FeatureEntry> feature_result(std::uint64_t node_id, double tolerance) const;
  void put_feature_result(std::uint64_t node_id, double tolerance, FeatureEntry entry);

  // A number standing for the text in this cache: equal texts get the same
  // number, different texts different ones. Feature keys name the subtrees
  // of their inputs by these numbers, so a key stays as long as the
  // feature's own record and its children's, however deep the tree.
  std::uint64_t intern_key(std::string_view text);

  // The tree index of the document while a `HeldTreeIndex` holds it for
  // this cache; null otherwise.
  std::shared_ptr<const command::TreeIndex> held_index(const doc::Document& document) const;

 private:
  friend class HeldTreeIndex;
  mutable std::mutex index_mutex_;
  const doc::Document* indexed_ = nullptr;
  std::shared_ptr<const command::TreeIndex> index_;

  std::mutex inputs_mutex_;
  std::map<InputKey, std::shared_ptr<SharedInput>> inputs_;
  std::mutex node_memos_mutex_;
  std::map<std::uint64_t, std::shared_ptr<Memo<geom2d::VectorSketch>>> node_memos_;
  mutable std::mutex features_mutex_;
  std::map<std::pair<std::uint64_t, double>, FeatureEntry> feature_results_;
  std::mutex interned_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> interned_;
};

// While it lives, every evaluation through the cache takes the document's
// tree index built here once, instead of once per evaluated node: the
// holder promises that the document's nodes don't change meanwhile (an
// action that measures or exports every node of a project it only reads).
class HeldTreeIndex {
 public:
  HeldTreeIndex(DocCache& cache, const doc::Document& document);
  ~HeldTreeIndex();
  HeldTreeIndex(const HeldTreeIndex&) = delete;
  HeldTreeIndex& operator=(const HeldTreeIndex&) = delete;

 private:
  DocCache& cache_;
};

// The key text of the parts: each part's compact JSON text, negative zeros
// made positive and object members in byte order, followed by the byte
// 0x1F. No parts give the empty text.
std::string memo_key(std::span<const std::reference_wrapper<const doc::MemoKeyPart>> parts);
std::string memo_key(std::initializer_list<std::reference_wrapper<const doc::MemoKeyPart>> parts);

// The text naming the project's fonts: "{asset path}:{length}" per font, in
// asset-path order, joined by 0x1F; empty without fonts.
std::string font_key(const doc::Document& project);

}  // namespace corvantile::cache

namespace corvantile::sketch {

// One font of the project: its asset path and its bytes (not copied).
struct ProjectFont {
  std::string_view path;
  cache::SharedBytes data;
};

// The assets under "assets/fonts/", in byte order of their paths.
std::vector<ProjectFont> project_fonts(const doc::Document& project);

}  // namespace corvantile::sketch
