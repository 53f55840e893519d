#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "window/sketch_surface.h"

// Pointer positions for the benchmarks, in centimetres inside the window.

// Report `i` of a stroke with a report every millisecond moving about
// 30 cm/s along curves, with a fast flick (ten times the speed) for 50 ms out
// of every second. Computed directly, so a long run needs no memory.
inline CmPoint RealisticStrokePoint(long i) {
  const long flicks = (i / 1000) * 50 + std::max(0L, i % 1000 - 949);
  const double s = 0.03 * static_cast<double>(i + 1) + 0.27 * static_cast<double>(flicks);
  // A Lissajous path about 14 cm across; s / 14 is roughly its parameter.
  const double t = s / 14.0;
  return {static_cast<float>(8.6 + 6.0 * std::sin(3.0 * t + 0.3)),
          static_cast<float>(8.3 + 6.0 * std::sin(2.0 * t))};
}

inline std::vector<CmPoint> RealisticStroke(int reports) {
  std::vector<CmPoint> points;
  points.reserve(static_cast<std::size_t>(reports));
  for (long i = 0; i < reports; ++i) points.push_back(RealisticStrokePoint(i));
  return points;
}

// Positions 1.1 cm apart on a circle: every ring takes every one as a sample,
// so once the rings are full each report draws 501 lines.
inline std::vector<CmPoint> WorstCaseStroke(int reports) {
  std::vector<CmPoint> points;
  const double step = 1.1 / 6.0;  // radius 6 cm: 1.1 cm of arc, a chord just over 1.0 cm
  for (int i = 0; i < reports; ++i) {
    points.push_back({static_cast<float>(8.6 + 6.0 * std::cos(i * step)),
                      static_cast<float>(8.3 + 6.0 * std::sin(i * step))});
  }
  return points;
}
