#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <span>

#include "window/sketch_surface.h"

// Anything that draws lines the way SketchSurface does. The smoothing code is
// written against this so tests can record exactly what it draws.
template <class Surface>
concept LineSurface = requires(Surface& surface, CmPoint point, RgbColor color, int width) {
  surface.SetPenWidth(width);
  surface.SetSolidLines();
  surface.DrawLine(point, point, color);
};

// A line surface that also draws a chain of lines in one call, in the current
// pen width: the same pixels as the lines one at a time, for less work each.
template <class Surface>
concept ChainSurface = LineSurface<Surface> &&
    requires(Surface& surface, std::span<const CmPoint> points, RgbColor color) {
  surface.DrawChain(points, color);
};

// A drifting signature would quietly fall back to 100 single lines a segment.
static_assert(ChainSurface<SketchSurface>, "SketchSurface draws chains");

inline constexpr int kSegmentSteps = 100;

// The Catmull-Rom segment through four samples stored in ring order, oldest in
// slot `start`: the cubic Hermite curve from the second-oldest sample (P1) to
// the second-newest (P2) with tangents (q2 - q0) / 2 and (q3 - q1) / 2,
// evaluated at t = i / 100 for i = 0..100. Point 0 is P1 and point 100 is P2
// exactly, so consecutive segments of one ring join without a gap.
std::array<CmPoint, kSegmentSteps + 1> SegmentPoints(const std::array<float, 4>& xs,
                                                     const std::array<float, 4>& ys, int start);

// A box that holds every point SegmentPoints gives for the same samples (the
// cubic lies within the hull of its Bezier control points), widened for the
// rounding of the points.
CmBox SegmentBounds(const std::array<float, 4>& xs, const std::array<float, 4>& ys, int start);

// A chain surface that can tell that lines within a box would draw nothing
// on it, so that a segment out of its sight is not worked out at all.
template <class Surface>
concept CullingSurface = ChainSurface<Surface> && requires(const Surface& surface, CmBox box) {
  { surface.Misses(box) } -> std::same_as<bool>;
};

// Draws the segment as 100 lines in `color` and pen width `width`.
template <LineSurface Surface>
void DrawSmoothSegment(Surface& surface, const std::array<float, 4>& xs,
                       const std::array<float, 4>& ys, int start, RgbColor color, int width) {
  surface.SetSolidLines();
  if constexpr (ChainSurface<Surface>) {
    surface.SetPenWidth(width);
    if constexpr (CullingSurface<Surface>) {
      if (surface.Misses(SegmentBounds(xs, ys, start))) return;
    }
    surface.DrawChain(SegmentPoints(xs, ys, start), color);
  } else {
    const auto points = SegmentPoints(xs, ys, start);
    for (std::size_t i = 1; i < points.size(); ++i) {
      // The pen width is shared with the raw trace, so it is set for every line.
      surface.SetPenWidth(width);
      surface.DrawLine(points[i - 1], points[i], color);
    }
  }
}
