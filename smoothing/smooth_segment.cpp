#include "smoothing/smooth_segment.h"

#include <algorithm>
#include <cmath>

#include "window/raster/avx2_choice.h"

namespace {

// Samples, tangents and coefficients are single precision; t and the curve
// points are double and narrowed when drawn.
struct Cubic {
  float p1, p2, t1, a, b;

  Cubic(float q0, float q1, float q2, float q3) : p1(q1), p2(q2) {
    t1 = (q2 - q0) / 2.0f;
    const float t2 = (q3 - q1) / 2.0f;
    a = 2.0f * q1 - 2.0f * q2 + t1 + t2;
    b = -3.0f * q1 + 3.0f * q2 - 2.0f * t1 - t2;
  }

  SKETCH_INLINED double At(double t) const {
    const double t2 = t * t;
    const double t3 = t2 * t;
    return static_cast<double>(a) * t3 + static_cast<double>(b) * t2 + static_cast<double>(t1) * t +
           static_cast<double>(p1);
  }
};

}  // namespace

CmBox SegmentBounds(const std::array<float, 4>& xs, const std::array<float, 4>& ys, int start) {
  const auto slot = [start](int j) { return static_cast<std::size_t>((j + start) % 4); };
  const Cubic x(xs[slot(0)], xs[slot(1)], xs[slot(2)], xs[slot(3)]);
  const Cubic y(ys[slot(0)], ys[slot(1)], ys[slot(2)], ys[slot(3)]);
  // The control points of a t^3 + b t^2 + t1 t + p1 as a Bezier curve, and P2,
  // where the last point is put rather than computed.
  const auto hull = [](const Cubic& c, float& low, float& high) {
    const auto p1 = static_cast<double>(c.p1), t1 = static_cast<double>(c.t1);
    const auto b = static_cast<double>(c.b), a = static_cast<double>(c.a);
    const double points[5] = {p1, p1 + t1 / 3.0, p1 + (2.0 * t1 + b) / 3.0, p1 + t1 + b + a,
                              static_cast<double>(c.p2)};
    double lo = points[0], hi = points[0];
    for (const double v : points) lo = std::min(lo, v), hi = std::max(hi, v);
    // Far more than the rounding of a point's evaluation and narrowing.
    const double margin = 1e-5 * (1.0 + std::max(std::abs(lo), std::abs(hi)));
    low = static_cast<float>(lo - margin);
    high = static_cast<float>(hi + margin);
  };
  CmBox box;
  hull(x, box.left, box.right);
  hull(y, box.top, box.bottom);
  return box;
}

namespace {

SKETCH_INLINED std::array<CmPoint, kSegmentSteps + 1> SegmentPointsBody(
    const std::array<float, 4>& xs, const std::array<float, 4>& ys, int start) {
  const auto slot = [start](int j) { return static_cast<std::size_t>((j + start) % 4); };
  const Cubic x(xs[slot(0)], xs[slot(1)], xs[slot(2)], xs[slot(3)]);
  const Cubic y(ys[slot(0)], ys[slot(1)], ys[slot(2)], ys[slot(3)]);

  std::array<CmPoint, kSegmentSteps + 1> points;
  points.front() = {x.p1, y.p1};
  for (int i = 1; i < kSegmentSteps; ++i) {
    const double t = i / static_cast<double>(kSegmentSteps);
    points[static_cast<std::size_t>(i)] = {static_cast<float>(x.At(t)),
                                           static_cast<float>(y.At(t))};
  }
  // The cubic at t = 1 is P2 only up to rounding of A and B; the next segment
  // starts at P2 itself.
  points.back() = {x.p2, y.p2};
  return points;
}

#if SKETCH_AVX2_CHOICE
SKETCH_AVX2 std::array<CmPoint, kSegmentSteps + 1> SegmentPointsAvx2(const std::array<float, 4>& xs,
                                                                     const std::array<float, 4>& ys,
                                                                     int start) {
  return SegmentPointsBody(xs, ys, start);
}
#endif

}  // namespace

// The compiler takes the points four at a time in AVX2 registers, where the
// processor has them: about a twentieth of a worst-case report.
std::array<CmPoint, kSegmentSteps + 1> SegmentPoints(const std::array<float, 4>& xs,
                                                     const std::array<float, 4>& ys, int start) {
#if SKETCH_AVX2_CHOICE
  if (RunsAvx2()) return SegmentPointsAvx2(xs, ys, start);
#endif
  return SegmentPointsBody(xs, ys, start);
}
