#pragma once

#include <cstdint>

// The window as the tests size and paint it: the client area in logical
// pixels at 96 logical dpi, and the background, 0xRRGGBB. Tests that pin
// what the user sees keep their own literals.
namespace client_area {

inline constexpr int kWidth = 653;
inline constexpr int kHeight = 634;
inline constexpr std::uint32_t kBackground = 0xe0e0e0;

}  // namespace client_area
