#include "sketch_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// floor, ceil and round for values already clamped to the canvas, without
// the library calls that baseline x86-64 makes for them.
int FloorToInt(double v) {
  const int i = static_cast<int>(v);
  return i - (v < i ? 1 : 0);
}
int CeilToInt(double v) {
  const int i = static_cast<int>(v);
  return i + (v > i ? 1 : 0);
}
int RoundToInt(double v) { return FloorToInt(v + 0.5); }

// The segment a-b widened by radius r, with the terms every row needs.
struct Capsule {
  double ax, ay, bx, by;
  double dx, dy;   // b - a
  double invDx;    // 1 / dx, or 0 when dx is 0
  double invDy;    // 1 / dy, or 0 when dy is 0
  double len2;     // |b - a|^2
  double r2;       // r^2
  double rLen;     // r * |b - a|
  double rLen2;    // r^2 * |b - a|^2
};

// The rule itself: is the point within r of the segment? Written without a
// division so that, for coordinates on the 1/256 grid, it is exact.
bool Covers(const Capsule& c, double px, double py) {
  const double ux = px - c.ax;
  const double uy = py - c.ay;
  const double dot = ux * c.dx + uy * c.dy;
  if (dot <= 0.0) return ux * ux + uy * uy <= c.r2;
  if (dot >= c.len2) {
    const double vx = px - c.bx;
    const double vy = py - c.by;
    return vx * vx + vy * vy <= c.r2;
  }
  const double cross = ux * c.dy - uy * c.dx;
  return cross * cross <= c.rLen2;
}

// The x-interval the capsule covers on row y: the hull of the two end discs
// and the band between them; empty when lo > hi. Written with selects rather
// than branches: rows come in short runs whose cases a predictor cannot learn.
void RowInterval(const Capsule& c, double y, double& lo, double& hi) {
  const double va = y - c.ay;
  const double vb = y - c.by;
  const double sa = c.r2 - va * va;
  const double sb = c.r2 - vb * vb;
  const double ha = std::sqrt(std::max(sa, 0.0));
  const double hb = std::sqrt(std::max(sb, 0.0));
  lo = std::min(sa >= 0.0 ? c.ax - ha : kInf, sb >= 0.0 ? c.bx - hb : kInf);
  hi = std::max(sa >= 0.0 ? c.ax + ha : -kInf, sb >= 0.0 ? c.bx + hb : -kInf);

  // Projection onto the segment within [0, len2].
  double pLo, pHi;
  if (c.dx != 0.0) {
    const double u0 = -va * c.dy * c.invDx;
    const double u1 = (c.len2 - va * c.dy) * c.invDx;
    pLo = c.ax + std::min(u0, u1);
    pHi = c.ax + std::max(u0, u1);
  } else {
    const double dot = va * c.dy;
    const bool inside = dot >= 0.0 && dot <= c.len2 && c.len2 > 0.0;
    pLo = inside ? -kInf : kInf;
    pHi = inside ? kInf : -kInf;
  }
  // Distance from the segment's line within r.
  double qLo, qHi;
  if (c.dy != 0.0) {
    const double u0 = (va * c.dx - c.rLen) * c.invDy;
    const double u1 = (va * c.dx + c.rLen) * c.invDy;
    qLo = c.ax + std::min(u0, u1);
    qHi = c.ax + std::max(u0, u1);
  } else {
    const double cross = va * c.dx;
    const bool inside = cross * cross <= c.rLen2;
    qLo = inside ? -kInf : kInf;
    qHi = inside ? kInf : -kInf;
  }
  const double bLo = std::max(pLo, qLo);
  const double bHi = std::min(pHi, qHi);
  const bool band = bLo <= bHi;
  lo = std::min(lo, band ? bLo : kInf);
  hi = std::max(hi, band ? bHi : -kInf);
}

// A short line near the pen's size, with its ends on the 1/256 grid that
// DeviceFromCm resolves to, in whole 1/256ths of a device pixel. At these
// sizes every value of the rule is an exact int32, so it is evaluated in
// integer lanes and decides exactly what the double arithmetic of Covers
// decides.
struct GridCapsule {
  std::int32_t ax, ay, bx, by, dx, dy;
  std::int32_t len2;   // |b - a|^2
  std::int32_t r2;     // the largest whole number not above r^2
  // The largest whole number whose square is not above r^2 |b - a|^2: for a
  // whole cross product, |cross| <= crossLimit exactly when cross^2 is.
  std::int32_t crossLimit;
};

// The largest pen radius, in device pixels, for which those values stay exact.
constexpr double kGridRadius = 6.0;

// Eight pixels at a time, in the compiler's portable vectors: one AVX2
// register each where the processor has it, several SSE registers elsewhere.
using Ints = std::int32_t __attribute__((vector_size(32)));
using Pixels = std::uint32_t __attribute__((vector_size(32)));
constexpr int kBlock = 8;

// Tests every pixel centre of the box [i0, i1] x [j0, j1] by the rule, in
// whole blocks of pixels and without branches. The box lies on the canvas,
// which is at least one block wide.
__attribute__((target_clones("avx2", "default"))) void FillByPixels(
    const PixelCanvas& canvas, const GridCapsule g, int i0, int i1, int j0, int j1,
    std::uint32_t pixel) {
  // Widen the columns to whole blocks, staying on the canvas; the extra
  // pixels are tested like any other.
  const int blocks = (i1 - i0 + kBlock) / kBlock;
  const int first = std::min(i0, canvas.width - blocks * kBlock);
  const Ints lanes{0, 256, 512, 768, 1024, 1280, 1536, 1792};
  const Pixels ink = pixel - Pixels{};
  for (int j = j0; j <= j1; ++j) {
    const std::int32_t uy = j * 256 - g.ay;
    const std::int32_t vy = j * 256 - g.by;
    const std::int32_t uyDy = uy * g.dy;
    const std::int32_t uyDx = uy * g.dx;
    const std::int32_t uy2 = uy * uy;
    const std::int32_t vy2 = vy * vy;
    std::uint32_t* row = canvas.bits + j * canvas.stride + first;
    Ints x = lanes + first * 256;
    for (int b = 0; b < blocks; ++b, row += kBlock, x += kBlock * 256) {
      const Ints ux = x - g.ax;
      const Ints vx = x - g.bx;
      const Ints dot = ux * g.dx + uyDy;
      const Ints cross = ux * g.dy - uyDx;
      // Only "greater than" compares directly, so the rule is asked the
      // other way round: is the pixel centre too far from the segment?
      const Ints farA = ux * ux + uy2 > g.r2;
      const Ints farB = vx * vx + vy2 > g.r2;
      const Ints farLine = (cross > g.crossLimit) | (-g.crossLimit > cross);
      const Ints pastA = dot > 0;
      const Ints pastB = dot > g.len2 - 1;
      const Ints far = pastA ? (pastB ? farB : farLine) : farA;
      Pixels old;
      std::memcpy(&old, row, sizeof old);
      const Pixels blended = far ? old : ink;
      std::memcpy(row, &blended, sizeof blended);
    }
  }
}

// The grid form of a line, when its ends lie on the 1/256 grid.
bool OnGrid(const Capsule& c, GridCapsule& g) {
  const double ax = c.ax * 256.0, ay = c.ay * 256.0, bx = c.bx * 256.0, by = c.by * 256.0;
  g.ax = static_cast<std::int32_t>(ax);
  g.ay = static_cast<std::int32_t>(ay);
  g.bx = static_cast<std::int32_t>(bx);
  g.by = static_cast<std::int32_t>(by);
  if (g.ax != ax || g.ay != ay || g.bx != bx || g.by != by) return false;
  g.dx = g.bx - g.ax;
  g.dy = g.by - g.ay;
  g.len2 = g.dx * g.dx + g.dy * g.dy;
  g.r2 = static_cast<std::int32_t>(c.r2 * 65536.0);
  const double rLen2 = c.rLen2 * 4294967296.0;  // exact: a power of two
  auto limit = static_cast<std::int64_t>(std::sqrt(rLen2));
  while (static_cast<double>((limit + 1) * (limit + 1)) <= rLen2) ++limit;
  while (limit > 0 && static_cast<double>(limit * limit) > rLen2) --limit;
  g.crossLimit = static_cast<std::int32_t>(limit);
  return true;
}

// Longer lines: the covered interval of each row from the geometry, with ends
// that sit on a pixel centre within rounding settled by the rule.
void FillByRows(const PixelCanvas& canvas, const Capsule& c, int j0, int j1, double eps,
                std::uint32_t pixel, DeviceRect& box) {
  const double w = canvas.width;
  const auto nearCentre = [eps](double v) { return std::abs(v - RoundToInt(v)) <= eps; };
  for (int j = j0; j <= j1; ++j) {
    const double y = j;
    double lo = 0;
    double hi = 0;
    RowInterval(c, y, lo, hi);
    // Clamped first, so that no end is infinite or beyond an int.
    lo = std::clamp(lo, -1.0, w);
    hi = std::clamp(hi, -1.0, w);
    int i0 = CeilToInt(lo);
    if (nearCentre(lo)) {
      const int k = RoundToInt(lo);
      i0 = Covers(c, k, y) ? k : k + 1;
    }
    int i1 = FloorToInt(hi);
    if (nearCentre(hi)) {
      const int k = RoundToInt(hi);
      i1 = Covers(c, k, y) ? k : k - 1;
    }
    i0 = std::max(i0, 0);
    i1 = std::min(i1, canvas.width - 1);
    if (i0 > i1) continue;
    std::fill(canvas.bits + j * canvas.stride + i0, canvas.bits + j * canvas.stride + i1 + 1,
              pixel);
    box.left = std::min(box.left, i0);
    box.right = std::max(box.right, i1 + 1);
    box.top = std::min(box.top, j);
    box.bottom = j + 1;
  }
}

}  // namespace

DeviceRect FillCapsule(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                       double radius, std::uint32_t pixel) {
  Capsule c{};
  c.ax = ax;
  c.ay = ay;
  c.bx = bx;
  c.by = by;
  c.dx = bx - ax;
  c.dy = by - ay;
  c.len2 = c.dx * c.dx + c.dy * c.dy;
  c.r2 = radius * radius;
  c.rLen2 = c.r2 * c.len2;
  const double left = std::min(ax, bx) - radius;
  const double right = std::max(ax, bx) + radius;
  const double top = std::min(ay, by) - radius;
  const double bottom = std::max(ay, by) + radius;
  const double w = canvas.width;
  const double h = canvas.height;
  // Up to about twice the capsule's own area, testing every pixel of the box
  // is cheaper than working out each row's interval.
  const double side = 2.0 * radius + 2.0;
  GridCapsule g;
  // The common case first: a short line wholly on the canvas. Comparisons
  // with NaN fail, so anything not a number goes the long way.
  if (c.len2 <= side * side && left >= 0.0 && top >= 0.0 && right <= w - 1.0 &&
      bottom <= h - 1.0 && radius >= 0.0 && radius <= kGridRadius && canvas.width >= kBlock &&
      OnGrid(c, g)) {
    const int i0 = CeilToInt(left);
    const int i1 = FloorToInt(right);
    const int j0 = CeilToInt(top);
    const int j1 = FloorToInt(bottom);
    FillByPixels(canvas, g, i0, i1, j0, j1, pixel);
    return {i0, j0, i1 + 1, j1 + 1};
  }

  // x - x is 0 exactly when x is finite.
  const bool finite = (ax - ax) + (ay - ay) + (bx - bx) + (by - by) + (radius - radius) == 0.0;
  if (!finite || !(radius >= 0.0) || canvas.width <= 0 || canvas.height <= 0) return {};
  // The bounding box, clamped to the canvas as doubles before it becomes
  // ints, so far-away lines cannot overflow.
  if (right < 0.0 || left > w - 1.0 || bottom < 0.0 || top > h - 1.0) return {};
  const int i0 = std::max(CeilToInt(std::max(left, -1.0)), 0);
  const int i1 = std::min(FloorToInt(std::min(right, w)), canvas.width - 1);
  const int j0 = std::max(CeilToInt(std::max(top, -1.0)), 0);
  const int j1 = std::min(FloorToInt(std::min(bottom, h)), canvas.height - 1);
  if (i0 > i1 || j0 > j1) return {};
  c.invDx = c.dx != 0.0 ? 1.0 / c.dx : 0.0;
  c.invDy = c.dy != 0.0 ? 1.0 / c.dy : 0.0;
  c.rLen = radius * std::sqrt(c.len2);
  // The row intervals are computed with a few roundings; an end within this
  // distance of a pixel centre is settled by the exact rule instead.
  const double eps =
      1e-9 * (1.0 + radius + std::max({std::abs(ax), std::abs(ay), std::abs(bx), std::abs(by)}));
  DeviceRect box{canvas.width, canvas.height, 0, 0};
  FillByRows(canvas, c, j0, j1, eps, pixel, box);
  return box.IsEmpty() ? DeviceRect{} : box;
}

SketchSurface::SketchSurface(const PixelCanvas& canvas, const CanvasScale& scale) {
  Attach(canvas, scale);
}

const CmPoint SketchSurface::kNoPoint{std::numeric_limits<float>::quiet_NaN(), 0.0f};

void SketchSurface::Attach(const PixelCanvas& canvas, const CanvasScale& scale) {
  canvas_ = canvas;
  scale_ = scale;
  pixelsPerCmX_ = PixelsPerCm(scale.dpiX, scale.devicePixelRatio);
  pixelsPerCmY_ = PixelsPerCm(scale.dpiY, scale.devicePixelRatio);
  radius_ = penWidth_ * scale.devicePixelRatio / 2.0;
  lastTo_ = kNoPoint;  // the scale may have changed
}

void SketchSurface::SetPenWidth(int width) {
  penWidth_ = width;
  radius_ = width * scale_.devicePixelRatio / 2.0;
}

// Solid is the only style this surface has.
void SketchSurface::SetSolidLines() {}

void SketchSurface::DrawLine(CmPoint from, CmPoint to, RgbColor color) {
  // Curves and traces are chains: a line usually starts where the last ended.
  if (!(from == lastTo_)) {
    fromX_ = DeviceFromCm(from.x, pixelsPerCmX_);
    fromY_ = DeviceFromCm(from.y, pixelsPerCmY_);
  }
  const double toX = DeviceFromCm(to.x, pixelsPerCmX_);
  const double toY = DeviceFromCm(to.y, pixelsPerCmY_);
  const DeviceRect drawn = FillCapsule(canvas_, fromX_, fromY_, toX, toY, radius_, PackPixel(color));
  lastTo_ = to;
  fromX_ = toX;
  fromY_ = toY;
  if (drawn.IsEmpty()) return;
  if (damage_.IsEmpty()) {
    damage_ = drawn;
    return;
  }
  damage_.left = std::min(damage_.left, drawn.left);
  damage_.top = std::min(damage_.top, drawn.top);
  damage_.right = std::max(damage_.right, drawn.right);
  damage_.bottom = std::max(damage_.bottom, drawn.bottom);
}

DeviceRect SketchSurface::TakeDamage() {
  const DeviceRect taken = damage_;
  damage_ = {};
  return taken;
}
