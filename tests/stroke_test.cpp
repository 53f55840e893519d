/*
 * Replays presses and movement reports onto a fresh 100 by 100 pixel buffer and reads back one
 * pixel per case. Its colour, raw trace or untouched paper, tells whether two reports were joined
 * by a line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stroke_tracking.h"

namespace {

// 25.4 dpi: one centimetre is ten pixels.
constexpr CanvasScale kScale{25.4, 25.4, 1.0};
constexpr std::uint32_t kPaper = 0xffe0e0e0u;

struct TrackingCase {
  std::string name;
  // Each step is a movement report in centimetres, or a press when `press`.
  struct Step {
    bool press;
    // Ignored for a press.
    CmPoint at;
  };
  std::vector<Step> steps;
  CmPoint probe;
  bool probeIsRaw;
};

// The first two cases differ only in the press before the last report; (2, 3) lies on the segment
// from (2, 1) to (2, 4).
const std::vector<TrackingCase> kCases = {
    {"drag that began elsewhere joins the last position",
     {{true, {}}, {false, {1, 1}}, {false, {2, 1}}, {false, {2, 4}}},
     {2, 3},
     true},
    {"press between strokes keeps them apart",
     {{true, {}}, {false, {1, 1}}, {false, {2, 1}}, {true, {}}, {false, {2, 4}}},
     {2, 3},
     false},
    {"line into the origin",
     {{true, {}}, {false, {3, 0}}, {false, {0, 0}}},
     {1.5f, 0},
     true},
    {"line out of the origin",
     {{true, {}}, {false, {0, 0}}, {false, {0, 3}}},
     {0, 1.5f},
     true},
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
    // Row-major index, ten pixels per centimetre: (2, 3) gives 30 * 100 + 20 = 3020. Probes must
    // stay within 0 to below 10 cm on both axes.
    const auto at = static_cast<std::size_t>(c.probe.y * 10) * 100 +
                    static_cast<std::size_t>(c.probe.x * 10);
    EXPECT_EQ(pixels[at], c.probeIsRaw ? PackPixel(kRawTraceColor) : kPaper);
  }
}

}  // namespace
