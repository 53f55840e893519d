#pragma once

// The checks of a screenshot that the real-window tests on X11 and on Wayland
// share. Include GoogleTest first.

#include <cstdint>
#include <set>
#include <sstream>

#include "window_mirror.h"

namespace window {

// Compares the client area on screen with the expected picture; the failure
// says where and how many pixels differ.
inline void ExpectScreenMatches(const Screenshot& shot, const Mirror& mirror) {
  int differing = 0;
  std::ostringstream first;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (shot.At(x, y) != mirror.Expected(x, y) && differing++ == 0) {
        first << "first at (" << x << ", " << y << "): screen #" << std::hex << shot.At(x, y)
              << ", expected #" << mirror.Expected(x, y);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "pixels differ from the in-process drawing; " << first.str();
}

// Background, raw trace and the five rings, finest first.
inline void ExpectOnlySystemColours(const Screenshot& shot) {
  const std::set<std::uint32_t> allowed{kBackground, 0xe0c0e0, 0xd0d0d0, 0xc0c0c0,
                                        0xa0a0a0,    0x808080, 0x404040};
  const std::set<std::uint32_t> seen(shot.pixels.begin(), shot.pixels.end());
  for (const std::uint32_t colour : seen) {
    EXPECT_TRUE(allowed.count(colour)) << "colour #" << std::hex << colour << " on screen";
  }
}

}  // namespace window
