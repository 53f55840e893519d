#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tests/support/client_area.h"
#include "tests/support/process_memory.h"
#include "tests/support/stroke_paths.h"
#include "window/sketch/sketch.h"
#include "window/sketch/stroke_tracking.h"

namespace {

constexpr std::uint32_t kBackground = 0xff000000u | client_area::kBackground;
constexpr CanvasScale kScale{96.0, 96.0, 1.0};

struct Window {
  static constexpr int kWidth = client_area::kWidth;
  static constexpr int kHeight = client_area::kHeight;
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight, kBackground);
  SketchSurface surface{{pixels.data(), kWidth, kHeight, kWidth}, kScale};
  Stroke stroke;
};

// The same short stroke drawn by two windows must leave the same pixels.
void DrawProbe(Window& window) {
  std::fill(window.pixels.begin(), window.pixels.end(), kBackground);
  MouseDown(window.stroke, kLeftButton);
  for (int i = 0; i < 400; ++i) {
    MouseMove(window.stroke, window.surface, kLeftButton,
              {2.0f + 0.02f * static_cast<float>(i), 8.0f + 0.01f * static_cast<float>(i % 90)});
  }
}

// Hours of drawing must not grow the program, and it must still draw exactly
// as a fresh one does.
TEST(Soak, LongStrokesAndManyStrokesDoNotGrowAndStillDrawCorrectly) {
  Window soaked;
  ResetStroke(soaked.stroke);
  // Warm up, so the baseline holds everything a stroke ever needs.
  for (long i = 0; i < 1000; ++i) {
    MouseMove(soaked.stroke, soaked.surface, kLeftButton, RealisticStrokePoint(i));
  }
  const std::optional<long> before = ProcessMemoryKiB("VmRSS");
  ASSERT_TRUE(before) << "this system reports no resident size, so growth cannot be measured";
  for (long i = 0; i < 1000000; ++i) {
    MouseMove(soaked.stroke, soaked.surface, kLeftButton, RealisticStrokePoint(i));
  }
  const long afterLongStroke = ProcessMemoryKiB("VmRSS").value();
  for (long s = 0; s < 100000; ++s) {
    MouseDown(soaked.stroke, kLeftButton);
    for (long i = 0; i < 10; ++i) {
      MouseMove(soaked.stroke, soaked.surface, kLeftButton, RealisticStrokePoint(s * 37 + i));
    }
  }
  const long afterManyStrokes = ProcessMemoryKiB("VmRSS").value();
  EXPECT_LE(afterLongStroke - *before, 256) << "KiB grown over one stroke of 1,000,000 reports";
  EXPECT_LE(afterManyStrokes - *before, 256) << "KiB grown over 100,000 strokes";

  // A fresh window differs only in what a stroke reset keeps: each ring's
  // last sample.
  Window fresh;
  ResetStroke(fresh.stroke);
  for (std::size_t r = 0; r < fresh.stroke.rings.size(); ++r) {
    fresh.stroke.rings[r].last = soaked.stroke.rings[r].last;
  }
  DrawProbe(soaked);
  DrawProbe(fresh);
  EXPECT_TRUE(soaked.pixels == fresh.pixels) << "the soaked window draws differently";
  EXPECT_NE(std::count(soaked.pixels.begin(), soaked.pixels.end(), kBackground),
            static_cast<long>(soaked.pixels.size()));
}

// Resident size now and at its peak since the last ResetPeak, in KiB.
long ResidentKiB() { return ProcessMemoryKiB("VmRSS").value(); }
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A redraw at a new ratio costs at most a few canvases of the window at that
// ratio, however many threads draw it: not one a thread.
TEST(Soak, RedrawAtANewRatioHoldsFewCanvasesWhateverItsThreads) {
  if (!ProcessMemoryKiB("VmHWM")) GTEST_SKIP() << "this system reports no resident size";
  SketchOptions options;
  options.threads = 8;
  options.syncMoves = 0;
  Sketch sketch(options);
  const double width = client_area::kWidth;
  const double height = client_area::kHeight;
  sketch.SetView({width, height, kScale});
  for (long i = 0; i < 400000; ++i) {
    if (i % 3000 == 0) sketch.Press(kLeftButton);
    sketch.Move(kLeftButton, RealisticStrokePoint(i));
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  if (!ResetPeak()) GTEST_SKIP() << "this system cannot reset the peak resident size";
  const long before = ResidentKiB();
  sketch.SetView({width, height, {96.0, 96.0, 2.0}});
  sketch.FinishRedraw();
  const long peak = ProcessMemoryKiB("VmHWM").value();
  ASSERT_EQ(sketch.Scale().devicePixelRatio, 2.0);
  RecordProperty("redraw_peak_kib", std::to_string(peak - before));
  EXPECT_LE(peak - before, 40 * 1024) << "KiB above what was resident before the redraw";
}

}  // namespace
