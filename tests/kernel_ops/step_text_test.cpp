// The STEP text of solids whose shell lists a face of many edges before faces
// of few: the writer is handed the faces in another order, and the text must
// still be the one the platform's writer gives for the solid as it is
// written (its faces on one surface joined).
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <XSControl_WorkSession.hxx>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>
#include <optional>
#include <regex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/util/pool.h"
#include "fillet_fixtures.h"
#include "fixtures.h"
#include "kernel/brep_occt.h"
#include "kernel/brep_written.h"
#include "kernel_ops/edit/fillet.h"
#include "kernel_ops/lib/boolean.h"

namespace corvantile::kernel_ops_test {
namespace {

// The data section, without the product's name (the writer numbers the
// products of a process).
std::string data_section(const std::string& text) {
  const std::size_t from = text.find("DATA;");
  if (from == std::string::npos) return {};
  return std::regex_replace(text.substr(from), std::regex("PRODUCT\\('[^']*',\\s*'[^']*'"), "PRODUCT('',''");
}

// The platform's writer on the shape as it stands.
std::string platform_text(const TopoDS_Shape& shape) {
  STEPControl_Writer writer;
  EXPECT_EQ(writer.Transfer(shape, STEPControl_AsIs, Standard_False), IFSelect_RetDone);
  StepData_StepWriter text(writer.Model());
  text.SendModel(Handle(StepData_Protocol)::DownCast(writer.WS()->Protocol()));
  std::ostringstream out;
  EXPECT_TRUE(text.Print(out));
  return out.str();
}

// Whether the shell lists a face of more edges (counted with their uses)
// before one of fewer.
bool more_edges_first(const TopoDS_Shape& solid) {
  std::vector<int> counts;
  for (TopExp_Explorer f(solid, TopAbs_FACE); f.More(); f.Next()) {
    int n = 0;
    for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next()) ++n;
    counts.push_back(n);
  }
  return !std::is_sorted(counts.begin(), counts.end());
}

// A solid of the platform's own making (cylinders and cones with a seam,
// spheres with a degenerate edge at each pole), as the kernel takes it.
lib::Body platform_solid(const TopoDS_Shape& shape) {
  auto solid = brep::solid_of_platform(shape);
  if (!solid) throw std::runtime_error("the platform's solid isn't taken");
  return std::move(*solid);
}

TEST(StepText, FacesOfFewEdgesWrittenFirstKeepTheSolidsOwnText) {
  struct Case {
    const char* name;
    std::function<lib::Body()> make;
  };
  const Case cases[] = {
      {"plate with a 3 x 3 grid of holes, each wall of four faces", [] { return holed_plate(3); }},
      {"box less a seamed cylinder",
       [] {
         return platform_solid(
             BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(20, 20, 10).Shape(),
                             BRepPrimAPI_MakeCylinder(gp_Ax2({10, 10, -5}, {0, 0, 1}), 4, 20).Shape())
                 .Shape());
       }},
      {"cone to a point", [] { return platform_solid(BRepPrimAPI_MakeCone(5, 0, 8).Shape()); }},
      {"box less a cylinder, its faces carrying a placement (turned and moved)",
       [] {
         gp_Trsf turn;
         turn.SetRotation(gp_Ax1({0, 0, 0}, {1, 1, 0}), 0.7);
         turn.SetTranslationPart({3, -2, 9});
         const TopoDS_Shape cut =
             BRepAlgoAPI_Cut(BRepPrimAPI_MakeBox(20, 20, 10).Shape(),
                             BRepPrimAPI_MakeCylinder(gp_Ax2({10, 10, -5}, {0, 0, 1}), 4, 20).Shape())
                 .Shape();
         return platform_solid(cut.Moved(TopLoc_Location(turn)));
       }},
      {"sphere less a cap",
       [] {
         return platform_solid(BRepAlgoAPI_Cut(BRepPrimAPI_MakeSphere(10).Shape(),
                                               BRepPrimAPI_MakeBox({3, -20, -20}, 20, 40, 40).Shape())
                                   .Shape());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lib::Body body = c.make();
    const brep::Solid& solid = solid_of(body);
    const TopoDS_Shape shape = brep::written_shape(brep::platform_shape(solid)).shape;
    ASSERT_TRUE(more_edges_first(shape));
    // (The kernel's writer sets the units the platform's writer reads.)
    const auto ours = brep::step_text(solid);
    ASSERT_TRUE(ours);
    const std::string expected = data_section(platform_text(shape));
    ASSERT_NE(expected.find("MANIFOLD_SOLID_BREP"), std::string::npos);
    EXPECT_EQ(data_section(ours->text), expected);
  }
}

// What a writer leaves is kept until the next text is written: texts of two
// solids written in turn, and from two threads at once, each match the
// platform's writer on that solid.
TEST(StepText, TextsWrittenInTurnAgree) {
  const lib::Body plate = holed_plate(3);
  const lib::Body cone = platform_solid(BRepPrimAPI_MakeCone(5, 0, 8).Shape());
  const brep::Solid* solids[] = {&solid_of(plate), &solid_of(cone)};
  std::string expected[2];
  for (std::size_t k = 0; k < 2; ++k) {
    expected[k] = data_section(platform_text(brep::written_shape(brep::platform_shape(*solids[k])).shape));
    ASSERT_NE(expected[k].find("MANIFOLD_SOLID_BREP"), std::string::npos);
  }
  const auto text = [&](std::size_t k) {
    const auto written = brep::step_text(*solids[k]);
    return written ? data_section(written->text) : std::string();
  };
  const std::size_t order[] = {0, 1, 0, 1, 1, 0};
  for (const std::size_t k : order) EXPECT_EQ(text(k), expected[k]) << "solid " << k;
  std::string written[2][3];
  std::thread other([&] {
    for (std::string& t : written[1]) t = text(1);
  });
  for (std::string& t : written[0]) t = text(0);
  other.join();
  for (std::size_t k = 0; k < 2; ++k)
    for (const std::string& t : written[k]) EXPECT_EQ(t, expected[k]) << "solid " << k;
}

// Entities in a text's data section.
std::size_t entities(const std::string& data) {
  std::size_t n = 0;
  for (std::size_t at = data.find("\n#"); at != std::string::npos; at = data.find("\n#", at + 1)) ++n;
  return n;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A text long enough to be printed in runs of entities, on the pool, is
// the platform's text printed whole, from its first line to its last.
TEST(StepText, TextPrintedInRunsIsTheWholePrint) {
  const lib::Body plate = holed_plate(6);
  const brep::Solid& solid = solid_of(plate);
  const std::string whole = platform_text(brep::written_shape(brep::platform_shape(solid)).shape);
  const std::string expected = data_section(whole);
  ASSERT_GT(entities(expected), 2000u);
  const auto ours = brep::step_text(solid);
  ASSERT_TRUE(ours);
  EXPECT_EQ(data_section(ours->text), expected);
  EXPECT_EQ(ours->text.substr(0, ours->text.find("FILE_NAME")), whole.substr(0, whole.find("FILE_NAME")));
  EXPECT_TRUE(ours->text.ends_with("ENDSEC;\nEND-ISO-10303-21;\n"));
}

// Groups of faces are joined on the pool, a group after the groups it
// meets: a cylinder's wall (four quarters) is joined before the fillet on
// its rim (four quarters of a torus), which takes the edges it shares with
// the wall as the wall's joining made them. With one thread or with many,
// the text is one.
TEST(StepText, OneThreadOrManyWriteOneText) {
  const lib::Body cylinder = exact_cylinder({0, 0, 0}, 5, 10);
  const double c = 5 * std::sqrt(0.5);
  const std::vector<Vec3> picks{{c, c, 10}, {-c, c, 10}, {-c, -c, 10}, {c, -c, 10}};
  const auto rounded = edit::engine_fillet(solid_of(cylinder), picks, 1, false);
  ASSERT_TRUE(rounded) << rounded.error().text();
  const auto text = [&](std::size_t threads) {
    const pool::ThreadLimit limit(threads);
    const auto written = brep::step_text(*rounded);
    EXPECT_TRUE(written);
    if (!written) return std::string();
    EXPECT_EQ(written->faces_kept_apart, 0u);
    return data_section(written->text);
  };
  const std::string one = text(1);
  // The wall and the fillet each one face.
  EXPECT_EQ(occurrences(one, "CYLINDRICAL_SURFACE"), 1u);
  EXPECT_EQ(occurrences(one, "TOROIDAL_SURFACE"), 1u);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(text(8), one) << "run " << run;
}

// A fillet or chamfer made for a caller that writes it as STEP next writes
// its text and takes its tessellation's positions beside its checks, kept
// with the solid: the writer takes the text once, and it and the positions
// are what the same result made without that is written and meshed as.
TEST(StepText, TextWrittenAheadIsTheTextWrittenAfter) {
  struct Case {
    const char* name;
    lib::Body body;
    std::vector<Vec3> picks;
    bool chamfer = false;
  };
  const double c = 5 * std::sqrt(0.5);
  const std::vector<Case> cases{
      {"a boss's top rim rounded", exact_boss(), {{-5, 0, 15}}},
      {"a boss's top rim chamfered", exact_boss(), {{-5, 0, 15}}, true},
      // Wall and fillet each written as one face, joined from quarters.
      {"a cylinder's rim rounded in quarters",
       exact_cylinder({0, 0, 0}, 5, 10),
       {{c, c, 10}, {-c, c, 10}, {-c, -c, 10}, {c, -c, 10}}},
  };
  constexpr double kTolerance = 0.05;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto made = [&](std::optional<double> ahead) {
      const lib::StepAhead step(ahead);
      return edit::fillet_edges(k.body, k.picks, 1, k.chamfer, kTolerance);
    };
    const auto plain = made(std::nullopt);
    const auto ahead = made(kTolerance);
    ASSERT_TRUE(plain && ahead);
    ASSERT_EQ(ahead->kind, lib::BuildKind::exact);
    const auto& solid = std::get<brep::Solid>(ahead->body);
    const auto& other = std::get<brep::Solid>(plain->body);
    EXPECT_FALSE(brep::take_step_text(other));
    const auto kept = brep::take_step_text(solid);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(brep::take_step_text(solid));
    const auto fresh = brep::step_text(other);
    ASSERT_TRUE(fresh) << fresh.error().text();
    EXPECT_EQ(data_section(kept->text), data_section(fresh->text));
    EXPECT_EQ(kept->faces_kept_apart, fresh->faces_kept_apart);
    // Once taken, the text is written again, alike.
    const auto again = brep::step_text(solid);
    ASSERT_TRUE(again);
    EXPECT_EQ(data_section(again->text), data_section(fresh->text));
    EXPECT_EQ(lib::tessellation_positions(ahead->body, kTolerance),
              lib::tessellation_positions(plain->body, kTolerance));
  }
}

}  // namespace
}  // namespace corvantile::kernel_ops_test
