#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "window/sketch_surface.h"

// Records every call as a line of text, so a wrong order, colour or width or
// a missing line shows in a diff.
struct RecordingSurface {
  struct Line {
    CmPoint from;
    CmPoint to;
    RgbColor color;
    int width;
  };

  std::vector<std::string> calls;
  std::vector<Line> lines;
  int width = 1;

  void SetPenWidth(int w) {
    width = w;
    calls.push_back("width " + std::to_string(w));
  }
  void SetSolidLines() { calls.emplace_back("solid"); }
  void DrawLine(CmPoint from, CmPoint to, RgbColor color) {
    lines.push_back({from, to, color, width});
    calls.push_back("line " + Text(from) + " " + Text(to) + " " + Text(color));
  }

  static std::string Text(CmPoint p) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "(%.9g, %.9g)", static_cast<double>(p.x),
                  static_cast<double>(p.y));
    return buffer;
  }
  static std::string Text(RgbColor c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.red, c.green, c.blue);
    return buffer;
  }
};

// A recording surface that also takes chains, as the program's surface does,
// so the smoothing code takes the path it takes in the program. A chain is
// recorded as one call and as each of its lines, in the current pen width.
struct ChainRecordingSurface : RecordingSurface {
  void DrawChain(std::span<const CmPoint> points, RgbColor color) {
    calls.push_back("chain of " + std::to_string(points.size()) + " " + Text(color));
    for (std::size_t i = 1; i < points.size(); ++i) {
      lines.push_back({points[i - 1], points[i], color, width});
    }
  }
};

// Both forms, for tests typed over them; named for the path they take.
struct SurfaceFormName {
  template <class Surface>
  static std::string GetName(int) {
    return std::is_same_v<Surface, ChainRecordingSurface> ? "Chains" : "LineByLine";
  }
};
