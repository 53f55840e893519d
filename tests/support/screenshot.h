#pragma once

// A picture of the screen, or of what it must show, and a part of the
// screen: one type each for every window test and every comparison.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace window {

// width x height pixels, 0xRRGGBB, row by row.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};

// A part of the screen in the backend's screen pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

}  // namespace window
