#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The entry table of the STEP writer's plug-in library (over OpenCASCADE's
// exchange toolkits), which `corvantile_brep_step_entry` hands out;
// brep_step.cpp forwards to it. The kernel's own toolkits (the shapes) are
// the program's: a shape is handed over as it is.
namespace corvantile::brep::step_plugin {

inline constexpr std::uint32_t kPluginVersion = 1;

// What a write gives: the text, or why there is none.
struct Written {
  std::string text;
  // Empty when the text was written; else what stopped it: the writer's
  // refusal, or the text of what the platform threw (`thrown`).
  std::string error;
  bool thrown = false;
};

// Runs `chunk(k)` for k = 0 … count − 1 on the program's pool.
using RunChunks = void (*)(std::size_t count, const std::function<void(std::size_t)>& chunk);

struct PluginApi {
  std::uint32_t version;
  // Builds the writer's tables (the schema's entity types, a session and
  // its settings). Nothing thrown leaves it.
  void (*prepare)();
  // The STEP text of `shape` (a TopoDS_Shape), its printing shared out by
  // `run_chunks`. One write at a time.
  Written (*write)(const void* shape, RunChunks run_chunks);
  // Frees what the last write left (its session and printed lines), which
  // the next write would free first.
  void (*free_leftovers)();
};

}  // namespace corvantile::brep::step_plugin

// The plug-in library's one exported function: its entry table.
extern "C" __attribute__((visibility("default"))) const void* corvantile_brep_step_entry();
