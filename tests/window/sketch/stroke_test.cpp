#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/client_area.h"
#include "tests/support/recording_surface.h"
#include "window/sketch/stroke_tracking.h"

namespace {

// 25.4 dpi: one centimetre is ten pixels.
constexpr CanvasScale kScale{25.4, 25.4, 1.0};
constexpr std::uint32_t kPaper = 0xff000000u | client_area::kBackground;

struct TrackingCase {
  std::string name;
  // Each step is a movement report in centimetres, or a press when `press`.
  struct Step {
    bool press;
    CmPoint at;
  };
  std::vector<Step> steps;
  CmPoint probe;
  bool probeIsRaw;
};

const std::vector<TrackingCase> kCases = {
    {"drag that began elsewhere joins the last position",
     {{true, {}}, {false, {1, 1}}, {false, {2, 1}}, {false, {2, 4}}},
     {2, 3},
     true},
    {"press between strokes keeps them apart",
     {{true, {}}, {false, {1, 1}}, {false, {2, 1}}, {true, {}}, {false, {2, 4}}},
     {2, 3},
     false},
    {"line into the origin", {{true, {}}, {false, {3, 0}}, {false, {0, 0}}}, {1.5f, 0}, true},
    {"line out of the origin", {{true, {}}, {false, {0, 0}}, {false, {0, 3}}}, {0, 1.5f}, true},
};

TEST(TrackMove, RawTraceJoinsReportsOfOneStroke) {
  for (const TrackingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> pixels(100 * 100, kPaper);
    SketchSurface surface({pixels.data(), 100, 100, 100}, kScale);
    Stroke stroke;
    for (const auto& step : c.steps) {
      if (step.press) {
        ResetStroke(stroke);
      } else {
        TrackMove(stroke, surface, step.at);
      }
    }
    const auto at =
        static_cast<std::size_t>(c.probe.y * 10) * 100 + static_cast<std::size_t>(c.probe.x * 10);
    EXPECT_EQ(pixels[at], c.probeIsRaw ? PackPixel(kRawTraceColor) : kPaper);
  }
}

// Consecutive lines of one colour and width, as "count colour width".
std::vector<std::string> Runs(const RecordingSurface& surface) {
  std::vector<std::string> runs;
  std::size_t count = 0;
  for (std::size_t i = 0; i < surface.lines.size(); ++i) {
    const auto& line = surface.lines[i];
    ++count;
    const bool last = i + 1 == surface.lines.size();
    if (last || surface.lines[i + 1].color != line.color ||
        surface.lines[i + 1].width != line.width) {
      runs.push_back(std::to_string(count) + " " + RecordingSurface::Text(line.color) + " w" +
                     std::to_string(line.width));
      count = 0;
    }
  }
  return runs;
}

// Line by line and through chains, the form the program's surface takes.
template <class Surface>
class TrackMoveForm : public ::testing::Test {};
using SurfaceForms = ::testing::Types<RecordingSurface, ChainRecordingSurface>;
TYPED_TEST_SUITE(TrackMoveForm, SurfaceForms, SurfaceFormName);

// A report in which every ring draws: the pale violet raw line first, then
// rings 1 to 5, each landing on the ones before it.
TYPED_TEST(TrackMoveForm, RawTraceThenRingsOneToFive) {
  Stroke stroke;
  TypeParam surface;
  // 1.1 cm apart: every ring takes every report.
  for (int i = 0; i < 4; ++i) TrackMove(stroke, surface, {2 + 1.1f * static_cast<float>(i), 3});
  surface = {};
  TrackMove(stroke, surface, {2 + 1.1f * 4, 3});
  EXPECT_EQ(Runs(surface),
            (std::vector<std::string>{"1 #e0c0e0 w5", "100 #d0d0d0 w4", "100 #c0c0c0 w3",
                                      "100 #a0a0a0 w3", "100 #808080 w2", "100 #404040 w1"}));
}

}  // namespace
