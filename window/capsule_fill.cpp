#include "capsule_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

void DeviceRect::Unite(const DeviceRect& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  left = std::min(left, other.left);
  top = std::min(top, other.top);
  right = std::max(right, other.right);
  bottom = std::max(bottom, other.bottom);
}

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

// Longer lines: the covered interval of each row from the geometry, with ends
// that sit on a pixel centre within rounding settled by the rule.
DeviceRect FillByRows(const PixelCanvas& canvas, const Capsule& c, int j0, int j1, double eps,
                      std::uint32_t pixel) {
  DeviceRect box;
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
    box.Unite({i0, j, i1 + 1, j + 1});
  }
  return box;
}

// A line that is not on the grid, not short, or not wholly on the canvas.
DeviceRect FillAnyLine(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                       double radius, std::uint32_t pixel) {
  // x - x is 0 exactly when x is finite.
  const bool finite = (ax - ax) + (ay - ay) + (bx - bx) + (by - by) + (radius - radius) == 0.0;
  if (!finite || !(radius >= 0.0) || canvas.width <= 0 || canvas.height <= 0) return {};
  // The bounding box, clamped to the canvas as doubles before it becomes
  // ints, so far-away lines cannot overflow.
  const double w = canvas.width;
  const double h = canvas.height;
  const double left = std::min(ax, bx) - radius;
  const double right = std::max(ax, bx) + radius;
  const double top = std::min(ay, by) - radius;
  const double bottom = std::max(ay, by) + radius;
  if (right < 0.0 || left > w - 1.0 || bottom < 0.0 || top > h - 1.0) return {};
  const int j0 = std::max(CeilToInt(std::max(top, -1.0)), 0);
  const int j1 = std::min(FloorToInt(std::min(bottom, h)), canvas.height - 1);
  if (j0 > j1) return {};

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
  c.invDx = c.dx != 0.0 ? 1.0 / c.dx : 0.0;
  c.invDy = c.dy != 0.0 ? 1.0 / c.dy : 0.0;
  c.rLen = radius * std::sqrt(c.len2);
  // The row intervals are computed with a few roundings; an end within this
  // distance of a pixel centre is settled by the exact rule instead.
  const double eps =
      1e-9 * (1.0 + radius + std::max({std::abs(ax), std::abs(ay), std::abs(bx), std::abs(by)}));
  return FillByRows(canvas, c, j0, j1, eps, pixel);
}

// The fast case. Coordinates on the 1/256 grid that DeviceFromCm resolves to
// are held as whole 1/256ths of a device pixel. For a short line near the
// pen's size every value of the rule is then an exact int32, so it is
// evaluated in integer lanes and decides exactly what Covers decides.
constexpr double kGridRadius = 6.0;  // the largest radius that keeps them exact
constexpr double kGridLimit = 1 << 30;

struct GridPen {
  double rr;           // r^2, rounded as Covers rounds it
  std::int32_t reach;  // floor(256 r): the box of a capsule, in grid units
  std::int32_t r2;     // the largest whole number not above r^2, in grid units
  std::int32_t side;   // the longest line that is short, in grid units
};

GridPen MakeGridPen(double radius) {
  GridPen pen{};
  pen.rr = radius * radius;
  pen.reach = static_cast<std::int32_t>(radius * 256.0);
  pen.r2 = static_cast<std::int32_t>(pen.rr * 65536.0);
  // Up to about twice the capsule's own area, testing every pixel of the box
  // is cheaper than working out each row's interval.
  pen.side = static_cast<std::int32_t>((2.0 * radius + 2.0) * 256.0);
  return pen;
}

constexpr std::int32_t FloorDiv256(std::int32_t v) { return v >> 8; }
constexpr std::int32_t CeilDiv256(std::int32_t v) { return -((-v) >> 8); }

// Eight pixels at a time, in the compiler's portable vectors: one AVX2
// register each where the processor has it, several SSE registers elsewhere.
using Ints = std::int32_t __attribute__((vector_size(32)));
using Pixels = std::uint32_t __attribute__((vector_size(32)));
constexpr int kBlock = 8;
// A short line's box is at most 2 r + (2 r + 2) + 1 pixels wide: 4 blocks.
constexpr int kMaxBlocks = 4;
static_assert(4 * kGridRadius + 3 + kBlock < (kMaxBlocks + 1) * kBlock);

// Draws every line of the chain that the fast case takes and marks the
// others in `rest`.
__attribute__((target_clones("avx2", "default"))) void FillGridLines(
    const PixelCanvas& canvas, const std::int32_t* xs, const std::int32_t* ys,
    const bool* onGrid, int count, const GridPen pen, std::uint32_t pixel, DeviceRect& box,
    bool* rest) {
  const Ints lanes{0, 256, 512, 768, 1024, 1280, 1536, 1792};
  const Pixels ink = pixel - Pixels{};
  // Branch-free bounds of all the lines drawn, united with `box` once.
  int left = canvas.width, top = canvas.height, right = 0, bottom = 0;
  for (int k = 1; k < count; ++k) {
    rest[k] = true;
    if (!onGrid[k - 1] || !onGrid[k]) continue;
    const std::int32_t ax = xs[k - 1], ay = ys[k - 1], bx = xs[k], by = ys[k];
    const std::int32_t dx = bx - ax;
    const std::int32_t dy = by - ay;
    if (dx > pen.side || -dx > pen.side || dy > pen.side || -dy > pen.side) continue;
    const std::int32_t len2 = dx * dx + dy * dy;
    if (static_cast<double>(len2) > static_cast<double>(pen.side) * pen.side) continue;
    const int i0 = CeilDiv256(std::min(ax, bx) - pen.reach);
    const int i1 = FloorDiv256(std::max(ax, bx) + pen.reach);
    const int j0 = CeilDiv256(std::min(ay, by) - pen.reach);
    const int j1 = FloorDiv256(std::max(ay, by) + pen.reach);
    if (i0 < 0 || j0 < 0 || i1 >= canvas.width || j1 >= canvas.height) continue;
    // Whole blocks of columns, staying on the canvas; the extra pixels are
    // tested like any other.
    const int blocks = (i1 - i0 + kBlock) / kBlock;
    if (blocks > kMaxBlocks) continue;  // cannot happen for a short line
    const int first = std::min(i0, canvas.width - blocks * kBlock);
    rest[k] = false;

    // For a whole cross product, |cross| <= limit exactly when cross^2 is
    // within r^2 |b - a|^2 as Covers rounds it.
    const double rLen2 = pen.rr * (len2 / 65536.0) * 4294967296.0;
    auto limit = static_cast<std::int64_t>(std::sqrt(rLen2));
    while (static_cast<double>((limit + 1) * (limit + 1)) <= rLen2) ++limit;
    while (limit > 0 && static_cast<double>(limit * limit) > rLen2) --limit;
    const auto crossLimit = static_cast<std::int32_t>(limit);

    // The terms that depend on x alone, once per column block for all rows.
    struct Column {
      Ints dot, cross, ux2, vx2;
    };
    Column columns[kMaxBlocks];
    for (int b = 0; b < blocks; ++b) {
      const Ints ux = lanes + ((first + b * kBlock) * 256 - ax);
      const Ints vx = lanes + ((first + b * kBlock) * 256 - bx);
      columns[b] = {ux * dx, ux * dy, ux * ux, vx * vx};
    }
    // The row loop for a block count known when compiling, so that the
    // column terms stay in registers.
    const auto fillRows = [&](auto blockCount) {
      std::int32_t uy = j0 * 256 - ay;
      std::int32_t vy = j0 * 256 - by;
      std::uint32_t* row = canvas.bits + j0 * canvas.stride + first;
      for (int j = j0; j <= j1; ++j, uy += 256, vy += 256, row += canvas.stride) {
        const Ints dotRow = uy * dy - Ints{};
        const Ints crossRow = uy * dx - Ints{};
        const Ints uy2 = uy * uy - Ints{};
        const Ints vy2 = vy * vy - Ints{};
        for (int b = 0; b < blockCount; ++b) {
          const Column& column = columns[b];
          const Ints dot = column.dot + dotRow;
          const Ints cross = column.cross - crossRow;
          // Only "greater than" compares directly, so the rule is asked the
          // other way round: is the pixel centre too far from the segment?
          const Ints farA = column.ux2 + uy2 > pen.r2;
          const Ints farB = column.vx2 + vy2 > pen.r2;
          const Ints farLine = (cross > crossLimit) | (-crossLimit > cross);
          const Ints pastA = dot > 0;
          const Ints pastB = dot > len2 - 1;
          const Ints far = pastA ? (pastB ? farB : farLine) : farA;
          std::uint32_t* pixels = row + b * kBlock;
          Pixels old;
          std::memcpy(&old, pixels, sizeof old);
          const Pixels blended = far ? old : ink;
          std::memcpy(pixels, &blended, sizeof blended);
        }
      }
    };
    switch (blocks) {
      case 1: fillRows(std::integral_constant<int, 1>{}); break;
      case 2: fillRows(std::integral_constant<int, 2>{}); break;
      case 3: fillRows(std::integral_constant<int, 3>{}); break;
      default: fillRows(std::integral_constant<int, 4>{}); break;
    }
    left = std::min(left, i0);
    top = std::min(top, j0);
    right = std::max(right, i1 + 1);
    bottom = std::max(bottom, j1 + 1);
  }
  box.Unite({left, top, right, bottom});
}

}  // namespace

DeviceRect FillChain(const PixelCanvas& canvas, const double* xs, const double* ys, int count,
                     double radius, std::uint32_t pixel) {
  DeviceRect box;
  bool rest[kChainPoints];
  std::fill(rest, rest + count, true);
  if (radius >= 0.0 && radius <= kGridRadius && canvas.width >= kBlock) {
    std::int32_t gx[kChainPoints];
    std::int32_t gy[kChainPoints];
    bool onGrid[kChainPoints];
    for (int p = 0; p < count; ++p) {
      const double x = xs[p] * 256.0;
      const double y = ys[p] * 256.0;
      // Comparisons with NaN fail, so anything not a number is off the grid.
      const bool inRange = std::abs(x) < kGridLimit && std::abs(y) < kGridLimit;
      gx[p] = inRange ? static_cast<std::int32_t>(x) : 0;
      gy[p] = inRange ? static_cast<std::int32_t>(y) : 0;
      onGrid[p] = inRange && gx[p] == x && gy[p] == y;
    }
    FillGridLines(canvas, gx, gy, onGrid, count, MakeGridPen(radius), pixel, box, rest);
  }
  // All lines of a chain share a colour, so the order they land in is moot.
  for (int k = 1; k < count; ++k) {
    if (rest[k]) box.Unite(FillAnyLine(canvas, xs[k - 1], ys[k - 1], xs[k], ys[k], radius, pixel));
  }
  return box;
}

DeviceRect FillCapsule(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                       double radius, std::uint32_t pixel) {
  const double xs[2] = {ax, bx};
  const double ys[2] = {ay, by};
  return FillChain(canvas, xs, ys, 2, radius, pixel);
}
