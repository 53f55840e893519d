#include "window/sketch_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "window/raster/avx2_choice.h"

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();

#if defined(__GNUC__) || defined(__clang__)
using Doubles = double __attribute__((vector_size(32)));
using Floats = float __attribute__((vector_size(16)));

// DeviceFromCm's steps on four coordinates.
SKETCH_INLINED void DeviceFromCm4(const Floats& cm, double pixelsPerCm, Doubles& device) {
  constexpr double kGrid = kGridPerPixel;
  constexpr double kShift = 0x1.8p52;
  const Doubles scaled = __builtin_convertvector(cm, Doubles) * pixelsPerCm * kGrid;
  const auto small = (scaled < 0x1p51) & (scaled > -0x1p51);
  device = (small ? (scaled + kShift) - kShift : scaled) / kGrid;
}
#endif

// The least and the greatest of some values.
struct Span {
  double least, most;
};

// Device coordinates of `count` points, y less the band's top row, and the
// least and greatest y; four points at a time.
SKETCH_INLINED Span ToDeviceBody(const CmPoint* points, std::size_t count, double pixelsPerCmX,
                                 double pixelsPerCmY, int top, double* xs, double* ys) {
  double low = kInfinity, high = -kInfinity;
  std::size_t p = 0;
#if defined(__GNUC__) || defined(__clang__)
  using Pairs = float __attribute__((vector_size(32)));
  Doubles least = Doubles{} + kInfinity, most = Doubles{} - kInfinity;
  for (; p + 4 <= count; p += 4) {
    Pairs both;
    std::memcpy(&both, points + p, sizeof both);
    Doubles x, y;
    DeviceFromCm4(__builtin_shufflevector(both, both, 0, 2, 4, 6), pixelsPerCmX, x);
    DeviceFromCm4(__builtin_shufflevector(both, both, 1, 3, 5, 7), pixelsPerCmY, y);
    // On the 1/256 grid, so the whole rows taken off keep it exact.
    y -= static_cast<double>(top);
    std::memcpy(xs + p, &x, sizeof x);
    std::memcpy(ys + p, &y, sizeof y);
    least = y < least ? y : least;
    most = most < y ? y : most;
  }
  for (int lane = 0; lane < 4; ++lane) {
    low = std::min(low, least[lane]);
    high = std::max(high, most[lane]);
  }
#endif
  for (; p < count; ++p) {
    xs[p] = DeviceFromCm(points[p].x, pixelsPerCmX);
    ys[p] = DeviceFromCm(points[p].y, pixelsPerCmY) - top;
    low = std::min(low, ys[p]);
    high = std::max(high, ys[p]);
  }
  return {low, high};
}

#if SKETCH_AVX2_CHOICE
SKETCH_AVX2 Span ToDeviceAvx2(const CmPoint* points, std::size_t count, double pixelsPerCmX,
                              double pixelsPerCmY, int top, double* xs, double* ys) {
  return ToDeviceBody(points, count, pixelsPerCmX, pixelsPerCmY, top, xs, ys);
}
#endif

// ToDeviceBody in the widest registers the processor has (a twentieth of a
// worst-case report with AVX2).
Span ToDevice(const CmPoint* points, std::size_t count, double pixelsPerCmX, double pixelsPerCmY,
              int top, double* xs, double* ys) {
#if SKETCH_AVX2_CHOICE
  if (RunsAvx2()) return ToDeviceAvx2(points, count, pixelsPerCmX, pixelsPerCmY, top, xs, ys);
#endif
  return ToDeviceBody(points, count, pixelsPerCmX, pixelsPerCmY, top, xs, ys);
}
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

void SketchSurface::DrawBeneath(const SettledTiles* settled) { settled_ = settled; }

void SketchSurface::DrawChain(std::span<const CmPoint> points, RgbColor color) {
  const Stacking stacking = settled_ ? Stacking::kBeneath : Stacking::kOnTop;
  const std::uint32_t pixel =
      settled_ ? (PackPixel(color) & kSettledMost) | kDrawnTag : PackPixel(color);
  double xs[kChainPoints];
  double ys[kChainPoints];
  const auto fill = [&](std::size_t first, std::size_t last) {
    DeviceRect drawn =
        FillChain(canvas_, xs + first, ys + first, static_cast<int>(last - first + 1), radius_,
                  pixel, FillPath::kFastest, stacking);
    if (!drawn.IsEmpty()) {
      drawn.top += top_;
      drawn.bottom += top_;
    }
    damage_.Unite(drawn);
  };
  // Pieces of the chain share their end points.
  for (std::size_t start = 0; start + 1 < points.size(); start += kChainPoints - 1) {
    const std::size_t count = std::min<std::size_t>(kChainPoints, points.size() - start);
    const auto [top, bottom] =
        ToDevice(points.data() + start, count, pixelsPerCmX_, pixelsPerCmY_, top_, xs, ys);
    // A band of a canvas sees most chains pass above or below it. NaN is
    // neither, and goes on to draw nothing.
    if (bottom + radius_ < 0.0 || top - radius_ > canvas_.height) continue;
    if (!settled_) {
      fill(0, count - 1);
      continue;
    }
    // Beneath, a run of lines over settled pixels alone is left out: a
    // chain often crosses a few pixels not yet settled and many that are.
    constexpr std::size_t kRun = 16;
    std::size_t from = count;  // the first point of the lines to draw, if any
    for (std::size_t first = 0; first + 1 < count; first += kRun) {
      const std::size_t last = std::min(first + kRun, count - 1);
      double left = kInfinity, right = -kInfinity, up = kInfinity, down = -kInfinity;
      for (std::size_t p = first; p <= last; ++p) {
        left = std::min(left, xs[p]), right = std::max(right, xs[p]);
        up = std::min(up, ys[p]), down = std::max(down, ys[p]);
      }
      if (settled_->Settled(canvas_, Reach(left, up, right, down))) {
        if (from < first) fill(from, first);
        from = count;
      } else if (from == count) {
        from = first;
      }
    }
    if (from < count - 1) fill(from, count - 1);
  }
}

bool SketchSurface::Misses(const CmBox& box) const {
  // A pixel a line draws lies within the pen's radius of the line's device
  // ends; a pixel beyond that reach, with one to spare for the rounding onto
  // the grid, is never drawn. A box not made of numbers is drawn.
  const double left = static_cast<double>(box.left) * pixelsPerCmX_;
  const double right = static_cast<double>(box.right) * pixelsPerCmX_;
  const double top = static_cast<double>(box.top) * pixelsPerCmY_ - top_;
  const double bottom = static_cast<double>(box.bottom) * pixelsPerCmY_ - top_;
  if (!(left <= right && top <= bottom)) return false;
  const double reach = radius_ + 1.0;
  if (right + reach < 0.0 || bottom + reach < 0.0 || left - reach > canvas_.width ||
      top - reach > canvas_.height) {
    return true;
  }
  return settled_ && settled_->Settled(canvas_, Reach(left, top, right, bottom));
}

DeviceRect SketchSurface::Reach(double left, double top, double right, double bottom) const {
  // Within the pen of the device box, and a pixel more for the rounding.
  const auto clamp = [](double v, int most) {
    return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(most) + 1.0));
  };
  return {clamp(std::floor(left - radius_) - 1.0, canvas_.width),
          clamp(std::floor(top - radius_) - 1.0, canvas_.height),
          clamp(std::ceil(right + radius_) + 2.0, canvas_.width),
          clamp(std::ceil(bottom + radius_) + 2.0, canvas_.height)};
}

DeviceRect SketchSurface::TakeDamage() {
  const DeviceRect taken = damage_;
  damage_ = {};
  return taken;
}
