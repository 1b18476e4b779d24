// The solids taken out of another writer's STEP text: which entities are
// kept, how statements are split and read, and which texts are refused.
#include "core/step/kernel_entities.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvantile::step {
namespace {

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;

// The header holds a semicolon inside quotes, so each wrapped text also needs the quotes respected
// before its data begins. `data` must close its own last statement, as ENDSEC follows directly.
std::string wrap(const std::string& data) {
  return "ISO-10303-21;\nHEADER;\nFILE_NAME('x;y','',(''),(''),'','','');\nENDSEC;\nDATA;\n" + data +
         "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A solid (#5) with one face (#6) on a plane, and entities around it that
// the solid does not reach: a representation pointing at the solid (#1)
// and a context (#2).
const std::string kSolid =
    "#1=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#5),#2);\n"
    "#2=GEOMETRIC_REPRESENTATION_CONTEXT(3);\n"
    "#5=MANIFOLD_SOLID_BREP('',#7);\n"
    "#6=ADVANCED_FACE('',(),#8,.T.);\n"
    "#7=CLOSED_SHELL('',(#6));\n"
    "#8=PLANE('',#9);\n"
    "#9=AXIS2_PLACEMENT_3D('',#10,#11,$);\n"
    "#10=CARTESIAN_POINT('',(0.,0.,0.));\n"
    "#11=DIRECTION('',(0.,0.,1.));\n";

TEST(KernelEntities, KeepsWhatTheSolidsReachInAscendingOrder) {
  // References are followed one way, from the solid down: 5, 7, 6, 8, 9, then 10 and 11. #1 points
  // at the solid but nothing reached points at #1, so it stays out, and #2 with it.
  const auto shape = solid_entities(wrap(kSolid), geom3d::Box3{{0, 0, 0}, {1, 2, 3}});
  ASSERT_TRUE(shape) << shape.error();
  // A line holds the statement without its number, equals sign and closing semicolon. #6 comes
  // before #7 although the walk meets it later.
  const Lines want{{5, "MANIFOLD_SOLID_BREP('',#7)"},
                   {6, "ADVANCED_FACE('',(),#8,.T.)"},
                   {7, "CLOSED_SHELL('',(#6))"},
                   {8, "PLANE('',#9)"},
                   {9, "AXIS2_PLACEMENT_3D('',#10,#11,$)"},
                   {10, "CARTESIAN_POINT('',(0.,0.,0.))"},
                   {11, "DIRECTION('',(0.,0.,1.))"}};
  EXPECT_EQ(shape->lines, want);
  EXPECT_EQ(shape->solids, std::vector<std::uint64_t>{5});
  ASSERT_TRUE(shape->bounds);
  // The box is the one passed in, not one worked out from the points: the only point here is the
  // origin.
  EXPECT_EQ(shape->bounds->max.z, 3.0);
}

TEST(KernelEntities, ReadsStatementsAsWritten) {
  struct Case {
    const char* what;
    std::string data;
    Lines want;
    // Numbers of the solids themselves; each must also appear in `want`.
    std::vector<std::uint64_t> solids;
  };
  // In the first case #12 exists but is named only inside quotes, so it is not kept. Among the
  // malformed statements, #9 lacks its equals sign; read as a solid it would bring in #10, which
  // does not exist. The twenty nines exceed 64 bits, while a plus sign before the 4 is accepted.
  // Of the far-apart numbers, #3 refers to the solid without being reached from it.
  const std::vector<Case> cases{
      {"quoted semicolon and number sign neither split nor reach",
       "#3=MANIFOLD_SOLID_BREP('a;b "
       "#12',#4);\n#4=CLOSED_SHELL('',());\n#12=CARTESIAN_POINT('',(1.,2.,3.));\n",
       {{3, "MANIFOLD_SOLID_BREP('a;b #12',#4)"}, {4, "CLOSED_SHELL('',())"}},
       {3}},
      {"blanks around the number and the equals sign",
       "# 7 = MANIFOLD_SOLID_BREP('',#8) ;\n#8=CLOSED_SHELL('',());\n",
       {{7, "MANIFOLD_SOLID_BREP('',#8)"}, {8, "CLOSED_SHELL('',())"}},
       {7}},
      {"a solid with a cavity, written over two lines",
       "#2=BREP_WITH_VOIDS('',#3,\n  "
       "(#4));\n#3=CLOSED_SHELL('',());\n#4=ORIENTED_CLOSED_SHELL('',*,#3,.F.);\n",
       {{2, "BREP_WITH_VOIDS('',#3,\n  (#4))"},
        {3, "CLOSED_SHELL('',())"},
        {4, "ORIENTED_CLOSED_SHELL('',*,#3,.F.)"}},
       {2}},
      {"malformed statements skipped, a later number replaces an earlier one",
       "#-1=X();\n#+=Y();\n#1a=Z();\nno number;\n#9 MANIFOLD_SOLID_BREP('',#10);\n"
       "#99999999999999999999=W();\n#+4=CLOSED_SHELL('',(#5));\n#5=ADVANCED_FACE('old');\n"
       "#5=ADVANCED_FACE('new');\n#6=MANIFOLD_SOLID_BREP('',#4);\n",
       {{4, "CLOSED_SHELL('',(#5))"}, {5, "ADVANCED_FACE('new')"}, {6, "MANIFOLD_SOLID_BREP('',#4)"}},
       {6}},
      {"a solid statement replaced by a later one of its number is no solid",
       "#1=MANIFOLD_SOLID_BREP('',#2);\n#2=CLOSED_SHELL('',());\n#1=CLOSED_SHELL('x',());\n"
       "#3=MANIFOLD_SOLID_BREP('',#2);\n",
       {{2, "CLOSED_SHELL('',())"}, {3, "MANIFOLD_SOLID_BREP('',#2)"}},
       {3}},
      {"numbers far apart, out of order, one replaced",
       "#5000000=MANIFOLD_SOLID_BREP('',#7);\n#7=CLOSED_SHELL('',(#4000000));\n#4000000=ADVANCED_FACE('old');"
       "\n"
       "#3=VERTEX_POINT('',#5000000);\n#4000000=ADVANCED_FACE('new');\n",
       {{7, "CLOSED_SHELL('',(#4000000))"},
        {4000000, "ADVANCED_FACE('new')"},
        {5000000, "MANIFOLD_SOLID_BREP('',#7)"}},
       {5000000}},
      {"two solids sharing geometry keep it once",
       "#1=MANIFOLD_SOLID_BREP('',#3);\n#2=MANIFOLD_SOLID_BREP('',#3);\n#3=CLOSED_SHELL('',());\n",
       {{1, "MANIFOLD_SOLID_BREP('',#3)"}, {2, "MANIFOLD_SOLID_BREP('',#3)"}, {3, "CLOSED_SHELL('',())"}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    const auto shape = solid_entities(wrap(c.data), std::nullopt);
    ASSERT_TRUE(shape) << c.what << ": " << shape.error();
    EXPECT_EQ(shape->lines, c.want) << c.what;
    EXPECT_EQ(shape->solids, c.solids) << c.what;
    // Without a box from the caller the result has none either.
    EXPECT_FALSE(shape->bounds) << c.what;
  }
}

TEST(KernelEntities, RefusesTextsItCannotWriteSoundly) {
  struct Case {
    const char* what;
    // A whole text, not just the data, because the first two cases break the frame that wrap()
    // would supply.
    std::string text;
  };
  // The zero direction is spelled three ways, 0., -0. and 0.E+000, so it has to be recognised by
  // value and not by its characters. The far numbers repeat the dangling reference where gaps
  // between numbers are large, once from a shell and once from the solid itself.
  const std::vector<Case> cases{
      {"no data section", "ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n"},
      {"no end of the data section", "DATA;\n#1=MANIFOLD_SOLID_BREP('',#2);\n#2=CLOSED_SHELL('',());\n"},
      {"no parsable statement", wrap("garbage;\n#x=Y();\n")},
      {"no solid", wrap("#1=CLOSED_SHELL('',());\n")},
      // A reference to nothing would point at one of our own entities once
      // the lines are renumbered: a silently broken file.
      {"a reference without a statement",
       wrap("#1=MANIFOLD_SOLID_BREP('',#2);\n#2=CLOSED_SHELL('',(#3));\n")},
      {"a reference to a far number without a statement",
       wrap("#1=MANIFOLD_SOLID_BREP('',#2);\n#2=CLOSED_SHELL('',(#7777777));\n")},
      {"a far solid's reference without a statement", wrap("#9000000=MANIFOLD_SOLID_BREP('',#8000000);\n")},
      {"a zero direction", wrap("#1=MANIFOLD_SOLID_BREP('',#2);\n#2=AXIS2_PLACEMENT_3D('',$,#3,$);\n#3="
                                "DIRECTION('',(0.,-0.,0.E+000));\n")},
      {"a direction that isn't numbers",
       wrap("#1=MANIFOLD_SOLID_BREP('',#2);\n#2=DIRECTION('',(1.,x,0.));\n")},
  };
  // Only the refusal is checked, not its wording.
  for (const Case& c : cases) EXPECT_FALSE(solid_entities(c.text, std::nullopt)) << c.what;
}

TEST(KernelEntities, DirectionsInTheWritersNumberFormsAreRead) {
  // Exponents, blanks inside the brackets and negative parts are all read. The last direction is
  // only about 1e-10 long, and still counts as one: it must not be mistaken for the zero direction
  // refused above.
  for (const char* d : {"(0.,0.,1.)", "(1.E+000,0.,0.)", "( 0.6 , 0.8 , 0. )", "(-1.E-20,0.,1.E-10)"}) {
    // The direction hangs straight from the solid, so that the walk reaches it and has to read its
    // numbers.
    const std::string data = std::string("#1=MANIFOLD_SOLID_BREP('',#2);\n#2=DIRECTION('',") + d + ");\n";
    EXPECT_TRUE(solid_entities(wrap(data), std::nullopt)) << d;
  }
}

}  // namespace
}  // namespace corvantile::step
