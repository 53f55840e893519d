#pragma once

#include <cmath>
#include <vector>

#include "sketch_surface.h"

// Pointer positions for the benchmarks, in centimetres inside the window.

// A report every millisecond moving about 30 cm/s along curves, with a fast
// flick (ten times the speed) for 50 ms out of every second.
inline std::vector<CmPoint> RealisticStroke(int reports) {
  std::vector<CmPoint> points;
  points.reserve(static_cast<std::size_t>(reports));
  double s = 0;
  for (int i = 0; i < reports; ++i) {
    const bool flick = i % 1000 >= 950;
    s += flick ? 0.3 : 0.03;  // cm per report
    // A Lissajous path about 14 cm across; s / 14 is roughly its parameter.
    const double t = s / 14.0;
    points.push_back({static_cast<float>(8.6 + 6.0 * std::sin(3.0 * t + 0.3)),
                      static_cast<float>(8.3 + 6.0 * std::sin(2.0 * t))});
  }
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
