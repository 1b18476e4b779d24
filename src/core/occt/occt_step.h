#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/vec3.h"
#include "core/model/trimesh.h"

// The STEP readers of the platform: one parse of an exchange structure into
// an entity table, and two ways of meshing its shells. This is the only
// module that talks to the solid modelling library; its headers stay in the
// .cpp.
namespace corvantile::occt_step {

using geom3d::Vec3;

using mesh::PolygonMesh;

// Where one use of a shell sits (the map of its location) and whether its
// faces turn inside out there (a reversed use or a mirroring placement).
struct Placement {
  geom3d::Matrix34 m;
  bool reversed = false;
};

// One shell record of the table: its entity number (the n of #n), every
// place the first reader's product-structure transfer put it, in the order
// met (no places: the transfer did not reach the shell), and whether a
// solid names it as one of its voids.
struct ShellEntry {
  std::uint64_t number = 0;
  std::vector<Placement> places;
  bool is_void = false;
};

// What a parse needs besides the text.
struct ReadSettings {
  // Millimetres per unit in which geometry comes out: the file's own length
  // unit keeps its coordinates unconverted. Other length units used by the
  // file are converted to it.
  double unit_mm = 1.0;
  // Chord tolerance of both meshers, in output units (raised to 1e-6).
  double tolerance = 0.05;
  // Gap the second reader sews across, in output units (raised to 1e-6).
  double sew_tolerance = 0.05;
};

// A parsed file. The library keeps process-wide transfer settings, so one
// file at a time is open: a second parse waits until the first file is
// destroyed.
class StepFile {
 public:
  // Parses the whole text (a copy is not kept) and runs the product
  // structure transfer. Records the parser cannot take are listed on the
  // standard error stream, one line each. Absent when the text could not be
  // parsed at all.
  static std::optional<StepFile> parse(std::string_view text, const ReadSettings& settings);

  StepFile(StepFile&&) noexcept;
  StepFile& operator=(StepFile&&) noexcept;
  ~StepFile();

  // The shell records (CLOSED_SHELL, OPEN_SHELL), ascending by number.
  const std::vector<ShellEntry>& shells() const;
  // Whether the file holds assembly usage records.
  bool has_assembly() const;

  // First reader: the shapes of the product-structure transfer, meshed once
  // on the first call (in parallel when they have many faces). The mesh of
  // shell `number` in its own coordinates (faces that did not mesh left
  // out), or absent when the transfer did not reach the shell.
  std::optional<PolygonMesh> mesh_first(std::uint64_t number);
  // Second reader: the shell's faces translated one by one, sewn across
  // gaps up to the sew tolerance, healed and meshed afresh. Absent when no
  // face could be translated.
  std::optional<PolygonMesh> mesh_second(std::uint64_t number);

 private:
  struct Impl;
  explicit StepFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvantile::occt_step
