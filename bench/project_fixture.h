/*
 * Generates small input files as text, packs them into a project model and saves that as an
 * archive, so the benchmarks need no sample files. write_project drives it: in each of five rounds
 * it calls the four generators and stores every result as an asset with a node pointing at it. The
 * STEP text is not written by hand but made from the STL box through the conversion pipeline.
 * Nothing here deletes the archive, so the caller has to.
 */
#pragma once

// The project of the project benchmarks: 20 imports, five each of SVG
// (extruded), DXF (a sketch), STL and STEP (solids), every file its own
// asset.

#include <filesystem>
#include <fstream>
#include <string>

#include "core/options/options.h"
#include "doc/project.h"
#include "pipeline/pipeline.h"

namespace corvantile::bench {

// The normal is written as zero, which leaves the facing of the triangle to the order of a, b and
// c.
inline std::string facet(const char* a, const char* b, const char* c) {
  return std::string("facet normal 0 0 0\nouter loop\nvertex ") + a + "\nvertex " + b + "\nvertex " + c +
         "\nendloop\nendfacet\n";
}

// A closed box of side `s` as ASCII STL.
inline std::string box_stl(double s) {
  // The bits of the index give the corner: bit 0 is x, bit 1 is y, bit 2 is z. Index 5 (binary
  // 101) is "S 0 S".
  const std::string v[8] = {"0 0 0", "S 0 0", "0 S 0", "S S 0", "0 0 S", "S 0 S", "0 S S", "S S S"};
  std::string corners[8];
  const std::string side = std::to_string(s);
  for (int i = 0; i < 8; ++i) {
    corners[i] = v[i];
    // This ends because the number put in contains no 'S'. For s = 10, "S 0 S" becomes "10.000000
    // 0 10.000000".
    for (std::size_t p; (p = corners[i].find('S')) != std::string::npos;) corners[i].replace(p, 1, side);
  }
  // Two triangles per side, each wound counter-clockwise seen from outside: {0, 2, 1} on the
  // bottom faces down. Swapping two indices would turn that triangle inward.
  const int tris[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                           {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  std::string out = "solid box\n";
  for (const auto& t : tris)
    out += facet(corners[t[0]].c_str(), corners[t[1]].c_str(), corners[t[2]].c_str());
  return out + "endsolid box\n";
}

// Runs a whole load, solid export and encode for every call, so keep it out of timed loops.
inline std::string box_step(double s) {
  const std::string stl = box_stl(s);
  const options::MeshOptions o;
  auto loaded = pipeline::load_mesh(stl, core::InputFormat::Stl, o);
  auto request = pipeline::solid_export(*loaded, o, /*write=*/true);
  auto out = pipeline::encode(std::move(request->request));
  return std::string(out->data.begin(), out->data.end());
}

// Only the rectangle's width depends on i (20 to 24 for i = 0 to 4), enough to make each drawing
// different.
inline std::string svg(int i) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm" viewBox="0 0 100 100">)"
         R"(<rect x="10" y="10" width=")" +
         std::to_string(20 + i) +
         R"(" height="30"/><circle cx="70" cy="70" r="12"/>)"
         R"(<path d="M 10 90 C 30 60 60 120 90 90 Z"/></svg>)";
}

// DXF is read as pairs of lines, a group code and then its value, so an edit must keep the pairs
// whole. The circle at (20, 15) stays inside the 40 × 30 outline while its radius is below 15; the
// largest used is 9.
inline std::string dxf(int i) {
  const std::string r = std::to_string(5 + i);
  return "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n8\nCUT\n90\n4\n70\n1\n10\n0\n20\n0\n10\n40\n20\n0\n10\n40\n"
         "20\n30\n10\n0\n"
         "20\n30\n0\nCIRCLE\n8\nHOLES\n10\n20\n20\n15\n40\n" +
         r + "\n0\nENDSEC\n0\nEOF\n";
}

// Writes the project to a temporary file named `name` and returns its path.
inline std::filesystem::path write_project(const std::string& name) {
  doc::ProjectModel p;
  p.name = "bench";
  std::uint64_t id = 1;
  const auto add = [&](std::string file, std::string bytes, doc::InputKind kind, doc::NodeView view) {
    // The key must equal k.asset below, as the node finds its bytes by that path.
    p.assets["assets/" + file] = std::make_shared<const std::string>(std::move(bytes));
    doc::Node n;
    n.id = id++;
    n.name = file;
    doc::kind::Import k;
    k.asset = "assets/" + file;
    k.file = file;
    k.input = kind;
    k.view = view;
    k.options = options::default_options();
    n.kind = std::move(k);
    p.nodes.push_back(std::move(n));
  };
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    add("art" + n + ".svg", svg(i), doc::InputKind::Svg, doc::NodeView::Extrude);
    add("plan" + n + ".dxf", dxf(i), doc::InputKind::Dxf, doc::NodeView::Sketch);
    add("box" + n + ".stl", box_stl(10.0 + i), doc::InputKind::Stl, doc::NodeView::Solidify);
    add("part" + n + ".step", box_step(20.0 + i), doc::InputKind::Step, doc::NodeView::Solidify);
  }
  // The lambda has advanced id to 21 after 20 nodes, the first free id.
  p.next_id = id;
  const auto path = std::filesystem::temp_directory_path() / name;
  // The unnamed stream closes at the end of this statement, so the file is complete before its
  // path is returned. An earlier file of that name is overwritten.
  std::ofstream(path, std::ios::binary) << project::project_archive(p).value();
  return path;
}

}  // namespace corvantile::bench
