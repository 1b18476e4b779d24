#pragma once

// The building of feature nodes, and the state one evaluation shares
// between a feature and the features beneath it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/cache.h"
#include "doc/command_tree.h"
#include "doc/doc_error.h"
#include "doc/eval_kernel.h"
#include "doc/eval_records.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::eval {

// One evaluation from the node a caller asked for down through its inputs:
// the project's tree index, the key numbers of the subtrees met so far and
// the font key, each computed once.
class Run {
 public:
  Run(cache::DocCache& cache, const doc::Document& project);

  cache::DocCache& cache;
  const doc::Document& project;
  const Kernel& kernel;
  // The project's tree index: the one the cache holds, else built for this run.
  std::shared_ptr<const command::TreeIndex> index_holder;
  const command::TreeIndex& index;
  // The node whose body the caller meshes at the run's tolerance once it is
  // made, if any: the boolean that makes it tessellates it beside its
  // checks.
  const doc::Node* meshed = nullptr;
  // The node whose body the caller writes as STEP at the run's tolerance
  // once it is made, if any: the fillet or chamfer that makes it writes it
  // beside its checks.
  const doc::Node* written = nullptr;
  // The node being made as the first body of a boolean that trusts it
  // (`target_body_in`), if any: the boolean that makes it keeps its result
  // in the engine's form for that boolean.
  const doc::Node* targeted = nullptr;

  // The node's children in node order.
  std::vector<const doc::Node*> children(const doc::Node& node) const;
  // The feature's key text: its own record, each child whole with the key
  // number of the child's subtree, and the project's font key.
  const std::string& feature_key(const doc::Node& node);
  // Unsupported when some node under `node` lies more than
  // kMaxFeatureDepth levels below it.
  doc::DocResult<void> check_depth(const doc::Node& node) const;
  // Unsupported when the features of the tree under `node` (itself
  // included) would make more than kMaxCopies copies of the bodies beneath
  // them: counted from the records alone, before anything is built (a
  // boolean of more than kMaxOperands inputs is refused as its inputs are
  // made, unless they lie apart).
  doc::DocResult<void> check_work(const doc::Node& node) const;

 private:
  // The text of a subtree: the node's kind, then per child its compact text
  // and the number of its own subtree text.
  std::string subtree_text(const doc::Node& node);
  std::map<std::uint64_t, std::uint64_t> subtree_numbers_;
  std::map<std::uint64_t, std::string> feature_keys_;
  std::optional<std::string> font_key_;
};

// The body of any node within a run: a feature through the feature branch,
// any other node by its view (doc/view_eval). A feature's result left
// unchecked by its boolean is checked whole here first; where that fails,
// the feature is built again with each boolean checked in full (and a
// boolean that fails its checks made on meshes), and the cache keeps that.
doc::DocResult<EvalPtr> evaluate_in(Run& run, const doc::Node& node, double tolerance);
doc::DocResult<lib::BuiltBody> input_body_in(Run& run, const doc::Node& input, double tolerance);
// The feature branch: the result as built, perhaps unchecked.
doc::DocResult<EvalPtr> evaluate_feature_node(Run& run, const doc::Node& node, double tolerance);

// A kernel operation's error record as the document reports it:
// Unsupported with the record's detail, which says why in the feature's
// terms (the kind and stage are for tests and traces).
doc::DocError kernel_failure(const solid_error::SolidError& error);

// A kernel result as a body: its message becomes Unsupported (an error
// record as `kernel_failure` says); a faceted body appends "{what} was built
// on meshes: its curved faces are faceted" (or what the result says of its
// faces instead) to the notes and sets the faceted flag.
doc::DocResult<lib::Body> note_build(Made built, const char* what, std::vector<std::string>& notes,
                                     bool& faceted);

struct ProfileInput {
  std::vector<doc::ProfileRegion> regions;
  kernel::PlaneFrame plane;
  double scale = 1.0;
};
// The closed regions of a profile input (scaled by its transform's scale)
// and the sketch plane of its transform.
doc::DocResult<ProfileInput> profile_input(Run& run, const doc::Node& input, std::optional<doc::Point2> pick);

// A boolean's first body as its feature built it: `unchecked` when it is a
// result its own boolean left unchecked (`EvalResult::unchecked`), which a
// further boolean may take as it is.
struct TargetBody {
  lib::BuiltBody built;
  bool unchecked = false;
};
// The input's body for the first place of a boolean: unchecked as built
// when `trust` and the input is placed where it was built, else as
// `input_body_in` gives it. With `carry`, the boolean that makes it keeps
// its result in the engine's form for the boolean that takes it here
// (`Run::targeted`, `lib::CarryAhead`).
doc::DocResult<TargetBody> target_body_in(Run& run, const doc::Node& input, double tolerance, bool trust,
                                          bool carry);
// Whether the run's kernel makes booleans checked for closure and volume
// alone.
bool trusts_booleans(const Kernel& kernel);
// The boolean of a target body (of the node `target`) and `second`;
// `faceted` is set when the target, as taken or checked, is faceted. With
// `trust` and a kernel that `trusts_booleans`, the step is checked for
// closure and volume alone and `unchecked` set when its result is exact;
// where it isn't exact so and the target itself was unchecked, the target is
// checked whole first and the step made as any boolean is. Without, the
// boolean is checked in full.
doc::DocResult<Made> boolean_on_target(Run& run, const doc::Node& target, TargetBody t,
                                       const lib::Body& second, doc::BooleanOp op, double tolerance,
                                       bool trust, bool& faceted, bool& unchecked);

// The new body joined to, cut from or intersected with the target's body;
// the body itself for "new" (the target is not evaluated). With `check_all`
// the boolean is checked in full, else as `boolean_on_target` makes it.
doc::DocResult<lib::Body> combine_with_target(Run& run, const doc::Node* target, lib::Body body,
                                              doc::CombineMode mode, double tolerance,
                                              std::vector<std::string>& notes, bool& faceted, bool check_all,
                                              bool& unchecked);

// One placement per copy; copy 0 is the identity.
std::vector<geom3d::Affine3> pattern_placements(const doc::feature::Pattern& p);
std::vector<lib::Body> pattern_copies(const Kernel& kernel, const std::vector<geom3d::Affine3>& placements,
                                      const lib::Body& body);

// The faces of an exact body or the triangles of a mesh.
std::size_t body_elements(const lib::Body& body);

// The box of a body (minimum x, y, z, maximum x, y, z; the kernel's box of a
// solid, the positions' of a mesh) moved by `placement`; none for an empty
// body.
std::optional<std::array<double, 6>> placed_box(const lib::Body& body, const geom3d::Affine3& placement);
// A box around the box moved by `placement` (its eight corners moved).
std::array<double, 6> moved_box(const std::array<double, 6>& box, const geom3d::Affine3& placement);

// Nothing when a body of this box stays within kMaxReach of the origin and
// measures at most kMaxSpanPerTolerance times `tolerance` across, else
// Unsupported naming `name` and the bound.
doc::DocResult<void> check_box_size(std::string_view name, const std::array<double, 6>& box,
                                    double tolerance);
// The same for a body moved by `placement`. Looks at the body's box only: no
// kernel call that grows with the body's size.
doc::DocResult<void> check_body_size(std::string_view name, const lib::Body& body,
                                     const geom3d::Affine3& placement, double tolerance);

}  // namespace corvantile::eval
