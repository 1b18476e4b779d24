#pragma once

// The conversion runner's handle on one opened project, and the node
// operations on it: running a node into a `ShapeDocument`, telling how a
// feature builds, measuring a node's solid. Every operation evaluates
// through the handle's one cache, so a file is loaded once per handle and
// what is computed from it is reused from node to node. None writes a file.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/bridge_error.h"
#include "bridge/preview.h"
#include "bridge/shape_document.h"
#include "doc/cache.h"
#include "doc/project.h"

namespace corvantile::bridge {

class BridgeDocument {
 public:
  explicit BridgeDocument(doc::ProjectModel project);

  // A copy of the node, or NoSuchNode.
  std::expected<doc::Node, BridgeError> node(std::uint64_t id) const;
  // A copy of the node, and the project (shared, never changed).
  std::expected<std::pair<doc::Node, std::shared_ptr<const doc::ProjectModel>>, BridgeError> node_and_project(
      std::uint64_t id) const;
  // The project, shared: the handle never changes it, so that every node
  // operation reads it without a copy.
  std::shared_ptr<const doc::ProjectModel> project() const;

  // Under the project lock: the node's shared input from the cache. Then,
  // under the runs lock: the entries of inputs no one else holds any more
  // dropped, and the input's run state (made when new).
  std::expected<std::shared_ptr<InputRunState>, BridgeError> input_run(const doc::Node& node);

  // The number of run states kept.
  std::size_t input_run_count() const;

  cache::DocCache& cache() { return cache_; }

  // The tolerance features are evaluated with, mm.
  static constexpr double kTolerance = 0.05;

 private:
  cache::DocCache cache_;
  mutable std::mutex runs_mutex_;
  std::map<const cache::SharedInput*, std::shared_ptr<InputRunState>> input_runs_;
  std::shared_ptr<const doc::ProjectModel> project_;
  std::unordered_map<std::uint64_t, std::size_t> positions_;  // the first node of each id
  cache::HeldTreeIndex index_{cache_, *project_};             // the project never changes
};

// How a feature node builds.
struct FeatureInfo {
  std::string feature;               // the feature record as compact JSON, as the project stores it
  bool faceted = false;              // built on meshes; false for exact bodies and failed builds
  std::optional<std::string> error;  // why the build failed
  std::vector<std::string> notes;    // the build's notes; none when it failed
};

// A handle on the project read from archive bytes.
std::expected<std::shared_ptr<BridgeDocument>, BridgeError> open_document(std::string_view archive);

// The node's run: an import through its view's pipeline; a text or a sketch
// as a drawing or an extrusion. Groups, planes and features are refused
// (kind 10).
std::expected<ShapeDocument, BridgeError> run_node(BridgeDocument& handle, std::uint64_t id);

// How the feature node builds; a failed build is answered in the record.
// Kind 13 "node {id} isn't a feature" for any other node.
std::expected<FeatureInfo, BridgeError> feature_info(BridgeDocument& handle, std::uint64_t id);

// The size of the node's solid where it stands.
std::expected<MeasureInfo, BridgeError> measure_info(BridgeDocument& handle, std::uint64_t id);

}  // namespace corvantile::bridge
