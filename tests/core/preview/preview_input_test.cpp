/*
 * Renders small cubes to a preview SVG and checks the picture by reading its text: how many faces
 * are drawn, that each is one outline with four corners, and that the body count is printed. Each
 * mesh is first written as STL text, so the tests pass through the same byte input as a real file.
 * A second test checks that a refused mesh or object name comes back from the preview with its
 * error kind intact.
 */
#include "core/preview/preview_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../mesh/mesh_fixtures.h"

namespace corvantile {
namespace {

using mesh_fixtures::concat;
using mesh_fixtures::cube;

// The path data of every face drawn, in painting order.
std::vector<std::string> face_paths(const std::string& svg) {
  std::vector<std::string> out;
  const std::string open = "<path d=\"";
  // The body moves `at` past the opening text, so the next search starts inside the path just read
  // and can't find it again.
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at)) {
    at += open.size();
    out.push_back(svg.substr(at, svg.find('"', at) - at));
  }
  return out;
}

std::size_t count_of(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

core::CoreResult<std::string> preview(const mesh::TriMesh& m, const options::MeshOptions& mesh,
                                      options::PictureView view) {
  options::PictureOptions picture;
  picture.view = view;
  return preview_input::render_preview_svg(mesh_fixtures::ascii_stl(mesh_fixtures::soup_of(m)),
                                           core::InputFormat::Stl, {}, mesh, picture);
}

// A cube's sides are drawn as one square each (two triangles in the file),
// whether or not the conversion would merge coplanar faces; a cavity inside
// it is not drawn.
TEST(PreviewInput, MeshSidesAreDrawnAsMergedFacesOfTheOuterShell) {
  struct Case {
    const char* what;
    mesh::TriMesh mesh;
    bool merge_coplanar;
    options::PictureView view;
    std::size_t faces;
  };
  // The inner cube spans 3 to 7 inside 0 to 10 and is wound the other way, which makes it a
  // cavity.
  const mesh::TriMesh hollow = concat(cube({}, 10), mesh_fixtures::reversed(cube({3, 3, 3}, 4)));
  const Case cases[] = {
      {"iso", cube({}, 10), true, options::PictureView::Iso, 3},
      {"iso without merging", cube({}, 10), false, options::PictureView::Iso, 3},
      {"top", cube({}, 10), true, options::PictureView::Top, 1},
      {"top without merging", cube({}, 10), false, options::PictureView::Top, 1},
      {"hollow, top", hollow, true, options::PictureView::Top, 1},
      {"hollow, iso", hollow, true, options::PictureView::Iso, 3},
  };
  for (const Case& c : cases) {
    options::MeshOptions mesh;
    mesh.merge_coplanar = c.merge_coplanar;
    auto svg = preview(c.mesh, mesh, c.view);
    ASSERT_TRUE(svg) << c.what << ": " << svg.error().text;
    const std::vector<std::string> paths = face_paths(*svg);
    ASSERT_EQ(paths.size(), c.faces) << c.what << "\n" << *svg;
    for (const std::string& d : paths) {
      EXPECT_EQ(count_of(d, "M"), 1u) << c.what << ": " << d;
      // One start and three lines give the four corners of a square; a leftover point on a side
      // would add a line.
      EXPECT_EQ(count_of(d, " L"), 3u) << c.what << ": " << d;
    }
    EXPECT_NE(svg->find("1 body"), std::string::npos) << c.what;
  }
}

TEST(PreviewInput, PreparationErrorsPassThrough) {
  mesh::TriMesh open = cube({}, 10);
  // Without this triangle, three edges belong to one triangle only, so the cube no longer closes.
  open.triangles.pop_back();
  auto svg = preview(open, {}, options::PictureView::Iso);
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().kind, core::CoreErrorKind::MeshNotWatertight);

  options::MeshOptions other;
  other.object = "nope";
  // The cube is whole here, so the object name alone causes the refusal.
  svg = preview(cube(), other, options::PictureView::Iso);
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().kind, core::CoreErrorKind::NoSuchObject);
}

}  // namespace
}  // namespace corvantile
