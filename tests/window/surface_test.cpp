#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "window/sketch_surface.h"

namespace {

constexpr std::uint32_t kPaper = 0xff112233u;
constexpr RgbColor kInk{200, 10, 30};
// 25.4 dpi makes one centimetre ten logical pixels.
constexpr double kDpi = 25.4;

struct Image {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;

  Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), kPaper) {}
  PixelCanvas View() { return {pixels.data(), width, height, width}; }
  std::uint32_t At(int i, int j) const { return pixels[static_cast<std::size_t>(j * width + i)]; }
};

// Brute force over every pixel: is its centre within r of the segment a-b?
bool ReferenceCovers(double px, double py, double ax, double ay, double bx, double by, double r) {
  const double dx = bx - ax, dy = by - ay;
  const double ux = px - ax, uy = py - ay;
  const double dot = ux * dx + uy * dy;
  const double len2 = dx * dx + dy * dy;
  if (dot <= 0) return ux * ux + uy * uy <= r * r;
  if (dot >= len2) return (px - bx) * (px - bx) + (py - by) * (py - by) <= r * r;
  const double cross = ux * dy - uy * dx;
  return cross * cross <= r * r * len2;
}

struct LineCase {
  std::string name;
  CmPoint from;
  CmPoint to;
  int width;
  // Lines that are not made of numbers draw nothing at all.
  bool drawsNothing = false;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::vector<LineCase> kLines = {
    {"odd width horizontal", {1.0f, 1.0f}, {4.0f, 1.0f}, 5},
    {"even width horizontal, boundary rows included", {1.0f, 1.0f}, {4.0f, 1.0f}, 4},
    {"vertical", {2.0f, 0.5f}, {2.0f, 4.0f}, 3},
    {"diagonal", {0.5f, 0.5f}, {5.0f, 4.0f}, 2},
    {"3-4-5 diagonal with exact ties", {1.0f, 1.0f}, {1.3f, 1.4f}, 2},
    {"short 3-4-5 diagonal, ties on its sides", {1.0f, 1.0f}, {1.3f, 1.4f}, 4},
    {"short horizontal, ties on its sides", {1.0f, 1.0f}, {1.3f, 1.0f}, 4},
    {"short vertical, ties on its sides", {2.0f, 1.0f}, {2.0f, 1.5f}, 6},
    {"fractional ends", {1.234f, 2.345f}, {3.456f, 0.789f}, 3},
    {"long line, right ends of rows on pixel centres after rounding",
     {2.9f, 2.1875f},
     {0.18333333f, 0.15f},
     5},
    {"long line, a row's left end on a pixel centre after rounding",
     {4.214f, 0.227f},
     {0.383f, 3.1005f},
     3},
    {"short fractional line", {2.01f, 2.02f}, {2.03f, 2.05f}, 4},
    {"zero length colours a disc", {3.0f, 2.0f}, {3.0f, 2.0f}, 5},
    {"zero length even width disc", {3.0f, 2.0f}, {3.0f, 2.0f}, 4},
    {"zero length at a half pixel", {3.05f, 2.05f}, {3.05f, 2.05f}, 3},
    {"width one", {0.3f, 3.9f}, {5.9f, 0.2f}, 1},
    {"partly outside top left", {-1.0f, -1.0f}, {2.0f, 2.0f}, 4},
    {"partly outside bottom right", {5.0f, 3.0f}, {9.0f, 7.0f}, 3},
    {"far outside crossing the canvas", {-1.0e5f, 2.0f}, {1.0e5f, 2.5f}, 3},
    {"huge coordinates crossing the canvas", {-1.0e30f, 2.0f}, {1.0e30f, 2.0f}, 2},
    {"far outside, missing the canvas", {100.0f, 100.0f}, {200.0f, 150.0f}, 5},
    {"NaN draws nothing", {kNaN, 1.0f}, {2.0f, 2.0f}, 3, true},
    {"infinity draws nothing", {1.0f, 1.0f}, {kInf, 2.0f}, 3, true},
    {"negative infinity draws nothing", {-kInf, 1.0f}, {2.0f, 2.0f}, 3, true},
};

constexpr FillPath kPaths[] = {FillPath::kFastest, FillPath::kAvx2Lanes, FillPath::kPortableLanes,
                               FillPath::kRows};

const char* Name(FillPath path) {
  switch (path) {
    case FillPath::kFastest: return "fastest path";
    case FillPath::kAvx2Lanes: return "AVX2 lanes";
    case FillPath::kPortableLanes: return "portable lanes";
    case FillPath::kRows: return "row path";
  }
  return "?";
}

// Compares every pixel of `image` with the brute-force reference for the
// device-coordinate line a-b; names the first few that differ.
void ExpectRule(const Image& image, double ax, double ay, double bx, double by, double r,
                bool drawsNothing) {
  int mismatches = 0;
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      const bool expected = !drawsNothing && ReferenceCovers(i, j, ax, ay, bx, by, r);
      if (image.At(i, j) != (expected ? PackPixel(kInk) : kPaper) && mismatches++ < 5) {
        ADD_FAILURE() << "pixel (" << i << ", " << j << ") should be "
                      << (expected ? "ink" : "paper");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The box of every pixel that is not paper.
DeviceRect Changed(const Image& image) {
  DeviceRect changed;
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      if (image.At(i, j) != kPaper) changed.Unite({i, j, i + 1, j + 1});
    }
  }
  return changed;
}

// The damage holds every pixel written and no more than the capsule's box.
void ExpectDamage(const DeviceRect& damage, const Image& image, double ax, double ay, double bx,
                  double by, double r) {
  const DeviceRect changed = Changed(image);
  if (changed.IsEmpty()) return;
  EXPECT_LE(damage.left, changed.left);
  EXPECT_LE(damage.top, changed.top);
  EXPECT_GE(damage.right, changed.right);
  EXPECT_GE(damage.bottom, changed.bottom);
  EXPECT_GE(damage.left, std::floor(std::min(ax, bx) - r));
  EXPECT_GE(damage.top, std::floor(std::min(ay, by) - r));
  EXPECT_LE(damage.right, std::ceil(std::max(ax, bx) + r) + 1);
  EXPECT_LE(damage.bottom, std::ceil(std::max(ay, by) + r) + 1);
}

// Draws the device-coordinate line a-b through each path and holds every
// pixel and the damage to the rule. Returns whether the lanes take it.
bool ExpectEveryPathMatches(int w, int h, double ax, double ay, double bx, double by, double r,
                            bool drawsNothing = false) {
  for (const FillPath path : kPaths) {
    SCOPED_TRACE(Name(path));
    Image image(w, h);
    const double xs[2] = {ax, bx};
    const double ys[2] = {ay, by};
    const DeviceRect damage = FillChain(image.View(), xs, ys, 2, r, PackPixel(kInk), path);
    ExpectRule(image, ax, ay, bx, by, r, drawsNothing);
    ExpectDamage(damage, image, ax, ay, bx, by, r);
  }
  Image probe(w, h);
  return TakesLanePath(probe.View(), ax, ay, bx, by, r);
}

// One line of the table through the surface, then through each path.
bool ExpectMatchesReference(const LineCase& line, double dpr) {
  const int w = static_cast<int>(64 * dpr);
  const int h = static_cast<int>(48 * dpr);
  const double ax = DeviceFromCm(line.from.x, kDpi, dpr);
  const double ay = DeviceFromCm(line.from.y, kDpi, dpr);
  const double bx = DeviceFromCm(line.to.x, kDpi, dpr);
  const double by = DeviceFromCm(line.to.y, kDpi, dpr);
  const double r = line.width * dpr / 2;

  Image image(w, h);
  SketchSurface surface(image.View(), {kDpi, kDpi, dpr});
  surface.SetPenWidth(line.width);
  surface.DrawLine(line.from, line.to, kInk);
  ExpectRule(image, ax, ay, bx, by, r, line.drawsNothing);
  ExpectDamage(surface.TakeDamage(), image, ax, ay, bx, by, r);
  return ExpectEveryPathMatches(w, h, ax, ay, bx, by, r, line.drawsNothing);
}

class PixelRule : public testing::TestWithParam<double> {};

TEST_P(PixelRule, MatchesBruteForceReference) {
  int onLanes = 0;
  for (const LineCase& line : kLines) {
    SCOPED_TRACE(line.name);
    onLanes += ExpectMatchesReference(line, GetParam()) ? 1 : 0;
  }
  // The table reaches both paths, so each is held to the rule.
  EXPECT_GT(onLanes, 0);
  EXPECT_LT(onLanes, static_cast<int>(kLines.size()));
}

// The short fractional lines that make up the smoothed curves.
TEST_P(PixelRule, RandomShortLinesMatchReference) {
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> position(-0.5f, 7.0f);
  std::uniform_real_distribution<float> step(-0.2f, 0.2f);
  std::uniform_int_distribution<int> width(1, 5);
  for (int n = 0; n < 300; ++n) {
    const CmPoint from{position(random), position(random)};
    const CmPoint to{from.x + step(random), from.y + step(random)};
    const LineCase line{"random line " + std::to_string(n), from, to, width(random)};
    SCOPED_TRACE(line.name);
    ExpectMatchesReference(line, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(DevicePixelRatios, PixelRule, testing::Values(1.0, 2.0, 1.5),
                         [](const auto& row) {
                           return "ratio" + std::to_string(static_cast<int>(row.param * 10));
                         });

TEST(PixelRule, PointerPositionLandsOnItsPixelCentre) {
  for (const double dpi : {96.0, 120.0, 25.4}) {
    for (const double dpr : {1.0, 1.5, 2.0}) {
      for (int p = 0; p < 4000; p += 7) {
        EXPECT_EQ(DeviceFromCm(CmFromLogical(p, dpi), dpi, dpr), p * dpr)
            << "logical " << p << " at " << dpi << " dpi, ratio " << dpr;
      }
    }
  }
}

// A centimetre is 1/2.54 of the logical inch, both ways: a conversion that
// used another factor in both would still put a pointer position on its own
// pixel (above), but every spacing and distance in centimetres would change.
TEST(Centimetres, AreOneOver254OfTheLogicalInch) {
  struct Row {
    const char* name;
    double got;
    double expected;
  };
  const Row rows[] = {
      {"96 logical px at 96 dpi are 2.54 cm", static_cast<double>(CmFromLogical(96, 96.0)),
       static_cast<double>(2.54f)},
      {"37.8 logical px at 96 dpi are 1.000125 cm", static_cast<double>(CmFromLogical(37.8, 96.0)),
       static_cast<double>(1.000125f)},
      {"2.54 cm are 96 device px at 96 dpi", DeviceFromCm(2.54f, 96.0, 1.0), 96.0},
      {"2.54 cm are 192 device px at ratio 2", DeviceFromCm(2.54f, 96.0, 2.0), 192.0},
      {"1 cm is 100 device px at 254 dpi", DeviceFromCm(1.0f, 254.0, 1.0), 100.0},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;
}

// Ends on quarter device pixels make ties between a pixel centre and the
// pen's edge common, at radii that are not binary fractions too; short lines
// take the lanes and long ones the rows, so both settle ties by the rule.
TEST(PixelRule, RandomLinesWithTiesMatchReference) {
  std::mt19937 random(4);
  std::uniform_int_distribution<int> quarter(-8, 4 * 52);
  std::uniform_int_distribution<int> reach(-4 * 24, 4 * 24);
  std::uniform_int_distribution<int> width(1, 5);
  for (const double ratio : {1.0, 1.1, 1.25, 1.5, 1.75, 2.0}) {
    int onLanes = 0;
    for (int n = 0; n < 600; ++n) {
      const int ax = quarter(random), ay = quarter(random);
      // Half short enough for the lanes, half long.
      const int scale = n % 2 == 0 ? 4 : 1;
      const int bx = ax + reach(random) / scale, by = ay + reach(random) / scale;
      const double r = width(random) * ratio / 2;
      SCOPED_TRACE(testing::Message() << "(" << ax / 4.0 << ", " << ay / 4.0 << ") - (" << bx / 4.0
                                      << ", " << by / 4.0 << ") radius " << r);
      onLanes += ExpectEveryPathMatches(56, 56, ax / 4.0, ay / 4.0, bx / 4.0, by / 4.0, r) ? 1 : 0;
    }
    EXPECT_GT(onLanes, 100) << "ratio " << ratio;
  }
}

struct DeviceLine {
  std::string name;
  int width, height;  // of the canvas
  double ax, ay, bx, by, radius;
};

// Lines in device pixels that pin down single steps of the rasterizer.
const std::vector<DeviceLine> kDeviceLines = {
    {"cross limit needs its correction steps", 64, 64, 36.25, 41.25, 32.25, 38.25, 1.65},
    {"canvas narrower than the line's blocks", 12, 10, 2.5, 5, 8.5, 5, 2.5},
    {"canvas just one block wide", 8, 8, 1, 4, 6, 4, 1.5},
    {"line on the canvas's last columns", 40, 12, 36, 6, 38, 5, 1.5},
};

TEST(PixelRule, DeviceLinesMatchReference) {
  for (const DeviceLine& line : kDeviceLines) {
    SCOPED_TRACE(line.name);
    ExpectEveryPathMatches(line.width, line.height, line.ax, line.ay, line.bx, line.by,
                           line.radius);
  }
}

// A curve is drawn as one chain; it must leave exactly what its lines drawn
// one at a time leave, wherever its points fall: on the canvas or off it,
// short or long, on the 1/256 grid or not a number at all.
TEST(SketchSurface, ChainDrawsWhatItsLinesDraw) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> position(-1.0f, 7.5f);
  std::uniform_real_distribution<float> step(-0.3f, 0.3f);
  for (const double dpr : {1.0, 1.5, 2.0}) {
    for (int width = 1; width <= 5; ++width) {
      std::vector<CmPoint> chain{{position(random), position(random)}};
      for (int i = 0; i < 300; ++i) {
        const CmPoint last = chain.back();
        chain.push_back(i % 50 == 49 ? CmPoint{position(random) * 3.0f, position(random)}
                                     : CmPoint{last.x + step(random), last.y + step(random)});
      }
      chain[100] = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
      chain[200] = {1.0e30f, 2.0f};
      const int w = static_cast<int>(64 * dpr);
      const int h = static_cast<int>(48 * dpr);
      Image byChain(w, h);
      Image byLine(w, h);
      SketchSurface chainSurface(byChain.View(), {kDpi, kDpi, dpr});
      SketchSurface lineSurface(byLine.View(), {kDpi, kDpi, dpr});
      chainSurface.SetPenWidth(width);
      lineSurface.SetPenWidth(width);
      chainSurface.DrawChain(chain, kInk);
      for (std::size_t i = 1; i < chain.size(); ++i)
        lineSurface.DrawLine(chain[i - 1], chain[i], kInk);
      EXPECT_TRUE(byChain.pixels == byLine.pixels) << "width " << width << " at ratio " << dpr;
      EXPECT_EQ(chainSurface.TakeDamage(), lineSurface.TakeDamage());
    }
  }
}

// A chain in device pixels, its points on the 1/256 grid as positions reach
// the rasterizer, so that its short lines take the lanes.
struct DeviceChain {
  std::string name;
  int width, height;  // of the canvas
  double radius;
  std::vector<std::pair<double, double>> points;
};

// Points from quarter-pixel steps of a walk: `steps` of (dx, dy), repeated.
std::vector<std::pair<double, double>> Walk(double x, double y,
                                            const std::vector<std::pair<double, double>>& steps,
                                            int repeats) {
  std::vector<std::pair<double, double>> points{{x, y}};
  for (int r = 0; r < repeats; ++r) {
    for (const auto& [dx, dy] : steps) {
      x += dx;
      y += dy;
      points.emplace_back(x, y);
    }
  }
  return points;
}

// An arc of `count` points about (cx, cy), each rounded to the 1/256 grid.
std::vector<std::pair<double, double>> Arc(double cx, double cy, double radius, double from,
                                           double to, int count) {
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k < count; ++k) {
    const double a = from + (to - from) * k / (count - 1);
    points.emplace_back(std::round((cx + radius * std::cos(a)) * 256) / 256,
                        std::round((cy + radius * std::sin(a)) * 256) / 256);
  }
  return points;
}

// The points from index `from` on moved by (dx, dy), and point `at`, if any,
// put at (x, y).
std::vector<std::pair<double, double>> Moved(std::vector<std::pair<double, double>> points,
                                             std::size_t from, double dx, double dy, int at = -1,
                                             double x = 0, double y = 0) {
  for (std::size_t k = from; k < points.size(); ++k) {
    points[k].first += dx;
    points[k].second += dy;
  }
  if (at >= 0) points[static_cast<std::size_t>(at)] = {x, y};
  return points;
}

const std::vector<DeviceChain> kDeviceChains = {
    {"curve of lines far shorter than the pen", 64, 64, 2.0, Arc(32, 32, 20, 0.1, 2.9, 128)},
    {"curve at a radius that is no binary fraction", 64, 64, 2.75, Arc(30, 34, 18, -1.0, 2.0, 99)},
    {"thin pen, runs that barely touch", 64, 64, 0.5, Arc(32, 30, 22, 0.3, 3.5, 128)},
    // Row 12 lies just beyond the pen but where a point sits on row 10 and a
    // whole column, at the ends; the points between miss it, however near.
    {"a row touched only at both ends", 64, 24, 2.0,
     Moved(Moved(Walk(40, 10, {{-0.09375, 0}}, 64), 4, 0, -1.0 / 256), 64, 0, 1.0 / 256)},
    {"widest lane pen", 64, 64, 6.0, Arc(32, 32, 14, 0.0, 5.0, 128)},
    {"folds back: two runs apart on one row", 64, 48, 1.5,
     Walk(6, 10,
          {{1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},
           {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},
           {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {1.25, 0},  {0, 1.5},
           {0, 1.5},   {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0},
           {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0},
           {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0}, {-1.25, 0},
           {0, 4.5}},
          2)},
    {"zig-zag whose teeth share rows", 64, 48, 2.0,
     Walk(4, 20, {{1.5, 2.25}, {1.5, 2.25}, {1.5, 2.25}, {1.5, -2.25}, {1.5, -2.25}, {1.5, -2.25}},
          6)},
    {"crossing itself, a later run bridging two", 64, 64, 1.5,
     Walk(10, 10, {{0, 2},    {0, 2},      {0, 2},    {0, 2},    {0, 2},    {0, 2},    {0, 2},
                   {0, 2},    {0, 2},      {0, 2},    {3, -10},  {3, -10},  {0, 2},    {0, 2},
                   {0, 2},    {0, 2},      {0, 2},    {0, 2},    {0, 2},    {0, 2},    {0, 2},
                   {0, 2},    {-1.5, -10}, {-1.5, 0}, {-1.5, 0}, {-1.5, 0}, {-1.5, 0}, {-1.5, 0},
                   {-1.5, 0}, {-1.5, 0},   {-1.5, 0}, {-1.5, 0}},
          1)},
    {"a long chain down a tall canvas", 40, 420, 2.5,
     Walk(20, 3, {{0.75, 3.25}, {-0.75, 3.25}}, 63)},
    {"whole pixels as a mouse reports them, repeats included", 64, 64, 2.5,
     Walk(8, 8, {{2, 1}, {0, 0}, {3, 2}, {1, 3}, {0, 0}, {-1, 2}, {-3, 1}, {2, -1}}, 12)},
    {"lines too long for the lanes between short ones", 64, 64, 2.0,
     Walk(5, 5, {{0.5, 0.25}, {0.5, 0.25}, {30, 12}, {-0.5, 0.75}, {-0.5, 0.75}, {-25, 3}}, 4)},
    // Half a grid unit below row 10, row 8 lies a 512th of a pixel beyond the
    // pen: points taken onto the grid there would ink it.
    {"points off the grid after points on it", 64, 20, 2.0,
     Moved(Walk(4, 10, {{0.75, 0}}, 80), 40, 0, 1.0 / 512)},
    // The lines either side of it draw nothing, and the point after it is
    // far from the one before: only the line after that draws its pen.
    {"a point not a number among the lanes' points", 64, 64, 2.0,
     Moved(Walk(8, 10, {{0.5, 0.25}}, 100), 38, 0, 20, 37, std::nan(""), 30)},
    {"a point beyond the grid's range among the lanes' points", 64, 64, 1.5,
     Moved(Arc(32, 32, 20, 0.1, 2.9, 128), 128, 0, 0, 70, 30, 5e6)},
    {"running off the canvas and back", 48, 48, 2.0,
     Walk(30, 30, {{2.5, 1.25},   {2.5, 1.25},   {2.5, 1.25},   {2.5, 1.25},   {2.5, 1.25},
                   {2.5, 1.25},   {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25},
                   {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25},
                   {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25}, {-2.5, -1.25}},
          3)},
};

// Every pixel inked by any line of the chain, by brute force.
void ExpectChainRule(const Image& image, const DeviceChain& chain) {
  int mismatches = 0;
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      bool expected = false;
      for (std::size_t k = 1; k < chain.points.size() && !expected; ++k) {
        expected = ReferenceCovers(i, j, chain.points[k - 1].first, chain.points[k - 1].second,
                                   chain.points[k].first, chain.points[k].second, chain.radius);
      }
      if (image.At(i, j) != (expected ? PackPixel(kInk) : kPaper) && mismatches++ < 5) {
        ADD_FAILURE() << "pixel (" << i << ", " << j << ") should be "
                      << (expected ? "ink" : "paper");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A chain leaves exactly the union of its lines' pixels by the rule, on every
// path, however its lines overlap, fold back or cross; its damage holds them.
TEST(PixelRule, ChainsMatchReference) {
  for (const DeviceChain& chain : kDeviceChains) {
    SCOPED_TRACE(chain.name);
    ASSERT_LE(chain.points.size(), static_cast<std::size_t>(kChainPoints));
    std::vector<double> xs, ys;
    for (const auto& [x, y] : chain.points) xs.push_back(x), ys.push_back(y);
    // Each row reaches the lanes with more than one line.
    Image probe(chain.width, chain.height);
    int onLanes = 0;
    for (std::size_t k = 1; k < xs.size(); ++k) {
      onLanes += TakesLanePath(probe.View(), xs[k - 1], ys[k - 1], xs[k], ys[k], chain.radius);
    }
    EXPECT_GT(onLanes, 1);
    for (const FillPath path : kPaths) {
      SCOPED_TRACE(Name(path));
      Image image(chain.width, chain.height);
      const DeviceRect damage =
          FillChain(image.View(), xs.data(), ys.data(), static_cast<int>(xs.size()), chain.radius,
                    PackPixel(kInk), path);
      ExpectChainRule(image, chain);
      const DeviceRect changed = Changed(image);
      EXPECT_FALSE(changed.IsEmpty());
      EXPECT_LE(damage.left, changed.left);
      EXPECT_LE(damage.top, changed.top);
      EXPECT_GE(damage.right, changed.right);
      EXPECT_GE(damage.bottom, changed.bottom);
    }
  }
}

// Random walks on the grid, of steps from a hundredth of a pixel to a few
// pixels, at radii of every ratio: runs join, part and fold back at random.
TEST(PixelRule, RandomChainsMatchReference) {
  std::mt19937 random(34);
  std::uniform_int_distribution<int> start(0, 56 * 256);
  for (const double radius : {0.5, 1.0, 1.25, 1.65, 2.0, 2.5, 3.0, 4.0, 5.0}) {
    for (const int reach : {8, 96, 640}) {
      std::uniform_int_distribution<int> step(-reach, reach);
      DeviceChain chain{"random walk", 56, 56, radius, {}};
      int x = start(random), y = start(random);
      for (int k = 0; k < kChainPoints; ++k) {
        chain.points.emplace_back(x / 256.0, y / 256.0);
        x = std::clamp(x + step(random), -4 * 256, 60 * 256);
        y = std::clamp(y + step(random), -4 * 256, 60 * 256);
      }
      SCOPED_TRACE(testing::Message() << "radius " << radius << ", steps up to " << reach);
      std::vector<double> xs, ys;
      for (const auto& [px, py] : chain.points) xs.push_back(px), ys.push_back(py);
      for (const FillPath path : kPaths) {
        SCOPED_TRACE(Name(path));
        Image image(chain.width, chain.height);
        FillChain(image.View(), xs.data(), ys.data(), kChainPoints, radius, PackPixel(kInk), path);
        ExpectChainRule(image, chain);
      }
    }
  }
}

// Drawn beneath, a chain inks what the rule covers except the settled pixels
// (top byte 0), which keep their values whatever the path; so does the row
// path for a line too long for the lanes.
TEST(PixelRule, BeneathKeepsSettledPixels) {
  constexpr std::uint32_t kSettled = 0x00123456;  // a colour with its top byte cleared
  std::vector<DeviceChain> chains(kDeviceChains.begin(), kDeviceChains.begin() + 4);
  chains.push_back({"a line too long for the lanes", 64, 64, 2.0, {{4.5, 6.25}, {58.0, 40.5}}});
  for (const DeviceChain& chain : chains) {
    SCOPED_TRACE(chain.name);
    std::vector<double> xs, ys;
    for (const auto& [x, y] : chain.points) xs.push_back(x), ys.push_back(y);
    for (const FillPath path : kPaths) {
      SCOPED_TRACE(Name(path));
      Image image(chain.width, chain.height);
      // Settled in blocks of 3 by 2, and in single pixels between them.
      const auto settled = [](int i, int j) {
        return (i / 3 + j / 2) % 3 == 0 || (i * 7 + j) % 11 == 0;
      };
      for (int j = 0; j < image.height; ++j) {
        for (int i = 0; i < image.width; ++i) {
          if (settled(i, j)) image.pixels[static_cast<std::size_t>(j * image.width + i)] = kSettled;
        }
      }
      FillChain(image.View(), xs.data(), ys.data(), static_cast<int>(xs.size()), chain.radius,
                PackPixel(kInk), path, Stacking::kBeneath);
      int mismatches = 0, inked = 0;
      for (int j = 0; j < image.height; ++j) {
        for (int i = 0; i < image.width; ++i) {
          bool covered = false;
          for (std::size_t k = 1; k < chain.points.size() && !covered; ++k) {
            covered = ReferenceCovers(i, j, xs[k - 1], ys[k - 1], xs[k], ys[k], chain.radius);
          }
          const std::uint32_t expected = settled(i, j) ? kSettled
                                         : covered     ? PackPixel(kInk)
                                                       : kPaper;
          inked += expected == PackPixel(kInk);
          if (image.At(i, j) != expected && mismatches++ < 5) {
            ADD_FAILURE() << "pixel (" << i << ", " << j << ") is " << std::hex << image.At(i, j)
                          << ", not " << expected;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
      EXPECT_GT(inked, 0);
    }
  }
}

// What a pass drew is settled, by tile counts where a tile is full and by
// its pixels elsewhere, on a canvas whose last tiles are cut short; at the
// end every pixel is ordinary again, its colour kept.
TEST(SettledTiles, SettleWhatAPassDrewAndReleaseIt) {
  Image image(40, 20);  // tiles of 16: three columns, the last 8 wide; two rows, the last 4 tall
  std::vector<std::uint16_t> room(SettledTiles::RoomFor(image.width, image.height));
  ASSERT_EQ(room.size(), 6u);
  SettledTiles settled(room.data(), image.width, image.height);
  const auto draw = [&](const DeviceRect& box) {
    for (int j = box.top; j < box.bottom; ++j) {
      for (int i = box.left; i < box.right; ++i) {
        image.pixels[static_cast<std::size_t>(j * image.width + i)] = kDrawnTag | 0x00abcdef;
      }
    }
  };
  EXPECT_FALSE(settled.Settled(image.View(), {0, 0, 1, 1}));
  draw({32, 16, 40, 20});  // the whole short corner tile
  draw({0, 0, 16, 15});    // all but the last row of the first tile
  draw({20, 2, 22, 4});
  settled.Settle(image.View(), {0, 0, 40, 20});
  struct Case {
    const char* name;
    DeviceRect box;
    bool settled;
  };
  const Case cases[] = {
      {"the short corner tile, full", {32, 16, 40, 20}, true},
      {"and past the canvas", {30, 14, 60, 30}, false},
      {"the first tile but its last row", {0, 0, 16, 15}, true},
      {"the first tile with its last row", {0, 0, 16, 16}, false},
      {"a few settled pixels of a tile not full", {20, 2, 22, 4}, true},
      {"beside them", {19, 2, 22, 4}, false},
      {"off the canvas", {-9, -9, -1, -1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settled.Settled(image.View(), c.box), c.settled);
  }
  EXPECT_EQ(image.At(21, 3), 0x00abcdefu);
  EXPECT_EQ(image.At(0, 15), kPaper);
  ReleaseSettled(image.View(), {0, 0, 40, 20});
  EXPECT_EQ(image.At(21, 3), 0xffabcdefu);
  EXPECT_EQ(image.At(35, 18), 0xffabcdefu);
  EXPECT_EQ(image.At(0, 15), kPaper);
}

// A surface culls only what would draw nothing: a box is missed exactly
// when no line within it reaches the canvas, here a band of rows 40 to 79
// of a whole 64 pixels wide, at 1 cm = 10 pixels.
TEST(SketchSurface, MissesOnlyWhatCannotReachTheCanvas) {
  struct Case {
    const char* name;
    CmBox box;
    int width;
    bool misses;
  };
  const Case cases[] = {
      {"inside the band", {1.0f, 5.0f, 2.0f, 6.0f}, 1, false},
      {"above, the pen reaching the band's first row", {1.0f, 3.0f, 2.0f, 3.8f}, 4, false},
      {"above, beyond the pen", {1.0f, 1.0f, 2.0f, 3.5f}, 4, true},
      {"below, the pen reaching the band's last row", {1.0f, 8.1f, 2.0f, 9.0f}, 4, false},
      {"below, beyond the pen", {1.0f, 8.5f, 2.0f, 9.0f}, 4, true},
      {"left of the canvas, beyond the pen", {-3.0f, 5.0f, -0.5f, 6.0f}, 5, true},
      {"right of the canvas, the pen reaching its last column", {6.5f, 5.0f, 7.0f, 6.0f}, 5, false},
      {"not made of numbers", {kNaN, 5.0f, 2.0f, 6.0f}, 1, false},
  };
  Image whole(64, 120);
  PixelCanvas band = whole.View();
  band.bits += 40 * band.stride;
  band.height = 40;
  SketchSurface surface;
  surface.Attach(band, {25.4, 25.4, 1.0}, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    surface.SetPenWidth(c.width);
    EXPECT_EQ(surface.Misses(c.box), c.misses);
  }
}

TEST(SketchSurface, PenWidthStaysUntilSetAgain) {
  Image image(64, 48);
  SketchSurface surface(image.View(), {kDpi, kDpi, 1.0});
  surface.SetPenWidth(5);
  surface.DrawLine({1.0f, 1.0f}, {1.0f, 1.0f}, kInk);
  surface.SetSolidLines();
  surface.DrawLine({3.0f, 1.0f}, {3.0f, 1.0f}, kInk);
  // Both discs have radius 2.5: the pixel two to the right of each centre is ink.
  EXPECT_EQ(image.At(12, 10), PackPixel(kInk));
  EXPECT_EQ(image.At(32, 10), PackPixel(kInk));
  EXPECT_EQ(image.At(33, 10), kPaper);
}

}  // namespace
