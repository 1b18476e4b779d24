#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model/trimesh.h"
#include "core/occt/occt_step.h"
#include "core/report.h"

// STEP files read as triangle meshes: the boundary-representation shells of
// the file, each meshed by the first reader or, where that leaves a flawed
// or no mesh, by the second, placed where the product structure uses them,
// in one soup in the file's own length unit.
namespace corvantile::step_read {

using mesh::SoupTri;
using occt_step::PolygonMesh;
using occt_step::ShellEntry;

// What the STEP reader hands the mesh loader: the scale from the file's
// length unit to millimetres (absent when the file names none), the
// triangle soup in file units, the product name, the shells read, how many
// of them the second reader read, and its warnings (shells left out, an
// assembly flattened).
struct StepMesh {
  std::optional<double> unit_scale;
  std::vector<SoupTri> triangles;
  // Where each placed shell's triangles end in the soup (counts, ascending).
  std::vector<std::uint64_t> shell_ends;
  // Per placed shell, 1 when it is a void of its solid (the file states it
  // so), else 0.
  std::vector<std::uint8_t> shell_voids;
  std::string name;
  std::uint64_t shells = 0;
  std::uint64_t second_reader_shells = 0;
  std::vector<core::Note> notes;
};
// Reads the file: `step_tolerance` (mm) is the largest distance a triangle
// may stray from a curved face, `merge_distance` (mm) the weld distance the
// readers' meshes are measured at. Errors: `MeshParse` "STEP: the file isn't
// text" (not UTF-8), "STEP: can't parse the file" (no exchange structure at
// the very start, or one the parser refuses); `Unsupported` "STEP: no shell
// could be read (the file may use geometry Corvantile can't read)".
core::CoreResult<StepMesh> read_step_mesh(std::string_view bytes, double step_tolerance,
                                          double merge_distance);

// The STEP reader as the mesh loader calls it: the one installed with
// `set_step_reader`, else `read_step_mesh` in this process.
core::CoreResult<StepMesh> read_step_file(std::string_view bytes, double step_tolerance,
                                          double merge_distance);

// A reader of STEP files elsewhere (the command line reads them in a helper
// process that a crash of the modelling library cannot take down). Set once
// before any read; null goes back to reading in this process.
using StepReader = core::CoreResult<StepMesh> (*)(std::string_view bytes, double step_tolerance,
                                                  double merge_distance);
void set_step_reader(StepReader reader);

// The outcome of a STEP read as a stream of bytes on a file descriptor, and
// back: the way a helper process hands its mesh over. `write_step_result`
// answers whether every byte went out; `read_step_result` gives none for a
// stream that is cut short or not of this form.
bool write_step_result(int fd, const core::CoreResult<StepMesh>& result);
std::optional<core::CoreResult<StepMesh>> read_step_result(int fd);

// Millimetres per unit of the file's length unit, or none. The unit that the
// file's geometric context assigns decides; without one, the first length
// unit statement (in file order) that names inches, feet or metres does.
// Names are matched without regard to case.
std::optional<double> detect_length_unit(std::string_view text);

// The name of the first PRODUCT record: its name, else its id, else empty.
std::string product_name(std::string_view text);

// The triangles of a polygon mesh: triangles as they are, then each quad
// (a, b, c, d) as (a, b, c), (a, c, d), then each larger polygon as a fan
// from its first corner. Faces with an index out of range are left out.
std::vector<SoupTri> polygon_triangles(const PolygonMesh& mesh);

// The two readers as the shell choice sees them: the mesh of one shell in
// its own coordinates, or none.
class ShellReaders {
 public:
  virtual ~ShellReaders() = default;
  virtual std::optional<PolygonMesh> first(std::uint64_t shell) = 0;
  virtual std::optional<PolygonMesh> second(std::uint64_t shell) = 0;
};

// The shells' triangles, placed, and what the choice counted and noted.
struct ShellSoup {
  std::vector<SoupTri> triangles;
  // Where each placed shell's triangles end, and whether it is a void.
  std::vector<std::uint64_t> shell_ends;
  std::vector<std::uint8_t> shell_voids;
  // Uses of shells that gave triangles, and of those the uses whose mesh
  // came from the second reader.
  std::uint64_t shells = 0;
  std::uint64_t second_reader_shells = 0;
  std::vector<core::Note> notes;
};

// Chooses each shell's mesh in list order: the first reader's when, welded
// at `weld_distance`, it has triangles and no open or non-manifold edge;
// otherwise the second reader's when it has triangles and fewer such edges
// (or the first has none at all). The chosen mesh is copied to every place
// of the shell (once, unplaced, when it has none). A shell neither reader
// meshes gets a warning; so does a shell left unplaced in an assembly.
ShellSoup collect_shells(std::span<const ShellEntry> shells, ShellReaders& readers, double weld_distance,
                         bool assembly);

}  // namespace corvantile::step_read
