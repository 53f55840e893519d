// Whole strokes through the toolkit-free core, on canvases the size of the
// window at ratios 1, 1.5 and 2, each compared pixel by pixel with the
// reference of the rules and reduced to a hash compared with the value
// committed below. Every processor, compiler and build type must give these
// same pixels.
//
// A row that differs from the reference names the first differing pixel and
// writes actual, expected and difference images. After an intended change of
// the picture, each failing row prints the hash it got, to be pasted into
// kGolden once its pictures have been looked at.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/client_area.h"
#include "tests/support/picture_diff.h"
#include "tests/support/reference_sketch.h"
#include "window/sketch/stroke_tracking.h"

namespace {

// Pointer positions come from integers, so that no maths library takes part
// in making them: the same inputs everywhere.
float Cm(long hundredths) { return static_cast<float>(hundredths) / 100.0f; }

// A stroke is a press and its movement reports, in centimetres.
using Path = std::vector<CmPoint>;

// A loop of whole logical pixels at 96 dpi, slow and fast.
Path WholePixels() {
  Path points;
  long x = 420, y = 150, vx = 1, vy = 0;
  for (int i = 0; i < 400; ++i) {
    // Turn a quarter every 40 reports and speed up in between.
    if (i % 40 == 0) {
      const long t = vx;
      vx = -vy;
      vy = t;
    }
    const long speed = 1 + (i % 40) / 4;
    x += vx * speed + (i % 7 == 0 ? 1 : 0);
    y += vy * speed + (i % 5 == 0 ? 1 : 0);
    points.push_back(
        {CmFromLogical(static_cast<double>(x), 96.0), CmFromLogical(static_cast<double>(y), 96.0)});
  }
  return points;
}

// Positions between pixels, in hundredths of a centimetre.
Path Fractional() {
  Path points;
  for (long i = 0; i < 300; ++i) {
    points.push_back({Cm(383 + 3 * i + (i * i) % 37), Cm(250 + 2 * i + (i * 7) % 23)});
  }
  return points;
}

// Through the top-left corner and out of the window on the other side.
Path ThroughOrigin() {
  Path points;
  for (long i = -60; i <= 60; ++i) points.push_back({Cm(3 * i), Cm(2 * i + (i % 3))});
  return points;
}

// Out past every edge, far away, and back.
Path OffTheCanvas() {
  return {{Cm(1500), Cm(800)},    {Cm(1800), Cm(900)},  {Cm(2200), Cm(1000)},
          {Cm(1600), Cm(1700)},   {Cm(900), Cm(1900)},  {Cm(-300), Cm(1200)},
          {Cm(-100000), Cm(500)}, {Cm(400), Cm(-250)},  {Cm(800), Cm(300)},
          {Cm(1000), Cm(600)},    {Cm(1720), Cm(1670)}, {Cm(1000000), Cm(-1000000)},
          {Cm(1200), Cm(1200)},   {Cm(1100), Cm(1300)}, {Cm(1000), Cm(1400)}};
}

// Jumps of several centimetres: one sample per report, however far.
Path FastJumps() {
  Path points;
  for (long i = 0; i < 40; ++i) {
    points.push_back({Cm(200 + (i * 613) % 1300), Cm(150 + (i * 389) % 1350)});
  }
  return points;
}

struct Golden {
  const char* name;
  std::function<Path()> stroke;
  double ratio;
  std::uint64_t hash;
};

const std::vector<Golden> kGolden = {
    {"whole pixels at ratio 1", WholePixels, 1.0, 0x41b2772f57c9d185},
    {"whole pixels at ratio 1.5", WholePixels, 1.5, 0x6bd4028b73a35bd5},
    {"whole pixels at ratio 2", WholePixels, 2.0, 0xd432fc73f1677f55},
    {"fractional at ratio 1", Fractional, 1.0, 0xb8d152bf56295b55},
    {"fractional at ratio 1.5", Fractional, 1.5, 0x5de09915d5404865},
    {"fractional at ratio 2", Fractional, 2.0, 0xab93de753de14e25},
    {"through the origin at ratio 1", ThroughOrigin, 1.0, 0x24711305eb2cc635},
    {"through the origin at ratio 1.5", ThroughOrigin, 1.5, 0x4f8c337560b534d5},
    {"through the origin at ratio 2", ThroughOrigin, 2.0, 0x69ebdeb7d1addbc5},
    {"off the canvas at ratio 1", OffTheCanvas, 1.0, 0x9629cf8a2c085425},
    {"off the canvas at ratio 1.5", OffTheCanvas, 1.5, 0xff88cff090e7d0e5},
    {"off the canvas at ratio 2", OffTheCanvas, 2.0, 0x20ce442dbb6c5a95},
    {"fast jumps at ratio 1", FastJumps, 1.0, 0x31e16f42b575bf75},
    {"fast jumps at ratio 1.5", FastJumps, 1.5, 0x5457046af2d36015},
    {"fast jumps at ratio 2", FastJumps, 2.0, 0x87877816f9817c65},
};

// FNV-1a over each pixel's bytes, lowest first, whatever the byte order.
std::uint64_t Hash(const std::vector<std::uint32_t>& pixels) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::uint32_t pixel : pixels) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((pixel >> shift) & 0xffu)) * 0x100000001b3u;
    }
  }
  return hash;
}

// The client area at `ratio` as the program draws the stroke.
window::Screenshot Drawn(const Path& path, int width, int height, double ratio) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height),
                                    0xff000000u | client_area::kBackground);
  SketchSurface surface({pixels.data(), width, height, width}, {96.0, 96.0, ratio});
  Stroke stroke;
  ResetStroke(stroke);
  MouseDown(stroke, kLeftButton);
  for (const CmPoint p : path) MouseMove(stroke, surface, kLeftButton, p);
  return {width, height, pixels};
}

// The same as the reference of the rules draws it.
window::Screenshot Expected(const Path& path, int width, int height, double ratio) {
  reference::Sketch sketch(width, height, ratio);
  sketch.Press();
  for (const CmPoint p : path) sketch.Move({p.x, p.y});
  return {width, height, sketch.Pixels()};
}

// The pixels as 0xRRGGBB, as the reference gives them.
window::Screenshot WithoutAlpha(window::Screenshot image) {
  for (std::uint32_t& p : image.pixels) p &= 0xffffffu;
  return image;
}

TEST(GoldenPicture, StrokesDrawTheCommittedPixels) {
  for (const Golden& row : kGolden) {
    SCOPED_TRACE(row.name);
    const int width = static_cast<int>(client_area::kWidth * row.ratio + 0.5);
    const int height = static_cast<int>(client_area::kHeight * row.ratio + 0.5);
    const Path path = row.stroke();
    const window::Screenshot drawn = Drawn(path, width, height, row.ratio);
    EXPECT_EQ(
        picture::Mismatch(row.name, WithoutAlpha(drawn), Expected(path, width, height, row.ratio),
                          picture::OutputDirectory("golden_test")),
        "");

    const std::uint64_t got = Hash(drawn.pixels);
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, got);
    EXPECT_EQ(got, row.hash) << "canvas " << width << " x " << height << " hashes to " << text;
  }
}

// A random walk of `reports` positions in steps of `unit` cm, up to `reach`
// units a step, from the middle of the window; it may leave the window.
Path RandomWalk(std::mt19937& random, int reports, double unit, long reach) {
  const double logicalPerUnit = unit / 2.54 * 96.0;
  const auto logical = [logicalPerUnit](long units) {
    return static_cast<double>(units) * logicalPerUnit;
  };
  const auto units = [logicalPerUnit](double logicalPixels) {
    return static_cast<long>(logicalPixels / logicalPerUnit);
  };
  const auto step = [&random, reach] {
    return static_cast<long>(random() % static_cast<unsigned long>(2 * reach + 1)) - reach;
  };
  Path points;
  long x = units(330);
  long y = units(320);
  for (int i = 0; i < reports; ++i) {
    x += step();
    y += step();
    // Back to the middle when far outside the window.
    if (logical(x) < -100 || logical(x) > 760) x = units(330);
    if (logical(y) < -100 || logical(y) > 740) y = units(320);
    points.push_back({static_cast<float>(static_cast<double>(x) * unit),
                      static_cast<float>(static_cast<double>(y) * unit)});
  }
  return points;
}

// Strokes of every kind of position at ratios the rows above leave out,
// fractional and non-binary ones included: the program and the reference
// agree on every pixel.
TEST(GoldenPicture, RandomStrokesMatchTheReference) {
  std::mt19937 random(18);  // the standard fixes this engine's output
  struct Kind {
    const char* name;
    double unit;  // cm
    long reach;
    int reports;
  };
  const Kind kinds[] = {
      {"whole logical pixels, slow", 2.54 / 96.0, 6, 600},
      {"hundredths of a centimetre", 0.01, 40, 300},
      {"fast jumps", 0.01, 400, 60},
  };
  for (const double ratio : {1.0, 1.25, 140.0 / 120.0, 1.75, 2.0, 3.0}) {
    for (const Kind& kind : kinds) {
      std::ostringstream name;
      name << kind.name << " at ratio " << ratio;
      SCOPED_TRACE(name.str());
      const int width = static_cast<int>(client_area::kWidth * ratio + 0.5);
      const int height = static_cast<int>(client_area::kHeight * ratio + 0.5);
      const Path path = RandomWalk(random, kind.reports, kind.unit, kind.reach);
      EXPECT_EQ(picture::Mismatch(name.str(), WithoutAlpha(Drawn(path, width, height, ratio)),
                                  Expected(path, width, height, ratio),
                                  picture::OutputDirectory("golden_test")),
                "");
    }
  }
}

}  // namespace
