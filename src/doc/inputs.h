#pragma once

// The imported files of a run: the shared record of an import node's file,
// and the mesh steps memoised in it (loaded and repaired, prepared, and the
// prepared bodies moved by the node's origin mode). Keys reset the settings
// a step does not depend on, so changing only those reuses the step.

#include <memory>
#include <string_view>

#include "core/mesh/mesh.h"
#include "core/mesh/prepare.h"
#include "core/options/options.h"
#include "doc/cache.h"
#include "doc/doc_error.h"
#include "doc/project.h"
#include "doc/records.h"

namespace corvantile::cache {

// The run's record of the node's file. Unsupported "{name} isn't made from a
// file" for another kind; Project "the project has no file {asset}".
doc::DocResult<std::shared_ptr<SharedInput>> input_record(DocCache& cache, const doc::Document& project,
                                                          const doc::Node& node);

// An advice or note of the mesh path with each option it names by its
// command-line flag named instead by its path in an import's option set, as
// a project sets it: "try --repair" becomes "try
// options.mesh_to_solid.repair".
std::string mesh_option_paths(std::string_view text);

// The set's mesh group named by the set's name, else by the file's stem.
options::MeshOptions mesh_options(const options::OptionsJson& o, std::string_view file);

// A copy with coplanar_angle 0.5, simplify_edges on, prismatic off and
// format step: settings the loaded and prepared meshes do not depend on.
options::MeshOptions load_key_options(const options::MeshOptions& m);

doc::DocResult<std::shared_ptr<const mesh::LoadedMesh>> repaired_mesh(SharedInput& input,
                                                                      const options::MeshOptions& m);
doc::DocResult<std::shared_ptr<const mesh::PreparedModel>> prepared_mesh(SharedInput& input,
                                                                         const options::OptionsJson& o);

// A private copy of a prepared result.
mesh::PreparedModel prepared_parts(const mesh::PreparedModel& p);

// The prepared bodies, copied and moved by the set's origin mode.
doc::DocResult<mesh::PreparedModel> positioned_mesh(SharedInput& input, const options::OptionsJson& o);

// Reads the file of an import node as its evaluation first reads it, with
// the node's own options: a mesh (STEP among them) loaded, welded and
// repaired as asked, vector art imported into its sketch; what is read is
// not kept. The reader's error (the node's asset missing: Project) when
// the file can't be read.
doc::DocResult<void> read_as_evaluated(const doc::Document& project, const doc::Node& node);

}  // namespace corvantile::cache
