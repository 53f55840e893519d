#pragma once

#include <cstddef>
#include <cstdint>

// The line rasterizer: exact, toolkit-free, on plain pixel memory.

// Device coordinates are resolved to 1/kGridPerPixel of a pixel (see
// DeviceFromCm); on that grid the rasterizer decides in exact integers.
inline constexpr int kGridShift = 8;
inline constexpr int kGridPerPixel = 1 << kGridShift;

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

inline constexpr int kChainPoints = 128;

// Which way FillChain draws. Every way gives the same pixels; the choice
// exists so that tests can hold each one to the rule.
enum class FillPath {
  kFastest,        // integer lanes where a line qualifies, in the best body this processor runs
  kAvx2Lanes,      // the same, in the AVX2 body where it runs, else the portable one
  kPortableLanes,  // the same, in the body that uses no processor-specific instructions
  kRows,           // the row path for every line
};

// How new ink meets the pixels already there. Beneath, a pixel that is
// settled, its value at most kSettledMost (top byte 0), keeps it: what lets a
// picture be drawn latest first, each pixel settled by the last line to cover
// it. On top, every pixel covered takes the ink.
enum class Stacking { kOnTop, kBeneath };
inline constexpr std::uint32_t kSettledMost = 0x00ffffff;
constexpr bool IsSettled(std::uint32_t pixel) { return pixel <= kSettledMost; }

// For each pair of consecutive points of a chain of `count` points (at most
// kChainPoints), gives `pixel` to every pixel of `canvas` whose centre lies
// within `radius` of the segment between them, boundary included; pixel
// (i, j) is centred on device coordinate (i, j). Lines with a non-finite
// coordinate draw nothing. Returns a box that holds every pixel covered and
// lies within the capsules' bounding box.
DeviceRect FillChain(const PixelCanvas& canvas, const double* xs, const double* ys, int count,
                     double radius, std::uint32_t pixel, FillPath path = FillPath::kFastest,
                     Stacking stacking = Stacking::kOnTop);

// Whether FillChain draws the line a-b through the integer lanes: both ends
// on the grid, the line short, its box wholly on the canvas.
bool TakesLanePath(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                   double radius);
