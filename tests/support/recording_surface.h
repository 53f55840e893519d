#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sketch_surface.h"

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
