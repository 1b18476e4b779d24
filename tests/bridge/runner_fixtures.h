#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "../core/mesh/mesh_fixtures.h"
#include "bridge/bridge_document.h"
#include "core/options/options.h"
#include "doc/project.h"
#include "pipeline/pipeline.h"

// Small projects for the runner tests, built in memory.
namespace corvantile::runner_fixtures {

// A 40 × 30 mm drawing: a closed rectangle from (10, 20) on the canvas and
// an open line.
inline const char* kLogoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100">)"
    R"(<rect x="10" y="50" width="40" height="30"/><path d="M 60 10 L 70 10" fill="none" stroke="black"/></svg>)";

inline std::string cube_stl(geom3d::Vec3 origin = {}, double size = 10.0) {
  return mesh_fixtures::ascii_stl(mesh_fixtures::soup_of(mesh_fixtures::cube(origin, size)));
}

// The cube as a STEP file written by the solid pipeline.
inline std::string cube_step(double size = 10.0) {
  const options::MeshOptions o;
  auto loaded = pipeline::load_mesh(cube_stl({}, size), core::InputFormat::Stl, o);
  auto request = pipeline::solid_export(*loaded, o, /*write=*/true);
  auto out = pipeline::encode(std::move(request->request));
  return std::string(out->data.begin(), out->data.end());
}

inline doc::Node import_node(std::uint64_t id, std::string name, std::string asset, std::string file,
                             doc::InputKind input, doc::NodeView view,
                             options::OptionsJson o = options::default_options()) {
  doc::Node n;
  n.id = id;
  n.name = std::move(name);
  doc::kind::Import k;
  k.asset = std::move(asset);
  k.file = std::move(file);
  k.input = input;
  k.view = view;
  k.options = std::move(o);
  n.kind = std::move(k);
  return n;
}

// A project holding the file under "assets/{file}".
inline void add_asset(doc::ProjectModel& p, const std::string& file, std::string bytes) {
  p.assets["assets/" + file] = std::make_shared<const std::string>(std::move(bytes));
}

}  // namespace corvantile::runner_fixtures
