#include "tests/support/reference_sketch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace reference {

namespace {

struct RingRule {
  double spacing;  // cm; a sample must lie farther than this from the last
  std::uint32_t colour;
  int penWidth;
};

// Finest first, so the coarser, darker curves land on top.
constexpr std::array<RingRule, 5> kRings{{
    {0.2, 0xd0d0d0, 4},
    {0.5, 0xc0c0c0, 3},
    {0.7, 0xa0a0a0, 3},
    {0.9, 0x808080, 2},
    {1.0, 0x404040, 1},
}};

constexpr std::uint32_t kRawTraceColour = 0xe0c0e0;
constexpr int kRawTracePenWidth = 5;

// Device positions are resolved to 1/256 of a device pixel.
constexpr double kGridPerPixel = 256.0;

// ---- Exact comparisons ----

// A nonnegative integer below 2^256, little-endian in 32-bit words: enough
// for every product the pixel rule compares.
using Wide = std::array<std::uint32_t, 8>;

Wide ToWide(std::uint64_t v) {
  Wide w{};
  w[0] = static_cast<std::uint32_t>(v);
  w[1] = static_cast<std::uint32_t>(v >> 32);
  return w;
}

Wide Times(const Wide& a, const Wide& b) {
  Wide product{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; i + j < product.size(); ++j) {
      const std::uint64_t t = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) throw std::overflow_error("reference product beyond 256 bits");
  }
  return product;
}

Wide ShiftedLeft(const Wide& a, int bits) {
  Wide shifted{};
  for (int bit = 0; bit < 256; ++bit) {
    const bool set = (a[static_cast<std::size_t>(bit / 32)] >> (bit % 32)) & 1u;
    if (!set) continue;
    if (bit + bits >= 256) throw std::overflow_error("reference shift beyond 256 bits");
    shifted[static_cast<std::size_t>((bit + bits) / 32)] |= 1u << ((bit + bits) % 32);
  }
  return shifted;
}

bool AtMost(const Wide& a, const Wide& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return true;
}

// Is lhs <= radius^2 * scale, exactly? With radius = m * 2^e, m whole, it
// is a comparison of whole numbers.
bool ExactlyWithin(const Wide& lhs, double radius, std::uint64_t scale) {
  int exponent = 0;
  const double fraction = std::frexp(radius, &exponent);
  const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int e = exponent - 53;
  const Wide rhs = Times(Times(ToWide(m), ToWide(m)), ToWide(scale));
  return e < 0 ? AtMost(ShiftedLeft(lhs, -2 * e), rhs) : AtMost(lhs, ShiftedLeft(rhs, 2 * e));
}

// Whether lhs, given roughly (within a relative 2^-50), is clearly on one
// side of radius^2 * scale: the doubles settle all but near-ties.
enum class Side { kWithin, kBeyond, kTooClose };
Side RoughSide(double lhs, double radius, std::uint64_t scale) {
  const double rhs = radius * radius * static_cast<double>(scale);
  constexpr double kMargin = 0x1p-40;
  if (lhs < rhs * (1.0 - kMargin)) return Side::kWithin;
  if (lhs > rhs * (1.0 + kMargin)) return Side::kBeyond;
  return Side::kTooClose;
}

// Is a squared distance at most radius^2?
bool WithinRadius(std::uint64_t distance2, double radius) {
  const Side side = RoughSide(static_cast<double>(distance2), radius, 1);
  if (side != Side::kTooClose) return side == Side::kWithin;
  return ExactlyWithin(ToWide(distance2), radius, 1);
}

// Is cross^2 at most radius^2 * length2?
bool WithinRadiusOfLine(std::uint64_t cross, std::uint64_t length2, double radius) {
  const Side side =
      RoughSide(static_cast<double>(cross) * static_cast<double>(cross), radius, length2);
  if (side != Side::kTooClose) return side == Side::kWithin;
  return ExactlyWithin(Times(ToWide(cross), ToWide(cross)), radius, length2);
}

std::uint64_t Magnitude(std::int64_t v) {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The pixel rule for a centre (px, py) and the segment a-b, all in whole
// grid units, radius in grid units.
bool Covers(std::int64_t px, std::int64_t py, std::int64_t ax, std::int64_t ay, std::int64_t bx,
            std::int64_t by, double radius) {
  const std::int64_t dx = bx - ax;
  const std::int64_t dy = by - ay;
  const std::int64_t ux = px - ax;
  const std::int64_t uy = py - ay;
  const std::int64_t along = ux * dx + uy * dy;
  const std::int64_t length2 = dx * dx + dy * dy;
  // Nearest to end a, to end b, or to a point between them.
  if (along <= 0) {
    return WithinRadius(static_cast<std::uint64_t>(ux * ux + uy * uy), radius);
  }
  if (along >= length2) {
    const std::int64_t vx = px - bx;
    const std::int64_t vy = py - by;
    return WithinRadius(static_cast<std::uint64_t>(vx * vx + vy * vy), radius);
  }
  // distance = |cross| / length, so distance <= r when cross^2 <= r^2 length^2.
  const std::int64_t cross = ux * dy - uy * dx;
  return WithinRadiusOfLine(Magnitude(cross), static_cast<std::uint64_t>(length2), radius);
}

// Grid coordinates stay below 2^29 so that every term of the rule is an
// exact int64.
constexpr double kGridLimit = 0x1p29;

// A centimetre coordinate in whole grid units, rounded to nearest, ties to
// even (nearbyint in the default rounding mode).
std::int64_t ToGrid(float cm, double pixelsPerCm) {
  const double grid = std::nearbyint(static_cast<double>(cm) * pixelsPerCm * kGridPerPixel);
  if (!(std::abs(grid) < kGridLimit)) throw std::out_of_range("position too far for the reference");
  return static_cast<std::int64_t>(grid);
}

// The Catmull-Rom curve through q0..q3 at t: from q1 (t = 0) towards q2, with
// tangents (q2 - q0) / 2 and (q3 - q1) / 2. Samples, tangents and
// coefficients are single precision, t and the point double.
double CurveAt(float q0, float q1, float q2, float q3, double t) {
  const float t1 = (q2 - q0) / 2.0f;
  const float t2 = (q3 - q1) / 2.0f;
  const float a = 2.0f * q1 - 2.0f * q2 + t1 + t2;
  const float b = -3.0f * q1 + 3.0f * q2 - 2.0f * t1 - t2;
  const double tt = t * t;
  const double ttt = tt * t;
  return static_cast<double>(a) * ttt + static_cast<double>(b) * tt + static_cast<double>(t1) * t +
         static_cast<double>(q1);
}

}  // namespace

float CmFromLogical(double logicalPixels, double dpi) {
  return static_cast<float>(logicalPixels * 2.54 / dpi);
}

Sketch::Sketch(int width, int height, double ratio, double dpi)
    : width_(width),
      height_(height),
      ratio_(ratio),
      pixelsPerCm_(dpi / 2.54 * ratio),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
              client_area::kBackground) {}

void Sketch::Press() {
  previous_.reset();
  for (Ring& ring : rings_) ring.samples.clear();
}

void Sketch::Move(Point position) {
  if (previous_) DrawLine(*previous_, position, kRawTraceColour, kRawTracePenWidth);
  previous_ = position;
  for (std::size_t r = 0; r < rings_.size(); ++r) {
    Ring& ring = rings_[r];
    // Differences in single precision, the rest in double.
    const auto dx = static_cast<double>(ring.last.x - position.x);
    const auto dy = static_cast<double>(ring.last.y - position.y);
    if (!(std::sqrt(dx * dx + dy * dy) > kRings[r].spacing)) continue;
    ring.last = position;
    ring.samples.push_back(position);
    if (ring.samples.size() > 4) ring.samples.erase(ring.samples.begin());
    // Ready once four samples of this stroke are in: each further sample
    // draws the curve between the middle two.
    if (ring.samples.size() == 4) DrawCurve(ring, kRings[r].colour, kRings[r].penWidth);
  }
}

void Sketch::DrawCurve(const Ring& ring, std::uint32_t colour, int penWidth) {
  const std::vector<Point>& q = ring.samples;
  // t = i / 100 for i = 0..99, then the newer middle sample itself, so the
  // next segment starts exactly where this one ends.
  std::array<Point, 101> points;
  points[0] = q[1];
  for (int i = 1; i < 100; ++i) {
    const double t = i / 100.0;
    points[static_cast<std::size_t>(i)] = {
        static_cast<float>(CurveAt(q[0].x, q[1].x, q[2].x, q[3].x, t)),
        static_cast<float>(CurveAt(q[0].y, q[1].y, q[2].y, q[3].y, t))};
  }
  points[100] = q[2];
  for (std::size_t i = 1; i < points.size(); ++i) {
    DrawLine(points[i - 1], points[i], colour, penWidth);
  }
}

void Sketch::DrawLine(Point a, Point b, std::uint32_t colour, int penWidth) {
  const std::int64_t ax = ToGrid(a.x, pixelsPerCm_);
  const std::int64_t ay = ToGrid(a.y, pixelsPerCm_);
  const std::int64_t bx = ToGrid(b.x, pixelsPerCm_);
  const std::int64_t by = ToGrid(b.y, pixelsPerCm_);
  const double radius = penWidth * ratio_ / 2.0 * kGridPerPixel;
  // Every pixel of the capsule's box and one more each side, so no rounding
  // here can leave a covered pixel out.
  const auto pixelBound = [](std::int64_t grid, double offset) {
    return static_cast<std::int64_t>((static_cast<double>(grid) + offset) / kGridPerPixel);
  };
  const std::int64_t i0 = std::max<std::int64_t>(pixelBound(std::min(ax, bx), -radius) - 1, 0);
  const std::int64_t i1 =
      std::min<std::int64_t>(pixelBound(std::max(ax, bx), radius) + 1, width_ - 1);
  const std::int64_t j0 = std::max<std::int64_t>(pixelBound(std::min(ay, by), -radius) - 1, 0);
  const std::int64_t j1 =
      std::min<std::int64_t>(pixelBound(std::max(ay, by), radius) + 1, height_ - 1);
  const auto grid = static_cast<std::int64_t>(kGridPerPixel);
  for (std::int64_t j = j0; j <= j1; ++j) {
    for (std::int64_t i = i0; i <= i1; ++i) {
      // Pixel (i, j) is centred on device coordinate (i, j).
      if (Covers(i * grid, j * grid, ax, ay, bx, by, radius)) {
        pixels_[static_cast<std::size_t>(j * width_ + i)] = colour;
      }
    }
  }
}

}  // namespace reference
