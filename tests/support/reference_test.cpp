// The reference of the rules against what the user must see, as literals:
// the picture tests trust it, so it is held to the rules on its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/reference_sketch.h"

namespace {

// At 25.4 dpi and ratio 1 a centimetre is ten device pixels.
constexpr double kDpi = 25.4;

struct Check {
  int x;
  int y;
  std::uint32_t colour;
};

struct Row {
  std::string name;
  double ratio;
  std::vector<reference::Point> moves;  // after one press
  std::vector<Check> checks;
};

const std::vector<Row> kRows = {
    {"raw trace 5 px wide, its edge included",
     2.0,
     {{1, 1}, {3, 1}},
     {{40, 20, 0xe0c0e0},
      {40, 25, 0xe0c0e0},
      {40, 26, 0xe0e0e0},
      {15, 20, 0xe0c0e0},
      {14, 20, 0xe0e0e0}}},
    {"first move after a press draws nothing", 1.0, {{1, 1}}, {{10, 10, 0xe0e0e0}}},
    {"stroke through the origin is unbroken",
     1.0,
     {{0.5f, 0}, {0, 0}, {0, 0.5f}},
     {{2, 0, 0xe0c0e0}, {0, 4, 0xe0c0e0}}},
    // Five reports 1.1 cm apart: every ring draws the legs from the second
    // report to the fourth; across the stroke the topmost wide-enough curve.
    {"rings land in order, the coarsest on top",
     1.0,
     {{2, 3}, {3.1f, 3}, {4.2f, 3}, {5.3f, 3}, {6.4f, 3}},
     {{37, 30, 0x404040},
      {37, 31, 0x808080},
      {37, 29, 0x808080},
      {37, 32, 0xd0d0d0},
      {37, 33, 0xe0e0e0},
      {59, 30, 0xe0c0e0}}},
    {"a sample exactly the spacing away is not taken",
     1.0,
     {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}},
     {{35, 30, 0x808080}}},
};

TEST(Reference, DrawsWhatTheRulesSay) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    reference::Sketch sketch(100 * static_cast<int>(row.ratio), 60 * static_cast<int>(row.ratio),
                             row.ratio, kDpi);
    sketch.Press();
    for (const reference::Point p : row.moves) sketch.Move(p);
    for (const Check& c : row.checks) {
      EXPECT_EQ(sketch.At(c.x, c.y), c.colour) << "at (" << c.x << ", " << c.y << ")";
    }
  }
}

TEST(Reference, CentimetreIsOneOver254OfTheLogicalInch) {
  EXPECT_EQ(reference::CmFromLogical(96, 96.0), 2.54f);
}

}  // namespace
