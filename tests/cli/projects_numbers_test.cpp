// The small parsers and number forms of the project actions: --plate values
// and the rounding of `project measure`.

#include <gtest/gtest.h>

#include <limits>

#include "cli/projects.h"

namespace corvantile::projects {
namespace {

TEST(ProjectExport, PlateValues) {
  struct Case {
    const char* text;
    double width, depth;  // 0: refused
  };
  const Case cases[] = {
      {"200x180", 200, 180},
      {"200X180", 200, 180},
      {"200×180", 200, 180},
      {" 200 x 180 ", 200, 180},
      {"2.5x1e2", 2.5, 100},
      {"+5x5", 5, 5},
      {"200", 0, 0},
      {"0x100", 0, 0},
      {"-5x10", 0, 0},
      {"x", 0, 0},
      {"10x", 0, 0},
      {"10xx10", 0, 0},
      {"infx10", 0, 0},
      {"nanx10", 0, 0},
      {"10 mm x 10", 0, 0},
      {"", 0, 0},
      // The first separator splits: the rest must be one number.
      {"10×20x30", 0, 0},
  };
  for (const Case& c : cases) {
    cli_error::Result<std::pair<double, double>> plate = parse_plate(c.text);
    if (c.width == 0) {
      ASSERT_FALSE(plate) << c.text;
      EXPECT_EQ(cli_error::message_form(plate.error()),
                std::string("--plate ") + c.text + ": give WIDTHxDEPTH in mm, like 256x256");
      EXPECT_EQ(cli_error::error_code(plate.error()), "invalidOption");
    } else {
      ASSERT_TRUE(plate) << c.text;
      EXPECT_EQ(plate->first, c.width) << c.text;
      EXPECT_EQ(plate->second, c.depth) << c.text;
    }
  }
}

TEST(ProjectMeasure, NumbersRoundHalfAwayThenShortest) {
  struct Case {
    double v;
    unsigned decimals;
    std::string text;
  };
  const Case cases[] = {
      {0.30000000000000004, 3, "0.3"},
      {12.000, 3, "12"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.0005, 3, "0.001"},
      {1000, 0, "1000"},
      {1.23456, 4, "1.2346"},
      // Too large to scale: printed as it is.
      {1e305, 4, "1" + std::string(305, '0')},
      {std::numeric_limits<double>::infinity(), 2, "inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(measure_number(c.v, c.decimals), c.text) << c.v;
}

}  // namespace
}  // namespace corvantile::projects
