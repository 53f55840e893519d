#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "smoothing/sample_ring.h"
#include "tests/support/recording_surface.h"

namespace {

constexpr RgbColor kColor{1, 2, 3};

// Every test of what a segment or a ring draws runs line by line and through
// chains, the form the program's surface takes.
static_assert(ChainSurface<ChainRecordingSurface> && !ChainSurface<RecordingSurface>);
template <class Surface>
class DrawSmoothSegmentForm : public ::testing::Test {};
template <class Surface>
class RecordSampleForm : public ::testing::Test {};
using SurfaceForms = ::testing::Types<RecordingSurface, ChainRecordingSurface>;
TYPED_TEST_SUITE(DrawSmoothSegmentForm, SurfaceForms, SurfaceFormName);
TYPED_TEST_SUITE(RecordSampleForm, SurfaceForms, SurfaceFormName);

// Four samples in the order they were taken, stored so the oldest is in slot
// `start`, as a ring leaves them.
struct Slots {
  std::array<float, 4> xs{};
  std::array<float, 4> ys{};
};
Slots Store(const std::array<CmPoint, 4>& taken, int start) {
  Slots slots;
  for (int j = 0; j < 4; ++j) {
    const auto slot = static_cast<std::size_t>((j + start) % 4);
    slots.xs[slot] = taken[static_cast<std::size_t>(j)].x;
    slots.ys[slot] = taken[static_cast<std::size_t>(j)].y;
  }
  return slots;
}

struct SegmentCase {
  std::string name;
  std::array<CmPoint, 4> taken;
  int start;
  // Expected curve points at a few step numbers i (t = i / 100).
  std::vector<std::pair<int, CmPoint>> points;
};

const std::vector<SegmentCase> kSegments = {
    {"straight samples give a straight segment",
     {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
     0,
     {{0, {1, 0}}, {37, {1.37f, 0}}, {99, {1.99f, 0}}, {100, {2, 0}}}},
    {"rotated slots give the same segment",
     {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
     2,
     {{0, {1, 0}}, {37, {1.37f, 0}}, {99, {1.99f, 0}}, {100, {2, 0}}}},
    {"corner bulges outward and ends exactly at P2",
     {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
     1,
     {{0, {1, 0}}, {50, {1.125f, 0.5f}}, {100, {1, 1}}}},
    {"drag through origin keeps every point",
     {{{-2, -1}, {-1, -0.5f}, {1, 0.5f}, {2, 1}}},
     3,
     {{0, {-1, -0.5f}}, {50, {0, 0}}, {100, {1, 0.5f}}}},
};

TYPED_TEST(DrawSmoothSegmentForm, GeometryOfWorkedExamples) {
  for (const SegmentCase& c : kSegments) {
    SCOPED_TRACE(c.name);
    const Slots slots = Store(c.taken, c.start);
    TypeParam surface;
    DrawSmoothSegment(surface, slots.xs, slots.ys, c.start, kColor, 3);

    ASSERT_EQ(surface.lines.size(), 100u) << "one line per parameter step, none skipped";
    for (std::size_t i = 1; i < surface.lines.size(); ++i) {
      ASSERT_EQ(surface.lines[i].from, surface.lines[i - 1].to) << "gap inside segment at " << i;
    }
    for (const auto& [i, expected] : c.points) {
      const auto at = static_cast<std::size_t>(i);
      const CmPoint got = at < 100 ? surface.lines[at].from : surface.lines.back().to;
      EXPECT_EQ(RecordingSurface::Text(got), RecordingSurface::Text(expected)) << "step " << i;
    }
  }
}

// Curve points to the last digit a float holds: samples, tangents and
// coefficients in single precision, t = i / 100 and the cubic in double, each
// point narrowed to float. A fused multiply-add anywhere shows here.
struct CurvePointCase {
  std::string name;
  std::array<float, 4> xs;  // oldest first, in slots 0 to 3
  std::array<float, 4> ys;
  std::vector<std::pair<int, std::string>> points;  // step i, "(x, y)" as %.9g
};

const std::vector<CurvePointCase> kCurvePoints = {
    {"fused rounding would move step 11",
     {3.837f, 11.474f, 4.187f, 14.805f},
     {0.0f, 1.0f, 2.5f, 1.5f},
     {{0, "(11.474, 1)"},
      {1, "(11.4733791, 1.0126735)"},
      {11, "(11.2261915, 1.15667856)"},
      {50, "(7.64418697, 1.875)"},
      {99, "(4.17286348, 2.49722648)"},
      {100, "(4.1869998, 2.5)"}}},
    {"sharp turn",
     {1.25f, 6.5f, 6.75f, 2.125f},
     {2.0f, 2.5f, 7.75f, 9.0f},
     {{1, "(6.52724361, 2.52942061)"},
      {33, "(7.13068962, 4.02660084)"},
      {67, "(7.21099138, 6.14048672)"},
      {98, "(6.79279947, 7.6824851)"},
      {100, "(6.75, 7.75)"}}},
    {"steps of a hundredth of a centimetre",
     {10.01f, 10.02f, 10.04f, 10.05f},
     {5.003f, 5.004f, 5.002f, 5.001f},
     {{7, "(10.0211201, 5.00394869)"},
      {50, "(10.0299997, 5.00312471)"},
      {93, "(10.0388794, 5.0021162)"},
      {100, "(10.04, 5.00199986)"}}},
};

TEST(SegmentPoints, ExactToTheLastDigit) {
  for (const CurvePointCase& c : kCurvePoints) {
    SCOPED_TRACE(c.name);
    const auto points = SegmentPoints(c.xs, c.ys, 0);
    for (const auto& [i, expected] : c.points) {
      EXPECT_EQ(RecordingSurface::Text(points[static_cast<std::size_t>(i)]), expected)
          << "step " << i;
    }
  }
}

// The box a segment is culled by holds every point the segment draws,
// wherever the cubic leaves the hull of its samples.
TEST(SegmentBounds, HoldEveryPointOfTheSegment) {
  const std::vector<std::pair<std::string, std::array<CmPoint, 4>>> shapes = {
      {"straight", {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}},
      {"corner bulging past both samples", {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
      {"doubling back overshoots the start", {{{5, 5}, {1, 1}, {1.2f, 1.1f}, {-4, -3}}}},
      {"loop out of a hairpin", {{{0, 0}, {3, 0}, {3, 0.01f}, {0, 0.02f}}}},
      {"one point four times", {{{2.5f, 2.5f}, {2.5f, 2.5f}, {2.5f, 2.5f}, {2.5f, 2.5f}}}},
      {"far from the origin",
       {{{1000.3f, 999.7f}, {1000.5f, 1000.1f}, {1000.2f, 1000.9f}, {999.6f, 1001.1f}}}},
      {"crossing the origin", {{{-2, -1}, {-1, -0.5f}, {1, 0.5f}, {2, 1}}}},
  };
  for (const auto& [name, taken] : shapes) {
    for (int start = 0; start < 4; ++start) {
      SCOPED_TRACE(name + ", oldest in slot " + std::to_string(start));
      const Slots slots = Store(taken, start);
      const CmBox box = SegmentBounds(slots.xs, slots.ys, start);
      for (const CmPoint& point : SegmentPoints(slots.xs, slots.ys, start)) {
        EXPECT_TRUE(point.x >= box.left && point.x <= box.right && point.y >= box.top &&
                    point.y <= box.bottom)
            << RecordingSurface::Text(point);
      }
      // And it is no bigger than the samples' own box by much: the cubic
      // stays within a third of their spread of it.
      float left = taken[0].x, right = left, top = taken[0].y, bottom = top;
      for (const CmPoint& q : taken) {
        left = std::min(left, q.x), right = std::max(right, q.x);
        top = std::min(top, q.y), bottom = std::max(bottom, q.y);
      }
      EXPECT_GE(box.left, left - (right - left) / 2 - 0.01f);
      EXPECT_LE(box.right, right + (right - left) / 2 + 0.01f);
      EXPECT_GE(box.top, top - (bottom - top) / 2 - 0.01f);
      EXPECT_LE(box.bottom, bottom + (bottom - top) / 2 + 0.01f);
    }
  }
}

TEST(DrawSmoothSegment, SetsSolidOnceThenWidthBeforeEveryLine) {
  const Slots slots = Store({{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}, 0);
  RecordingSurface surface;
  DrawSmoothSegment(surface, slots.xs, slots.ys, 0, kColor, 4);
  ASSERT_EQ(surface.calls.size(), 201u);
  EXPECT_EQ(surface.calls[0], "solid");
  for (std::size_t i = 1; i < surface.calls.size(); i += 2) {
    EXPECT_EQ(surface.calls[i], "width 4");
    EXPECT_EQ(surface.calls[i + 1].rfind("line ", 0), 0u);
    EXPECT_NE(surface.calls[i + 1].find("#010203"), std::string::npos);
  }
}

TEST(DrawSmoothSegment, ChainFormSetsSolidAndWidthThenDrawsOneChain) {
  const Slots slots = Store({{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}, 0);
  ChainRecordingSurface surface;
  DrawSmoothSegment(surface, slots.xs, slots.ys, 0, kColor, 4);
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"solid", "width 4", "chain of 101 #010203"}));
}

TYPED_TEST(DrawSmoothSegmentForm, ConsecutiveSegmentsOfOneRingJoinExactly) {
  SampleRing ring;
  TypeParam surface;
  const RingStyle style{0.2, kColor, 2};
  for (const CmPoint p : {CmPoint{0.3f, 0.1f}, CmPoint{1.1f, 0.7f}, CmPoint{1.9f, 0.4f},
                          CmPoint{2.6f, 1.3f}, CmPoint{3.0f, 2.2f}, CmPoint{3.9f, 2.5f}}) {
    RecordSample(ring, style, p, surface);
  }
  ASSERT_EQ(surface.lines.size(), 300u);
  for (std::size_t i = 1; i < surface.lines.size(); ++i) {
    ASSERT_EQ(surface.lines[i].from, surface.lines[i - 1].to) << "gap at line " << i;
  }
}

// What one ring draws for a run of positions: one entry per segment, from its
// first point to its last, with colour and width.
std::vector<std::string> Segments(const RecordingSurface& surface) {
  std::vector<std::string> segments;
  for (std::size_t i = 0; i + 100 <= surface.lines.size(); i += 100) {
    const auto& first = surface.lines[i];
    const auto& last = surface.lines[i + 99];
    segments.push_back(RecordingSurface::Text(first.from) + " -> " +
                       RecordingSurface::Text(last.to) + " " + RecordingSurface::Text(first.color) +
                       " w" + std::to_string(first.width));
  }
  return segments;
}

struct ThinningCase {
  std::string name;
  std::size_t ring;    // index into kRingStyles
  CmPoint lastBefore;  // the ring's last sample when the stroke starts
  std::vector<CmPoint> positions;
  int samplesTaken;
  std::vector<std::string> segments;
};

// One row per case, laid out by hand.
// clang-format off
const std::vector<ThinningCase> kThinning = {
    {"move exactly the spacing away takes no sample",
     1, {0, 0}, {{0.5f, 0}, {0, 0.5f}, {-0.5f, 0}}, 0, {}},
    {"move exactly 1 cm takes no sample on the coarsest ring",
     4, {0, 0}, {{1, 0}, {0, -1}}, 0, {}},
    {"one sample per report however far the jump",
     0, {0, 0}, {{10, 0}}, 1, {}},
    {"first sample measured from the previous stroke's last sample",
     0, {5, 5}, {{5.1f, 5}, {5.2f, 5}, {5.3f, 5}}, 1, {}},
    {"fewer than four samples draw nothing",
     2, {0, 0}, {{1, 0}, {2, 0}, {3, 0}}, 3, {}},
    {"fourth sample draws from the second to the third",
     2, {0, 0}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 4,
     {"(2, 0) -> (3, 0) #a0a0a0 w3"}},
    {"every later sample draws one more segment",
     3, {0, 0}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}}, 6,
     {"(2, 0) -> (3, 0) #808080 w2", "(3, 0) -> (4, 0) #808080 w2",
      "(4, 0) -> (4, 1) #808080 w2"}},
    {"positions too close to the last sample are skipped, not queued",
     0, {0, 0}, {{1, 0}, {1.1f, 0}, {2, 0}, {2.1f, 0}, {3, 0}, {4, 0}}, 4,
     {"(2, 0) -> (3, 0) #d0d0d0 w4"}},
};
// clang-format on

TYPED_TEST(RecordSampleForm, ThinsPositionsToSamples) {
  for (const ThinningCase& c : kThinning) {
    SCOPED_TRACE(c.name);
    SampleRing ring;
    ring.last = c.lastBefore;
    TypeParam surface;
    int taken = 0;
    for (const CmPoint p : c.positions) {
      const CmPoint before = ring.last;
      RecordSample(ring, kRingStyles[c.ring], p, surface);
      taken += ring.last == before ? 0 : 1;
    }
    EXPECT_EQ(taken, c.samplesTaken);
    EXPECT_EQ(Segments(surface), c.segments);
  }
}

// What the user sees of each ring: the spacing its samples keep, the colour
// and the pen width of its curve.
struct RingCase {
  std::string name;
  float spacing;
  std::string color;
  int width;
};

const std::vector<RingCase> kRings = {
    {"ring 1: finest, light and wide", 0.2f, "#d0d0d0", 4},
    {"ring 2", 0.5f, "#c0c0c0", 3},
    {"ring 3", 0.7f, "#a0a0a0", 3},
    {"ring 4", 0.9f, "#808080", 2},
    {"ring 5: coarsest, dark and thin", 1.0f, "#404040", 1},
};

TYPED_TEST(RecordSampleForm, EachRingKeepsItsSpacingColourAndWidth) {
  ASSERT_EQ(kRingStyles.size(), kRings.size());
  for (std::size_t r = 0; r < kRings.size(); ++r) {
    const RingCase& c = kRings[r];
    SCOPED_TRACE(c.name);
    // Just inside the spacing: no sample; just beyond it: a sample.
    SampleRing ring;
    ring.last = {1, 1};
    TypeParam surface;
    RecordSample(ring, kRingStyles[r], {1 + c.spacing - 1e-4f, 1}, surface);
    EXPECT_EQ(ring.last, (CmPoint{1, 1})) << "took a sample closer than the spacing";
    RecordSample(ring, kRingStyles[r], {1 + c.spacing + 1e-4f, 1}, surface);
    EXPECT_NE(ring.last, (CmPoint{1, 1})) << "took no sample beyond the spacing";

    // Four samples draw a segment in the ring's colour and width.
    ResetRing(ring);
    for (int i = 1; i <= 4; ++i) {
      RecordSample(ring, kRingStyles[r], {5 + 1.1f * static_cast<float>(i), 1}, surface);
    }
    ASSERT_EQ(surface.lines.size(), 100u);
    EXPECT_EQ(RecordingSurface::Text(surface.lines[0].color), c.color);
    EXPECT_EQ(surface.lines[0].width, c.width);
  }
}

TYPED_TEST(RecordSampleForm, ResetKeepsLastAndKeepsOldSamplesOutOfTheNewStroke) {
  SampleRing ring;
  TypeParam surface;
  const RingStyle& style = kRingStyles[0];
  for (const CmPoint p :
       {CmPoint{1, 1}, CmPoint{2, 1}, CmPoint{3, 1}, CmPoint{4, 1}, CmPoint{5, 1}}) {
    RecordSample(ring, style, p, surface);
  }
  ResetRing(ring);
  EXPECT_EQ(ring.last, (CmPoint{5, 1}));
  surface = {};
  for (const CmPoint p : {CmPoint{1, 3}, CmPoint{2, 3}, CmPoint{3, 3}}) {
    RecordSample(ring, style, p, surface);
  }
  EXPECT_TRUE(surface.lines.empty()) << "the new stroke has only three samples";
  RecordSample(ring, style, {4, 3}, surface);
  EXPECT_EQ(Segments(surface), std::vector<std::string>{"(2, 3) -> (3, 3) #d0d0d0 w4"});
  // A straight run of new samples draws a straight segment: nothing of the
  // old stroke shapes it.
  for (const auto& line : surface.lines) EXPECT_EQ(line.from.y, 3.0f);
}

TEST(RecordSample, NaNPositionIsNeverASample) {
  SampleRing ring;
  RecordingSurface surface;
  RecordSample(ring, kRingStyles[0], {std::numeric_limits<float>::quiet_NaN(), 1}, surface);
  EXPECT_EQ(ring.next, 0);
  EXPECT_EQ(ring.last, (CmPoint{0, 0}));
}

// A position is a sample exactly when the root of its squared distance, in
// double, exceeds the spacing: at the spacing itself and at the floats either
// side of it, along an axis and across one, for every ring.
TEST(TakeSample, TakesWhatLiesFartherThanTheSpacingToTheLastBit) {
  for (const RingStyle& style : kRingStyles) {
    const auto at = static_cast<float>(style.spacing);
    std::vector<float> offsets{at, std::nextafter(at, 0.0f), std::nextafter(at, 1.0f)};
    for (int step = 0; step < 3; ++step) {
      offsets.push_back(std::nextafter(offsets.back(), 1.0f));
      offsets.insert(offsets.begin(), std::nextafter(offsets.front(), 0.0f));
    }
    std::vector<CmPoint> targets;
    for (const float offset : offsets) {
      targets.push_back({offset, 0.0f});
      targets.push_back({0.6f * offset, 0.8f * offset});
    }
    // And a few across an axis whose squared distance is within a billionth
    // of the spacing's square, found among floats near the circle.
    const double near = style.spacing * style.spacing;
    int found = 0;
    for (float x = 0.05f; x < 0.15f && found < 4; x = std::nextafter(x, 1.0f)) {
      const double x2 = static_cast<double>(x) * static_cast<double>(x);
      const auto y = static_cast<float>(std::sqrt(near - x2));
      const double y2 = static_cast<double>(y) * static_cast<double>(y);
      if (std::abs(x2 + y2 - near) <= 1e-9 * near) targets.push_back({x, y}), ++found;
    }
    EXPECT_EQ(found, 4);
    for (const CmPoint to : targets) {
      {
        SCOPED_TRACE(testing::Message() << "spacing " << style.spacing << ", to (" << std::hexfloat
                                        << to.x << ", " << to.y << ")");
        SampleRing ring;
        const double dx = -static_cast<double>(to.x), dy = -static_cast<double>(to.y);
        const bool farther = std::sqrt(dx * dx + dy * dy) > style.spacing;
        TakeSample(ring, style.spacing, to);
        EXPECT_EQ(ring.next == 1, farther);
      }
    }
  }
}

}  // namespace
