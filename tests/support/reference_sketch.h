#pragma once

// An independent statement of what the window must show, for the tests to
// compare the program with. It shares no code with the program: its own
// rings, its own curve, its own centimetre conversion and the pixel rule
// applied pixel by pixel. Written for clarity, not speed.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/client_area.h"

namespace reference {

// A position in centimetres from the client area's top-left corner.
struct Point {
  float x = 0.0f;
  float y = 0.0f;
};

// A pointer position in logical pixels at `dpi` logical dots per inch, in
// centimetres: one centimetre is 1/2.54 of the logical inch.
float CmFromLogical(double logicalPixels, double dpi);

// The client area's device pixels after a sequence of presses and movement
// reports with the left button held, starting from the background. Colours
// are 0xRRGGBB.
class Sketch {
 public:
  // `width` x `height` device pixels at `ratio` device pixels per logical
  // pixel, `dpi` logical dots per inch on both axes.
  Sketch(int width, int height, double ratio, double dpi = 96.0);

  // A left-button press: no previous position, every ring empty again. Each
  // ring's last sample is kept.
  void Press();
  // A movement report with the left button held, at `position` in
  // centimetres. Positions must lie within about two million device pixels
  // of the origin (std::out_of_range otherwise); the tests give no others.
  void Move(Point position);

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::uint32_t At(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

 private:
  // The last four samples of one curve, oldest first, and the last sample
  // taken, which outlives a press.
  struct Ring {
    std::vector<Point> samples;
    Point last;
  };

  void DrawCurve(const Ring& ring, std::uint32_t colour, int penWidth);
  // Colours every pixel whose centre lies within penWidth * ratio / 2 of the
  // segment a-b, boundary included.
  void DrawLine(Point a, Point b, std::uint32_t colour, int penWidth);

  int width_;
  int height_;
  double ratio_;
  double pixelsPerCm_;
  std::vector<std::uint32_t> pixels_;
  std::optional<Point> previous_;
  std::array<Ring, 5> rings_;
};

}  // namespace reference
