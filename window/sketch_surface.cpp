#include "window/sketch_surface.h"

#include <algorithm>
#include <limits>

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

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
    double top = kInfinity, bottom = -kInfinity;
    for (std::size_t p = 0; p < count; ++p) {
      xs[p] = DeviceFromCm(points[start + p].x, pixelsPerCmX_);
      // On the 1/256 grid, so the whole rows taken off keep it exact.
      ys[p] = DeviceFromCm(points[start + p].y, pixelsPerCmY_) - top_;
      top = std::min(top, ys[p]);
      bottom = std::max(bottom, ys[p]);
    }
    // A band of a canvas sees most chains pass above or below it. NaN is
    // neither, and goes on to draw nothing.
    if (bottom + radius_ < 0.0 || top - radius_ > canvas_.height) continue;
    DeviceRect drawn = FillChain(canvas_, xs, ys, static_cast<int>(count), radius_, pixel);
    if (!drawn.IsEmpty()) {
      drawn.top += top_;
      drawn.bottom += top_;
    }
    damage_.Unite(drawn);
  }
}

bool SketchSurface::Misses(const CmBox& box) const {
  // A pixel a line draws lies within the pen's radius of the line's device
  // ends; a pixel beyond that reach, with one to spare for the rounding onto
  // the grid, is never drawn. Comparisons with NaN fail: such a box is drawn.
  const double reach = radius_ + 1.0;
  const double left = static_cast<double>(box.left) * pixelsPerCmX_ - reach;
  const double right = static_cast<double>(box.right) * pixelsPerCmX_ + reach;
  const double top = static_cast<double>(box.top) * pixelsPerCmY_ - top_ - reach;
  const double bottom = static_cast<double>(box.bottom) * pixelsPerCmY_ - top_ + reach;
  return right < 0.0 || bottom < 0.0 || left > canvas_.width || top > canvas_.height;
}

DeviceRect SketchSurface::TakeDamage() {
  const DeviceRect taken = damage_;
  damage_ = {};
  return taken;
}
