#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gp_Pnt2d.hxx>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"

namespace corvantile::fillet_test {
namespace {

// One drawn case: a box, a cylinder of `arcs` arcs, a box with a hole
// through it, or the L of the fixtures, and the edges nearest the picks
// rounded (or bevelled) by size.
struct Drawn {
  enum class Shape { box, cylinder, holed_box, ell } shape = Shape::box;
  // Box: dx, dy, dz. Cylinder: r, h. Holed box: w, d, h, the hole's r. L: none.
  std::array<double, 4> dims{};
  int arcs = 4;
  std::vector<Vec3> picks;
  double size = 1.0;
  bool chamfer = false;
};

TopoDS_Shape solid_of(const Drawn& c) {
  switch (c.shape) {
    case Drawn::Shape::box:
      return box(0, 0, 0, c.dims[0], c.dims[1], c.dims[2]);
    case Drawn::Shape::cylinder:
      return cylinder(0, 0, 0, c.dims[0], c.dims[1], c.arcs);
    case Drawn::Shape::ell:
      return ell();
    case Drawn::Shape::holed_box:
      break;
  }
  const double w = c.dims[0];
  const double d = c.dims[1];
  return BRepAlgoAPI_Cut(box(0, 0, 0, w, d, c.dims[2]), cylinder(w / 2, d / 2, -1, c.dims[3], 40)).Shape();
}

// Whether the picked edge joins its two faces without a kink (such an edge
// has nothing to round, and the engine may refuse a selection holding one).
bool smooth_pick(const TopoDS_Shape& solid, const Vec3& p) {
  const TopoDS_Edge e = picked_edges(solid, {p}).front();
  TopTools_IndexedDataMapOfShapeListOfShape faces_of;
  TopExp::MapShapesAndAncestors(solid, TopAbs_EDGE, TopAbs_FACE, faces_of);
  const auto& faces = faces_of.FindFromKey(e);
  if (faces.Extent() != 2) return false;
  std::vector<gp_Vec> normals;
  for (const auto& f : faces) {
    const TopoDS_Face face = TopoDS::Face(f);
    double a = 0, b = 0;
    const auto pc = BRep_Tool::CurveOnSurface(e, face, a, b);
    const gp_Pnt2d uv = pc->Value(0.5 * (a + b));
    BRepAdaptor_Surface s(face);
    gp_Pnt q;
    gp_Vec du, dv;
    s.D1(uv.X(), uv.Y(), q, du, dv);
    gp_Vec n = du.Crossed(dv).Normalized();
    if (face.Orientation() == TopAbs_REVERSED) n.Reverse();
    normals.push_back(n);
  }
  return normals[0].Dot(normals[1]) > 1 - 1e-9;
}

// The widest gap, over every face's boundaries, between where one edge ends
// and the next begins: a face the fillet trimmed at one end of an edge and
// not at the other is left open, whatever the shared vertices say.
double widest_boundary_gap(const TopoDS_Shape& solid) {
  double widest = 0.0;
  for (TopExp_Explorer f(solid, TopAbs_FACE); f.More(); f.Next())
    for (TopExp_Explorer w(f.Current(), TopAbs_WIRE); w.More(); w.Next()) {
      std::vector<std::pair<gp_Pnt, gp_Pnt>> ends;
      for (BRepTools_WireExplorer e(TopoDS::Wire(w.Current()), TopoDS::Face(f.Current())); e.More();
           e.Next()) {
        BRepAdaptor_Curve c(e.Current());
        const gp_Pnt a = c.Value(c.FirstParameter());
        const gp_Pnt b = c.Value(c.LastParameter());
        if (e.Current().Orientation() == TopAbs_REVERSED) {
          ends.emplace_back(b, a);
        } else {
          ends.emplace_back(a, b);
        }
      }
      for (std::size_t i = 0; i < ends.size(); ++i)
        widest = std::max(widest, ends[i].second.Distance(ends[(i + 1) % ends.size()].first));
    }
  return widest;
}

// What one case came to, against OpenCASCADE's fillet of the same edges.
struct Verdict {
  bool exact = false;
  bool oracle = false;  // OpenCASCADE's fillet exists and changes the volume
  bool agrees = false;  // both take off the same material within 2 %
  std::string error;    // ours, when refused
  bool oracle_refuses = false;
};

// Every outcome is an exact solid OpenCASCADE accepts or an error value;
// never material taken where the oracle adds it.
Verdict judge(const Drawn& c) {
  const TopoDS_Shape solid = solid_of(c);
  const Result r = run(solid, c.picks, c.size, c.chamfer);
  Verdict v;
  if (!r.error.empty()) {
    v.error = r.error;
    v.oracle_refuses = !oracle_volume(solid, c.picks, c.size, c.chamfer).has_value();
    return v;
  }
  v.exact = true;
  EXPECT_TRUE(r.valid);
  EXPECT_LT(widest_boundary_gap(r.shape), 1e-4);
  const double before = volume_of(solid);
  const auto oracle = oracle_volume(solid, c.picks, c.size, c.chamfer);
  if (!oracle || std::abs(*oracle - before) <= 1e-9) return v;
  v.oracle = true;
  EXPECT_GT((r.volume - before) * (*oracle - before), 0.0);
  v.agrees = std::abs(r.volume - *oracle) <= 0.02 * std::abs(*oracle - before);
  EXPECT_TRUE(v.agrees) << "takes off " << before - r.volume << ", OpenCASCADE " << before - *oracle;
  return v;
}

// Seeded random boxes, cylinders and boxes with a hole, one to three random
// edges and random sizes, in blocks of 36 cases each: one with the suite, as
// many as CORVANTILE_RANDOM_BLOCKS says for a longer run. A case that fails
// here goes into the table below by what was drawn.
class FilletRandomRun : public ::testing::TestWithParam<int> {};

int random_blocks() {
  const char* v = std::getenv("CORVANTILE_RANDOM_BLOCKS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 1;
}

TEST_P(FilletRandomRun, ExactAndOfTheOraclesVolume) {
  std::mt19937 rng(20261214u + static_cast<unsigned>(GetParam()));
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  int exact = 0;
  int refused = 0;
  int sharp = 0;  // cases whose picks are all kinks
  int sharp_exact = 0;
  int with_oracle = 0;
  int oracle_agrees = 0;
  const int runs = 36;
  for (int run_index = 0; run_index < runs; ++run_index) {
    Drawn c;
    switch (run_index % 3) {
      case 0:
        c.shape = Drawn::Shape::box;
        for (int k = 0; k < 3; ++k) c.dims[static_cast<std::size_t>(k)] = uniform(4, 30);
        break;
      case 1:
        c.shape = Drawn::Shape::cylinder;
        c.dims[0] = uniform(2, 10);
        c.dims[1] = uniform(4, 30);
        c.arcs = run_index % 2 ? 4 : 2;
        break;
      default:
        c.shape = Drawn::Shape::holed_box;
        c.dims[0] = uniform(12, 30);
        c.dims[1] = uniform(12, 30);
        c.dims[2] = uniform(4, 20);
        c.dims[3] = uniform(2, 0.3 * std::min(c.dims[0], c.dims[1]));
    }
    const TopoDS_Shape solid = solid_of(c);
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(solid, TopAbs_EDGE, edges);
    const int count = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int k = 0; k < count; ++k) {
      const int i = std::uniform_int_distribution<int>(1, edges.Extent())(rng);
      BRepAdaptor_Curve curve(TopoDS::Edge(edges(i)));
      const gp_Pnt m = curve.Value(0.5 * (curve.FirstParameter() + curve.LastParameter()));
      c.picks.push_back({m.X(), m.Y(), m.Z()});
    }
    c.size = uniform(0.2, 2.5);
    c.chamfer = rng() % 4 == 0;
    SCOPED_TRACE(::testing::Message() << "block " << GetParam() << " run " << run_index << " size " << c.size
                                      << (c.chamfer ? " chamfer" : ""));
    const Verdict v = judge(c);
    const bool kinks =
        std::none_of(c.picks.begin(), c.picks.end(), [&](const Vec3& p) { return smooth_pick(solid, p); });
    sharp += kinks;
    sharp_exact += kinks && v.exact;
    exact += v.exact;
    refused += !v.exact;
    with_oracle += v.oracle;
    oracle_agrees += v.agrees;
    if (!v.exact)
      std::printf("block %d run %d: refused (%s)%s\n", GetParam(), run_index, v.error.c_str(),
                  v.oracle_refuses ? ", so does OpenCASCADE" : "");
  }
  std::printf(
      "random run block %d: %d runs, %d exact, %d refused; %d of %d with kinks only exact; %d of %d with the "
      "oracle's volume within 2%%\n",
      GetParam(), runs, exact, refused, sharp_exact, sharp, oracle_agrees, with_oracle);
  // At kinks the exact fillet is the rule (the refusals left are edges
  // shorter than twice the radius).
  EXPECT_GE(sharp_exact, sharp * 4 / 5) << "of " << sharp;
}

INSTANTIATE_TEST_SUITE_P(Blocks, FilletRandomRun, ::testing::Range(0, random_blocks()));

// Cases the random runs found, by what was drawn, each with what it comes to
// today: an exact valid solid or an error value, never a solid OpenCASCADE
// finds broken. A change of outcome shows here.
TEST(FilletRandomFinds, ExactAndValidOrAnError) {
  using S = Drawn::Shape;
  const struct {
    const char* name;
    Drawn drawn;
    bool exact;  // an exact solid, or refused with an error value
  } cases[] = {
      // The rim's chamfer reaches 5.40 from the hole's axis, the side
      // edge's 4.88: the two bevels overlap on the bottom face.
      {"bottom rim and bottom side edge bevelled into each other",
       {S::holed_box,
        {13.070787659819811, 23.725933516037955, 13.183071019496845, 3.7481128597578461},
        4,
        {{9.1857098496971812, 9.2126507382317016, 0}, {13.070787659819811, 11.862966758018977, 0}},
        1.651266171225146,
        true},
       false},
      // 4.60 between the hole and the back edge, 2 × 2.36 of bevels.
      {"bottom rim, bottom back edge and top rim bevelled",
       {S::holed_box,
        {29.466688349931815, 19.380708750118885, 12.177699964106081, 5.0880291730287253},
        4,
        {{14.733344174965907, 19.380708750118885, 0},
         {18.331124106089501, 13.288134306183036, 0},
         {11.135564243842314, 6.0925744439358489, 12.177699964106081}},
        2.3605293343101925,
        true},
       false},
      // The round on the L's end face along its inner wall runs into the
      // inside corner at one end.
      {"L's end-face edge on the inner wall", {S::ell, {}, 4, {{5, 10, 12.5}}, 2.008, false}, true},
      // The same at the foot's edge on the end face: the volume came out
      // right, the end face's boundary open all the same.
      {"L's end-face edge on the foot's top", {S::ell, {}, 4, {{12.5, 10, 5}}, 1, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = judge(c.drawn);
    EXPECT_EQ(v.exact, c.exact) << (v.exact ? std::string("now exact") : "refused: " + v.error);
  }
}

}  // namespace
}  // namespace corvantile::fillet_test
