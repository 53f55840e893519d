#pragma once

#include <cstddef>
#include <cstdint>

// The line rasterizer: exact, toolkit-free, on plain pixel memory.

// Pixel memory owned by someone else: `height` rows of `width` packed pixels,
// row r starting at bits + r * stride.
struct PixelCanvas {
  std::uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
};

// A half-open box of device pixels; empty when right <= left or bottom <= top.
struct DeviceRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  void Unite(const DeviceRect& other);
  friend bool operator==(const DeviceRect&, const DeviceRect&) = default;
};

// Gives `pixel` to every pixel of `canvas` whose centre lies within `radius`
// of the segment a-b, boundary included; pixel (i, j) is centred on device
// coordinate (i, j). Non-finite coordinates draw nothing. Returns a box that
// holds every pixel written and lies within the capsule's bounding box.
DeviceRect FillCapsule(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                       double radius, std::uint32_t pixel);

inline constexpr int kChainPoints = 128;

// FillCapsule for each pair of consecutive points of a chain of `count`
// points, at most kChainPoints: the same pixels, for less work per line.
// Points on the 1/256 pixel grid are the fast case.
DeviceRect FillChain(const PixelCanvas& canvas, const double* xs, const double* ys, int count,
                     double radius, std::uint32_t pixel);
