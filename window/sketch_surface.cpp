#include "window/sketch_surface.h"

#include <algorithm>

SketchSurface::SketchSurface(const PixelCanvas& canvas, const CanvasScale& scale) {
  Attach(canvas, scale);
}

void SketchSurface::Attach(const PixelCanvas& canvas, const CanvasScale& scale, int top) {
  canvas_ = canvas;
  top_ = top;
  scale_ = scale;
  pixelsPerCmX_ = PixelsPerCm(scale.dpiX, scale.devicePixelRatio);
  pixelsPerCmY_ = PixelsPerCm(scale.dpiY, scale.devicePixelRatio);
  radius_ = penWidth_ * scale.devicePixelRatio / 2.0;
}

void SketchSurface::SetPenWidth(int width) {
  penWidth_ = width;
  radius_ = width * scale_.devicePixelRatio / 2.0;
}

// Solid is the only style this surface has.
void SketchSurface::SetSolidLines() {}

void SketchSurface::DrawLine(CmPoint from, CmPoint to, RgbColor color) {
  const CmPoint points[2] = {from, to};
  DrawChain(points, color);
}

void SketchSurface::DrawChain(std::span<const CmPoint> points, RgbColor color) {
  const std::uint32_t pixel = PackPixel(color);
  double xs[kChainPoints];
  double ys[kChainPoints];
  // Pieces of the chain share their end points.
  for (std::size_t start = 0; start + 1 < points.size(); start += kChainPoints - 1) {
    const std::size_t count = std::min<std::size_t>(kChainPoints, points.size() - start);
    for (std::size_t p = 0; p < count; ++p) {
      xs[p] = DeviceFromCm(points[start + p].x, pixelsPerCmX_);
      // On the 1/256 grid, so the whole rows taken off keep it exact.
      ys[p] = DeviceFromCm(points[start + p].y, pixelsPerCmY_) - top_;
    }
    DeviceRect drawn = FillChain(canvas_, xs, ys, static_cast<int>(count), radius_, pixel);
    if (!drawn.IsEmpty()) {
      drawn.top += top_;
      drawn.bottom += top_;
    }
    damage_.Unite(drawn);
  }
}

DeviceRect SketchSurface::TakeDamage() {
  const DeviceRect taken = damage_;
  damage_ = {};
  return taken;
}
