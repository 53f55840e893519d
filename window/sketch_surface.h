#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "window/raster/capsule_fill.h"
#include "window/raster/settled_tiles.h"

// The drawing interface of the sketch window, free of any toolkit so the
// smoothing code, the tests and the benchmarks can draw through it without a
// display.

// Excess precision (x87) rounds DeviceFromCm and the curve arithmetic
// differently, so the picture would depend on the processor.
static_assert(FLT_EVAL_METHOD == 0, "build with SSE2 maths (-msse2 -mfpmath=sse) on 32-bit x86");

// A position in the window, in centimetres from the client area's top-left
// corner; y grows downward.
struct CmPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const CmPoint&, const CmPoint&) = default;
};

// A box of centimetre coordinates, edges included.
struct CmBox {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

struct RgbColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

// The window's light grey, where nothing has been drawn.
inline constexpr RgbColor kBackgroundColor{224, 224, 224};

// The client area is 9795 x 9510 twips (1/1440 inch), on every platform.
inline constexpr double kClientWidthInches = 9795.0 / 1440.0;
inline constexpr double kClientHeightInches = 9510.0 / 1440.0;

// 0xffRRGGBB, the layout of a 32-bit RGB image row.
constexpr std::uint32_t PackPixel(RgbColor c) {
  return 0xff000000u | (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) |
         std::uint32_t{c.blue};
}

// How centimetres map to device pixels: the display's logical DPI per axis and
// the device pixel ratio of the window's backing store.
struct CanvasScale {
  double dpiX = 96.0;
  double dpiY = 96.0;
  double devicePixelRatio = 1.0;
  friend bool operator==(const CanvasScale&, const CanvasScale&) = default;
};

// A centimetre coordinate from a logical-pixel pointer position.
inline float CmFromLogical(double logicalPixels, double dpi) {
  return static_cast<float>(logicalPixels * 2.54 / dpi);
}

// Device pixels per centimetre along one axis.
inline double PixelsPerCm(double dpi, double devicePixelRatio) {
  return dpi / 2.54 * devicePixelRatio;
}

// Device coordinate of a centimetre coordinate. It is resolved to
// 1/kGridPerPixel of a device pixel so that a pointer position lands exactly
// on the centre of the pixel under the hotspot, and round caps around it come
// out symmetric.
inline double DeviceFromCm(float cm, double pixelsPerCm) {
  constexpr double kGrid = kGridPerPixel;
  const double scaled = static_cast<double>(cm) * pixelsPerCm * kGrid;
  // Round half to even, as nearbyint does, without a library call; beyond
  // 2^51 every double is whole already, and NaN passes through.
  constexpr double kShift = 0x1.8p52;
  const double whole = std::abs(scaled) < 0x1p51 ? (scaled + kShift) - kShift : scaled;
  return whole / kGrid;
}
inline double DeviceFromCm(float cm, double dpi, double devicePixelRatio) {
  return DeviceFromCm(cm, PixelsPerCm(dpi, devicePixelRatio));
}

// Pen state plus a canvas. Pen width is in logical pixels and stays until set
// again; lines are solid and replace the pixels under them. The surface
// accumulates the box of everything drawn until TakeDamage.
class SketchSurface {
 public:
  SketchSurface() = default;
  SketchSurface(const PixelCanvas& canvas, const CanvasScale& scale);

  // Rebinds to new pixel memory (the window's canvas grew); pen state stays.
  // `top` names the device row that the canvas's first row is, for a band of
  // a larger canvas: lines draw there what they draw on the whole, and the
  // damage is in the whole's rows.
  void Attach(const PixelCanvas& canvas, const CanvasScale& scale, int top = 0);

  void SetPenWidth(int width);
  void SetSolidLines();
  void DrawLine(CmPoint from, CmPoint to, RgbColor color);
  // DrawLine for each pair of consecutive points, in the current pen width:
  // the same pixels, for less work per line.
  void DrawChain(std::span<const CmPoint> points, RgbColor color);
  // Whether every line with both ends in `box` would draw nothing on the
  // canvas in the current pen (false for a box not made of numbers).
  bool Misses(const CmBox& box) const;

  // With `settled`, lines go beneath what it counts as settled (of this
  // canvas, in its own rows) and are tagged as drawn by the pass under way;
  // a line over settled pixels alone is not drawn at all. Null draws on top
  // again.
  void DrawBeneath(const SettledTiles* settled);

  // The device-pixel box drawn since the last call, then forgets it.
  DeviceRect TakeDamage();

 private:
  PixelCanvas canvas_;
  CanvasScale scale_;
  double pixelsPerCmX_ = PixelsPerCm(96.0, 1.0);
  double pixelsPerCmY_ = PixelsPerCm(96.0, 1.0);
  int penWidth_ = 1;
  double radius_ = 0.5;  // of the pen, in device pixels
  int top_ = 0;
  const SettledTiles* settled_ = nullptr;
  // The pixels that lines within a device box may draw, and a margin.
  DeviceRect Reach(double left, double top, double right, double bottom) const;
  DeviceRect damage_;
};
