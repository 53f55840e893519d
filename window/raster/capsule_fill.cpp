// How lines become pixels.
//
// The rule. Pixel (i, j) takes the ink when its centre, device coordinate
// (i, j), lies within the pen's radius r of the segment a-b, boundary
// included. `Covers` states the rule; every path below decides exactly what
// it decides, pixel for pixel, and surface_test holds each path to a
// brute-force copy of the rule (lines at many ratios, ties on quarter
// pixels, lines forced through each path) while golden_test pins the
// pictures of whole strokes on every build.
//
// The lane path (`TakesLine`, `FillLanesBody`) takes a line when
//   - both ends lie on the grid that DeviceFromCm resolves to,
//   - r <= kLaneRadius,
//   - it is short: no longer than kShortSide(r), about the pen's diameter,
//   - its box lies wholly on the canvas, and the canvas is wide enough for
//     the line's whole blocks of eight columns.
// Coordinates are then held as whole grid units and every value of the rule is
// an exact int32 (the static_asserts below show the bounds), so eight pixels
// are tested at a time in integer lanes. The lanes come in a portable body
// and, on x86 with GCC or clang, the same body compiled for AVX2 and for
// AVX-512, the best one the processor runs chosen once at run time.
// Compilers without vector extensions draw every line by rows. From a pen of
// kDiscRadius, a short line after one drawn is drawn as the disc at its end,
// and its slivers apart (`FillSlivers`).
//
// The row path (`FillByRows`) takes every other line: each row's covered
// interval comes from the geometry in double precision, four rows at a time
// where the compiler has vector lanes, and an interval end that sits on a
// pixel centre within rounding is settled by `Covers` itself.

#include "window/raster/capsule_fill.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "window/raster/avx2_choice.h"

#if defined(__GNUC__) || defined(__clang__)
#define SKETCH_LANES 1
#endif
#if SKETCH_LANES && (defined(__x86_64__) || defined(__i386__))
#define SKETCH_AVX2_LANES 1
#include <immintrin.h>
// The lanes' body once more for processors with AVX-512's foundation, vector
// length, byte-and-word and doubleword-and-quadword parts: the same 256-bit
// vectors, with compares into mask registers and three-way logic.
#define SKETCH_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq")))
#endif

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

// floor and ceil for values already clamped to the canvas, without
// the library calls that baseline x86-64 makes for them.
int FloorToInt(double v) {
  const int i = static_cast<int>(v);
  return i - (v < i ? 1 : 0);
}
int CeilToInt(double v) {
  const int i = static_cast<int>(v);
  return i + (v > i ? 1 : 0);
}

// ---- The rule and the row path ----

// The segment a-b widened by radius r, with the terms every row needs.
struct Capsule {
  double ax, ay, bx, by;
  double dx, dy;  // b - a
  double invDx;   // 1 / dx, or 0 when dx is 0
  double invDy;   // 1 / dy, or 0 when dy is 0
  double len2;    // |b - a|^2
  double r2;      // r^2
  double rLen;    // r * |b - a|
  double rLen2;   // r^2 * |b - a|^2
};

// The rule itself: is the point within r of the segment? Written without a
// division so that, for coordinates on the grid, it is exact.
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

// The row path's arithmetic is written once for a row (V = double) and for
// four rows in vector lanes, with the same operations in the same order; the
// min and max are std::min's and std::max's, and every condition a select.
#if SKETCH_LANES
using Rows = double __attribute__((vector_size(32)));
using RowInts = std::int32_t __attribute__((vector_size(16)));
#endif
#define SKETCH_MIN(a, b) ((b) < (a) ? (b) : (a))
#define SKETCH_MAX(a, b) ((a) < (b) ? (b) : (a))

template <class V>
SKETCH_INLINED bool Any(const V& mask) {
  if constexpr (std::is_arithmetic_v<V>) {
    return mask != 0;
  } else {
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
  }
}

template <class V>
SKETCH_INLINED double Lane(const V& v, int lane) {
  if constexpr (std::is_same_v<V, double>) {
    return (void)lane, v;
  } else {
    return v[lane];
  }
}

// Square roots, correctly rounded either way: lane by lane by the library,
// or four at once by AVX2 (the library's sqrt may set errno, so the compiler
// takes its roots one at a time; link-time optimisation does not keep the
// option that says no one reads it).
struct LibraryRoots {
  template <class V>
  static SKETCH_INLINED void Of(const V& v, V& root) {
    if constexpr (std::is_same_v<V, double>) {
      root = std::sqrt(v);
    } else {
      for (int lane = 0; lane < 4; ++lane) root[lane] = std::sqrt(v[lane]);
    }
  }
};
#if SKETCH_AVX2_LANES
struct Avx2Roots {
  __attribute__((target("avx2"))) static inline void Of(const Rows& v, Rows& root) {
    __m256d in;
    std::memcpy(&in, &v, sizeof in);
    const __m256d out = _mm256_sqrt_pd(in);
    std::memcpy(&root, &out, sizeof root);
  }
};
#endif

// Whole numbers as doubles from values already clamped to the canvas: v
// rounded toward zero, as static_cast<int> rounds it.
template <class V>
SKETCH_INLINED void Truncated(const V& v, V& whole) {
  if constexpr (std::is_same_v<V, double>) {
    whole = static_cast<int>(v);
  } else {
    whole = __builtin_convertvector(__builtin_convertvector(v, RowInts), Rows);
  }
}

// The x-interval [lo, hi] the capsule covers on row y, empty when lo > hi:
// the hull of the two end discs and the band between them. Selects rather
// than branches: rows come in short runs whose cases a predictor cannot
// learn.
template <class V, class Roots>
SKETCH_INLINED void RowInterval(const Capsule& c, const V& y, V& lo, V& hi) {
  const V inf = V{} + kInf;
  const V va = y - c.ay;
  const V vb = y - c.by;
  const V sa = c.r2 - va * va;
  const V sb = c.r2 - vb * vb;
  // Rows beyond both end discs, most rows of a long line, need no root.
  V discLo = inf, discHi = -inf;
  if (Any((sa >= 0.0) | (sb >= 0.0))) {
    V ha, hb;
    Roots::Of(SKETCH_MAX(sa, V{}), ha);
    Roots::Of(SKETCH_MAX(sb, V{}), hb);
    const V loA = sa >= 0.0 ? c.ax - ha : inf, loB = sb >= 0.0 ? c.bx - hb : inf;
    const V hiA = sa >= 0.0 ? c.ax + ha : -inf, hiB = sb >= 0.0 ? c.bx + hb : -inf;
    discLo = SKETCH_MIN(loA, loB);
    discHi = SKETCH_MAX(hiA, hiB);
  }

  // Projection onto the segment within [0, len2].
  V pLo, pHi;
  if (c.dx != 0.0) {
    const V u0 = -va * c.dy * c.invDx;
    const V u1 = (c.len2 - va * c.dy) * c.invDx;
    pLo = c.ax + SKETCH_MIN(u0, u1);
    pHi = c.ax + SKETCH_MAX(u0, u1);
  } else {
    const V dot = va * c.dy;
    const V len2 = V{} + c.len2;
    const auto inside = (dot >= 0.0) & (dot <= len2) & (len2 > 0.0);
    pLo = inside ? -inf : inf;
    pHi = inside ? inf : -inf;
  }
  // Distance from the segment's line within r.
  V qLo, qHi;
  if (c.dy != 0.0) {
    const V u0 = (va * c.dx - c.rLen) * c.invDy;
    const V u1 = (va * c.dx + c.rLen) * c.invDy;
    qLo = c.ax + SKETCH_MIN(u0, u1);
    qHi = c.ax + SKETCH_MAX(u0, u1);
  } else {
    const V cross = va * c.dx;
    const auto inside = cross * cross <= c.rLen2;
    qLo = inside ? -inf : inf;
    qHi = inside ? inf : -inf;
  }
  const V bLo = SKETCH_MAX(pLo, qLo);
  const V bHi = SKETCH_MIN(pHi, qHi);
  const auto band = bLo <= bHi;
  const V bandLo = band ? bLo : inf, bandHi = band ? bHi : -inf;
  lo = SKETCH_MIN(discLo, bandLo);
  hi = SKETCH_MAX(discHi, bandHi);
}

// A row's ends before the rule settles them: the first and last columns
// within [lo, hi] once clamped to the canvas, as whole doubles, and for each
// end the nearest pixel centre and whether the end lies within `eps` of it,
// where the interval's rounding may have put it on the wrong side.
template <class V>
struct RowEnds {
  V first, last;
  V nearestLo, nearestHi;
  V nearLo, nearHi;  // nonzero where near
};

// The pixel centre nearest to v, floor(v + 0.5) as a whole double, and 1
// where v lies within eps of it.
template <class V>
SKETCH_INLINED void NearestCentre(const V& v, double eps, V& centre, V& near) {
  const V up = v + 0.5;
  V whole;
  Truncated(up, whole);
  centre = up < whole ? whole - 1.0 : whole;
  near = ((v - centre <= eps) & (centre - v <= eps)) ? V{} + 1.0 : V{};
}

template <class V, class Roots>
SKETCH_INLINED void EndsOfRows(const Capsule& c, const V& y, double width, double eps,
                               RowEnds<V>& ends) {
  V lo, hi;
  RowInterval<V, Roots>(c, y, lo, hi);
  // Clamped first, so that no end is infinite or beyond an int.
  const V least = V{} - 1.0, most = V{} + width;
  lo = lo < least ? least : (most < lo ? most : lo);
  hi = hi < least ? least : (most < hi ? most : hi);
  // CeilToInt and FloorToInt, in doubles.
  V whole;
  Truncated(lo, whole);
  ends.first = lo > whole ? whole + 1.0 : whole;
  Truncated(hi, whole);
  ends.last = hi < whole ? whole - 1.0 : whole;
  NearestCentre(lo, eps, ends.nearestLo, ends.nearLo);
  NearestCentre(hi, eps, ends.nearestHi, ends.nearHi);
}

// Pixels i0..i1 of a row set to `pixel`, in stores of eight or four whose
// last one overlaps the one before: a fill loop's remainder, a few pixels
// long and different on every row, is mispredicted.
SKETCH_INLINED void FillRun(std::uint32_t* pixels, int i0, int i1, std::uint32_t pixel) {
  const int n = i1 - i0 + 1;
  const std::uint32_t eight[8] = {pixel, pixel, pixel, pixel, pixel, pixel, pixel, pixel};
  if (n >= 8) {
    for (int i = i0; i + 8 <= i1; i += 8) std::memcpy(pixels + i, eight, sizeof eight);
    std::memcpy(pixels + i1 - 7, eight, sizeof eight);
  } else if (n >= 4) {
    std::memcpy(pixels + i0, eight, 4 * sizeof pixel);
    std::memcpy(pixels + i1 - 3, eight, 4 * sizeof pixel);
  } else {
    pixels[i0] = pixel;
    pixels[(i0 + i1) / 2] = pixel;
    pixels[i1] = pixel;
  }
}

// Rows j0..j1 of the capsule, four at a time where the compiler has vector
// lanes. An interval end near a pixel centre is settled by the rule.
template <class V, class Roots>
SKETCH_INLINED DeviceRect FillByRowsBody(const PixelCanvas& canvas, const Capsule& c, int j0,
                                         int j1, double eps, std::uint32_t pixel,
                                         Stacking stacking) {
  constexpr int kRows = std::is_same_v<V, double> ? 1 : 4;
  DeviceRect box;
  for (int j = j0; j <= j1; j += kRows) {
    V y;
    if constexpr (kRows == 1) {
      y = j;
    } else {
      y = V{0.0, 1.0, 2.0, 3.0} + static_cast<double>(j);
    }
    RowEnds<V> ends;
    EndsOfRows<V, Roots>(c, y, canvas.width, eps, ends);
    for (int l = 0; l < kRows && j + l <= j1; ++l) {
      const int row = j + l;
      int i0 = static_cast<int>(Lane(ends.first, l));
      if (Lane(ends.nearLo, l) != 0.0) {
        const int k = static_cast<int>(Lane(ends.nearestLo, l));
        i0 = Covers(c, k, row) ? k : k + 1;
      }
      int i1 = static_cast<int>(Lane(ends.last, l));
      if (Lane(ends.nearHi, l) != 0.0) {
        const int k = static_cast<int>(Lane(ends.nearestHi, l));
        i1 = Covers(c, k, row) ? k : k - 1;
      }
      i0 = std::max(i0, 0);
      i1 = std::min(i1, canvas.width - 1);
      if (i0 > i1) continue;
      std::uint32_t* pixels = canvas.bits + row * canvas.stride;
      if (stacking == Stacking::kBeneath) {
        for (int i = i0; i <= i1; ++i) pixels[i] = IsSettled(pixels[i]) ? pixels[i] : pixel;
      } else {
        FillRun(pixels, i0, i1, pixel);
      }
      box.Unite({i0, row, i1 + 1, row + 1});
    }
  }
  return box;
}

#if SKETCH_LANES
using RowValue = Rows;
#else
using RowValue = double;
#endif

#if SKETCH_AVX2_LANES
SKETCH_AVX2 DeviceRect FillByRowsAvx2(const PixelCanvas& canvas, const Capsule& c, int j0, int j1,
                                      double eps, std::uint32_t pixel, Stacking stacking) {
  return FillByRowsBody<RowValue, Avx2Roots>(canvas, c, j0, j1, eps, pixel, stacking);
}
#endif

DeviceRect FillByRows(const PixelCanvas& canvas, const Capsule& c, int j0, int j1, double eps,
                      std::uint32_t pixel, Stacking stacking) {
#if SKETCH_AVX2_LANES
  if (RunsAvx2()) return FillByRowsAvx2(canvas, c, j0, j1, eps, pixel, stacking);
#endif
  return FillByRowsBody<RowValue, LibraryRoots>(canvas, c, j0, j1, eps, pixel, stacking);
}

// Any line at all, by rows: off the grid, long, partly off the canvas, or
// not made of numbers (which draws nothing).
DeviceRect FillLineByRows(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                          double radius, std::uint32_t pixel, Stacking stacking) {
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
  return FillByRows(canvas, c, j0, j1, eps, pixel, stacking);
}

// ---- The lane path ----

constexpr std::int32_t kGrid = kGridPerPixel;
constexpr double kGridLimit = 1 << 30;
constexpr int kLanes = 8;

constexpr double kLaneRadius = 6.0;
// The longest line that counts as short, per axis and overall, in grid units:
// up to about twice the capsule's own area, testing every pixel of its box is
// cheaper than working out each row's interval.
constexpr std::int32_t ShortSide(double radius) {
  return static_cast<std::int32_t>((2.0 * radius + 2.0) * kGrid);
}
// A short line's box is at most 2 r + (2 r + 2) + 1 pixels wide.
constexpr int kMaxBlocks = 4;
static_assert(4 * kLaneRadius + 3 <= kMaxBlocks * kLanes);

// The exactness bounds, in grid units. A column is at most the box plus the
// slack of its last block away from either end; a row stays within the box.
constexpr std::int64_t kMaxReach = static_cast<std::int64_t>(kLaneRadius * kGrid);
constexpr std::int64_t kMaxSide = ShortSide(kLaneRadius);
constexpr std::int64_t kMaxColumnOffset = kMaxReach + kMaxSide + kLanes * kGrid;
constexpr std::int64_t kMaxRowOffset = kMaxReach + kMaxSide;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// dot and cross: a column term plus a row term.
static_assert(kMaxColumnOffset * kMaxSide + kMaxRowOffset * kMaxSide <= kInt32Max);
// Squared distance to an end, and the squared length.
static_assert(kMaxColumnOffset * kMaxColumnOffset + kMaxRowOffset * kMaxRowOffset <= kInt32Max);
static_assert(2 * kMaxSide * kMaxSide <= kInt32Max);
// The cross limit, sqrt(r^2 |b - a|^2) in grid units, as an int32 lane value
// whose square is an exact double; r^2 * 2^16 as an int32 lane value.
constexpr std::int64_t kMaxLen2 = 2 * kMaxSide * kMaxSide;
constexpr std::int64_t kMaxCrossLimit = kMaxReach * (kMaxSide * 3 / 2);  // > r sqrt(len2)
static_assert(kMaxCrossLimit * kMaxCrossLimit >= kMaxReach * kMaxReach * kMaxLen2);
static_assert(kMaxCrossLimit <= kInt32Max);
static_assert(kMaxCrossLimit * kMaxCrossLimit < (std::int64_t{1} << 53));
static_assert(kMaxReach * kMaxReach <= kInt32Max);
// A row's terms as the lanes step them, one row past the box.
constexpr std::int64_t kMaxSteppedRow = kMaxRowOffset + kGrid;
static_assert(kMaxSteppedRow * kMaxSide <= kInt32Max);
static_assert(kMaxReach * kMaxReach + kMaxSteppedRow * kMaxSteppedRow <= kInt32Max);
static_assert(2 * kGrid * kMaxSteppedRow + kGrid * kGrid <= kInt32Max);

struct LanePen {
  double rr;               // r^2, rounded as Covers rounds it
  std::int32_t reach;      // floor(r kGrid): the box of a capsule, in grid units
  std::int32_t r2;         // the largest whole number not above r^2, in grid units
  std::int32_t shortSide;  // ShortSide(r): the longest line the lanes take
  float rootR2;            // sqrt(r2), for bounds that allow for its rounding

  explicit LanePen(double radius)
      : rr(radius * radius),
        reach(static_cast<std::int32_t>(radius * kGrid)),
        r2(static_cast<std::int32_t>(rr * kGrid * kGrid)),
        shortSide(ShortSide(radius)),
        rootR2(static_cast<float>(std::sqrt(static_cast<double>(r2)))) {}
};

// Whole pixels from grid units, rounded down and up (an arithmetic shift).
constexpr std::int32_t FloorToPixel(std::int32_t v) { return v >> kGridShift; }
constexpr std::int32_t CeilToPixel(std::int32_t v) { return -((-v) >> kGridShift); }
static_assert(FloorToPixel(-1) == -1 && CeilToPixel(kGrid + 1) == 2);

// The lane path's predicate for the line a-b in grid units, one line at a
// time: what GroupOf asks of eight at once, kept as the plain statement of it.
bool TakesLine(const PixelCanvas& canvas, const LanePen& pen, std::int32_t ax, std::int32_t ay,
               std::int32_t bx, std::int32_t by) {
  const std::int32_t dx = bx - ax;
  const std::int32_t dy = by - ay;
  if (dx > pen.shortSide || -dx > pen.shortSide || dy > pen.shortSide || -dy > pen.shortSide) {
    return false;
  }
  const std::int32_t len2 = dx * dx + dy * dy;
  if (static_cast<double>(len2) > static_cast<double>(pen.shortSide) * pen.shortSide) return false;
  const int i0 = CeilToPixel(std::min(ax, bx) - pen.reach);
  const int i1 = FloorToPixel(std::max(ax, bx) + pen.reach);
  const int j0 = CeilToPixel(std::min(ay, by) - pen.reach);
  const int j1 = FloorToPixel(std::max(ay, by) + pen.reach);
  if (i0 < 0 || j0 < 0 || i1 >= canvas.width || j1 >= canvas.height) return false;
  // Whole blocks of columns, shifted left at the canvas's right edge; the
  // extra pixels are tested like any other.
  const int blocks = (i1 - i0 + kLanes) / kLanes;
  return blocks <= kMaxBlocks && blocks * kLanes <= canvas.width;
}

// The grid coordinates of a chain.
struct GridChain {
  // Past the last point, zero and off the grid: the lines are read eight at
  // a time.
  std::int32_t xs[kChainPoints + 8];
  std::int32_t ys[kChainPoints + 8];
  // 1 or 0 for point p at marks[p + 1], and 0 before the first point, so
  // that a line's neighbour is read with the line.
  std::int32_t marks[kChainPoints + 9];
  int count;
  bool OnGrid(int p) const { return marks[p + 1] != 0; }
};

// Point p of a chain in grid units; anything off the grid, out of range or
// not a number is marked so.
void GridPoint(double deviceX, double deviceY, GridChain& chain, int p) {
  const double x = deviceX * kGrid;
  const double y = deviceY * kGrid;
  // Comparisons with NaN fail, so anything not a number is off the grid.
  const bool inRange = std::abs(x) < kGridLimit && std::abs(y) < kGridLimit;
  chain.xs[p] = inRange ? static_cast<std::int32_t>(x) : 0;
  chain.ys[p] = inRange ? static_cast<std::int32_t>(y) : 0;
  chain.marks[p + 1] = inRange && chain.xs[p] == x && chain.ys[p] == y;
}

// Points `from` to `count` - 1 by GridPoint, then the padding past them.
void FinishGridChain(const double* xs, const double* ys, int from, int count, GridChain& chain) {
  chain.count = count;
  chain.marks[0] = 0;
  for (int p = from; p < count; ++p) GridPoint(xs[p], ys[p], chain, p);
  std::fill(chain.xs + count, chain.xs + count + 8, 0);
  std::fill(chain.ys + count, chain.ys + count + 8, 0);
  std::fill(chain.marks + count + 1, chain.marks + count + 9, 0);
}

// The grid coordinates of a chain.
GridChain ToGrid(const double* xs, const double* ys, int count) {
  GridChain chain;
  FinishGridChain(xs, ys, 0, count, chain);
  return chain;
}

#if SKETCH_LANES
// Eight pixels at a time, in the compiler's portable vectors: one AVX2
// register each where the processor has it, two SSE or NEON registers
// elsewhere.
using Lanes = std::int32_t __attribute__((vector_size(kLanes * 4)));
using PixelLanes = std::uint32_t __attribute__((vector_size(kLanes * 4)));

#define SKETCH_INLINE inline __attribute__((always_inline))

// Every lane set to v. A macro rather than a function: GCC lowers a shared
// helper's vector code for the baseline before inlining it, which would turn
// the AVX2 body's broadcasts into element-by-element inserts (2x slower).
#define SKETCH_BROADCAST(Vector, v) (Vector{} + (v))

// ToGrid four points at a time, with the same values; inlined into each lane
// body, it runs in that body's instructions (point by point it was about a
// sixteenth of a worst-case report).
SKETCH_INLINE GridChain GridChainOf(const double* xs, const double* ys, int count) {
  using Doubles = double __attribute__((vector_size(32)));
  using Quad = std::int32_t __attribute__((vector_size(16)));
  GridChain chain;
  int p = 0;
  for (; p + 4 <= count; p += 4) {
    Doubles x, y;
    std::memcpy(&x, xs + p, sizeof x);
    std::memcpy(&y, ys + p, sizeof y);
    x *= kGrid;
    y *= kGrid;
    // Comparisons with NaN fail, so anything not a number is off the grid.
    const auto inRange =
        (x < kGridLimit) & (x > -kGridLimit) & (y < kGridLimit) & (y > -kGridLimit);
    const Quad gx = __builtin_convertvector(inRange ? x : 0.0, Quad);
    const Quad gy = __builtin_convertvector(inRange ? y : 0.0, Quad);
    const auto exact = inRange & (__builtin_convertvector(gx, Doubles) == x) &
                       (__builtin_convertvector(gy, Doubles) == y);
    const Quad marks = __builtin_convertvector(exact, Quad) & 1;
    std::memcpy(chain.xs + p, &gx, sizeof gx);
    std::memcpy(chain.ys + p, &gy, sizeof gy);
    std::memcpy(chain.marks + p + 1, &marks, sizeof marks);
  }
  FinishGridChain(xs, ys, p, count, chain);
  return chain;
}

// A line's cross limit: for a whole cross product, |cross| <= limit exactly
// when cross^2 is within r^2 |b - a|^2 as Covers rounds it. sqrt is correctly
// rounded and whole numbers this small are exact doubles, so the whole part of
// the root is the floor of the true one or, rounded up onto the next whole
// number, one more, which is undone. This is the square of the limit before
// rounding, r^2 |b - a|^2 in pixels as Covers rounds it, then exactly in grid
// units; lines longer than any the lanes take are clamped to just past the
// longest, so that every limit stays within an int.
SKETCH_INLINE double CrossArea(const LanePen& pen, std::int32_t dx, std::int32_t dy) {
  constexpr double kGridArea = static_cast<double>(kGrid) * kGrid;
  const std::int32_t most = pen.shortSide + 1;
  const double x = std::clamp(dx, -most, most), y = std::clamp(dy, -most, most);
  return pen.rr * ((x * x + y * y) / kGridArea) * (kGridArea * kGridArea);
}

// The cross limits of a chain's lines, by the index of each line's second
// point.
void CrossLimitsPortable(const GridChain& chain, const LanePen& pen, std::int32_t* limits) {
  for (int k = 1; k < chain.count; ++k) {
    const double rLen2 =
        CrossArea(pen, chain.xs[k] - chain.xs[k - 1], chain.ys[k] - chain.ys[k - 1]);
    const auto limit = static_cast<std::int32_t>(std::sqrt(rLen2));
    const double whole = limit;
    limits[k] = limit - static_cast<std::int32_t>(whole * whole > rLen2);
  }
}

#if SKETCH_AVX2_LANES
// Four lines at a time, CrossArea's steps in the same order. The square root
// is named: the library's sqrt may set errno, and link-time optimisation
// does not keep the option that says no one reads it, so the compiler would
// not take the roots a vector at a time.
__attribute__((target("avx2"))) void CrossLimitsAvx2(const GridChain& chain, const LanePen& pen,
                                                     std::int32_t* limits) {
  constexpr double kGridArea = static_cast<double>(kGrid) * kGrid;
  const __m128i most = _mm_set1_epi32(pen.shortSide + 1);
  const __m128i least = _mm_set1_epi32(-(pen.shortSide + 1));
  const __m256d rr = _mm256_set1_pd(pen.rr);
  // Powers of two, so multiplying by the inverse is dividing.
  const __m256d perArea = _mm256_set1_pd(1.0 / kGridArea);
  const __m256d area2 = _mm256_set1_pd(kGridArea * kGridArea);
  for (int k = 1; k < chain.count; k += 4) {
    // b - a for four lines, clamped; past the chain's end, the padding's
    // zeros give values no one reads.
    __m256d x, y;
    {
      __m128i b, a;
      std::memcpy(&b, chain.xs + k, sizeof b);
      std::memcpy(&a, chain.xs + k - 1, sizeof a);
      x = _mm256_cvtepi32_pd(_mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(b, a), least), most));
      std::memcpy(&b, chain.ys + k, sizeof b);
      std::memcpy(&a, chain.ys + k - 1, sizeof a);
      y = _mm256_cvtepi32_pd(_mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(b, a), least), most));
    }
    const __m256d len2 = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
    const __m256d rLen2 = _mm256_mul_pd(_mm256_mul_pd(rr, _mm256_mul_pd(len2, perArea)), area2);
    const __m128i limit = _mm256_cvttpd_epi32(_mm256_sqrt_pd(rLen2));
    const __m256d whole = _mm256_cvtepi32_pd(limit);
    const __m256d over = _mm256_cmp_pd(_mm256_mul_pd(whole, whole), rLen2, _CMP_GT_OQ);
    // true is all ones: -1 in each lane once narrowed.
    const __m128i fix = _mm256_cvttpd_epi32(_mm256_and_pd(over, _mm256_set1_pd(-1.0)));
    const __m128i result = _mm_add_epi32(limit, fix);
    std::memcpy(limits + k, &result, sizeof result);
  }
}
#endif

// Eight lines a-b in grid units, a lane each, with their boxes in pixels
// (inclusive) and whole blocks of columns.
struct LaneLines {
  Lanes ax, ay, bx, by, dx, dy, len2;
  Lanes i0, i1, j0, j1, blocks;
  Lanes taken;
};

// TakesLine's predicate asked of eight lines at once, of those in `taken`
// (whose ends are on the grid): clears it for the others. Lines not taken
// become points at the origin, so that no term of theirs overflows.
SKETCH_INLINE void TakeLines(const PixelCanvas& canvas, const LanePen& pen, LaneLines& s) {
  // Grid coordinates are below 2^30 either way, so their differences fit.
  s.dx = s.bx - s.ax, s.dy = s.by - s.ay;
  const std::int32_t side = pen.shortSide;
  s.taken &= ((s.dx < 0 ? -s.dx : s.dx) <= side) & ((s.dy < 0 ? -s.dy : s.dy) <= side);
  s.ax = s.taken ? s.ax : 0, s.ay = s.taken ? s.ay : 0;
  s.bx = s.taken ? s.bx : 0, s.by = s.taken ? s.by : 0;
  s.dx = s.bx - s.ax, s.dy = s.by - s.ay;
  s.len2 = s.dx * s.dx + s.dy * s.dy;
  s.i0 = -((pen.reach - (s.ax < s.bx ? s.ax : s.bx)) >> kGridShift);
  s.i1 = ((s.ax > s.bx ? s.ax : s.bx) + pen.reach) >> kGridShift;
  s.j0 = -((pen.reach - (s.ay < s.by ? s.ay : s.by)) >> kGridShift);
  s.j1 = ((s.ay > s.by ? s.ay : s.by) + pen.reach) >> kGridShift;
  s.blocks = (s.i1 - s.i0 + kLanes) >> 3;
  s.taken &= (s.len2 <= side * side) & (s.i0 >= 0) & (s.j0 >= 0) & (s.i1 < canvas.width) &
             (s.j1 < canvas.height) & (s.blocks <= kMaxBlocks) &
             (s.blocks * kLanes <= canvas.width);
}

// The lines whose second points are k to k + 7, in `lines`.
SKETCH_INLINE void LoadLines(const GridChain& chain, int k, LaneLines& lines) {
  std::memcpy(&lines.ax, chain.xs + k - 1, sizeof lines.ax);
  std::memcpy(&lines.ay, chain.ys + k - 1, sizeof lines.ay);
  std::memcpy(&lines.bx, chain.xs + k, sizeof lines.bx);
  std::memcpy(&lines.by, chain.ys + k, sizeof lines.by);
}

// Eight consecutive lines of a chain, a lane each: whether the lanes take
// it (TakesLine's predicate, asked of all eight at once) and, for those
// taken, every term its rows need, worked out together rather than line by
// line. The lines by the index of their second points, k to k + 7.
struct LaneGroup {
  Lanes taken;
  Lanes i0, i1, j0, j1, first, blocks;                 // the box, inclusive, and the column blocks
  Lanes ux0, vx0;                                      // the first column's offsets from a and b
  Lanes dx, dy, pastB;                                 // b - a, and |b - a|^2 - 1
  Lanes dotRow, crossRow, restA, restB, stepA, stepB;  // the terms of row j0
};

SKETCH_INLINE LaneGroup GroupOf(const PixelCanvas& canvas, const GridChain& chain, int k,
                                const LanePen& pen, const Lanes& discs) {
  LaneGroup g;
  LaneLines s;
  LoadLines(chain, k, s);
  // A line drawn as the disc at its end is the line from b to b.
  s.ax = discs ? s.bx : s.ax, s.ay = discs ? s.by : s.ay;
  Lanes onA, onB;
  std::memcpy(&onA, chain.marks + k, sizeof onA);
  std::memcpy(&onB, chain.marks + k + 1, sizeof onB);
  s.taken = (onA != 0) & (onB != 0);
  TakeLines(canvas, pen, s);
  const Lanes ax = s.ax, ay = s.ay, bx = s.bx, by = s.by, dx = s.dx, dy = s.dy, len2 = s.len2;
  const Lanes taken = s.taken;
  g.i0 = s.i0, g.i1 = s.i1, g.j0 = s.j0, g.j1 = s.j1, g.blocks = s.blocks;
  // Shifted left at the canvas's right edge.
  const Lanes lastFirst = canvas.width - g.blocks * kLanes;
  g.first = g.i0 < lastFirst ? g.i0 : lastFirst;
  g.taken = taken;
  g.ux0 = g.first * kGrid - ax;
  g.vx0 = g.first * kGrid - bx;
  g.dx = dx, g.dy = dy, g.pastB = len2 - 1;
  const Lanes uy = taken ? g.j0 * kGrid - ay : 0;
  const Lanes vy = taken ? g.j0 * kGrid - by : 0;
  g.dotRow = uy * dy;
  g.crossRow = uy * dx;
  g.restA = pen.r2 - uy * uy;
  g.restB = pen.r2 - vy * vy;
  g.stepA = 2 * kGrid * uy + kGrid * kGrid;
  g.stepB = 2 * kGrid * vy + kGrid * kGrid;
  return g;
}

// How eight pixels take the ink where they are not far: read, blended and
// written back, or, with AVX2 on top, written through a mask, so that a
// block never waits for the store of the line before to the same pixels.
struct BlendedStores {
  template <bool kBeneath>
  static SKETCH_INLINE void Put(std::uint32_t* pixels, const Lanes& far, const PixelLanes& ink) {
    PixelLanes old;
    std::memcpy(&old, pixels, sizeof old);
    // Settled pixels are those whose top byte is 0: not negative as int32.
    const Lanes kept = kBeneath ? far | (reinterpret_cast<const Lanes&>(old) >= 0) : far;
    const PixelLanes written = kept ? old : ink;
    std::memcpy(pixels, &written, sizeof written);
  }
};
#if SKETCH_AVX2_LANES
struct MaskedStores {
  template <bool kBeneath>
  __attribute__((target("avx2"))) static inline void Put(std::uint32_t* pixels, const Lanes& far,
                                                         const PixelLanes& ink) {
    if constexpr (kBeneath) {
      BlendedStores::Put<kBeneath>(pixels, far, ink);
    } else {
      __m256i mask, value;
      const Lanes near = ~far;
      std::memcpy(&mask, &near, sizeof mask);
      std::memcpy(&value, &ink, sizeof value);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(pixels), mask, value);
    }
  }
};
// With AVX-512 the mask is a mask register, from one compare.
struct MaskRegisterStores {
  template <bool kBeneath>
  SKETCH_AVX512 static inline void Put(std::uint32_t* pixels, const Lanes& far,
                                       const PixelLanes& ink) {
    if constexpr (kBeneath) {
      BlendedStores::Put<kBeneath>(pixels, far, ink);
    } else {
      __m256i farBits, value;
      std::memcpy(&farBits, &far, sizeof farBits);
      std::memcpy(&value, &ink, sizeof value);
      _mm256_mask_storeu_epi32(pixels, _mm256_cmpeq_epi32_mask(farBits, _mm256_setzero_si256()),
                               value);
    }
  }
};
#endif

// Rows j0..j1 of line l of the group, `Blocks` column blocks known when
// compiling so that the column terms stay in registers, each block written
// by `Stores`.
template <int Blocks, bool kBeneath, bool kDisc, class Stores>
SKETCH_INLINE void FillLaneRows(const PixelCanvas& canvas, const LaneGroup& g, int l,
                                std::int32_t crossLimit, const PixelLanes& ink) {
  // Pixel stores may alias any int32 behind a reference, so every term the
  // loops read is a local.
  const std::int32_t dx = g.dx[l], dy = g.dy[l], pastBLimit = g.pastB[l];
  const std::ptrdiff_t stride = canvas.stride;
  const int j0 = g.j0[l], j1 = g.j1[l];
  const PixelLanes inkLanes = ink;
  static_assert(kLanes == 8);
  const Lanes lanes = Lanes{0, 1, 2, 3, 4, 5, 6, 7} * kGrid;
  // The terms that depend on x alone, once per column block for all rows.
  struct Column {
    Lanes dot, cross, ux2, vx2;
  };
  Column columns[kMaxBlocks];
  for (int b = 0; b < Blocks; ++b) {
    const Lanes ux = lanes + (g.ux0[l] + b * kLanes * kGrid);
    const Lanes vx = lanes + (g.vx0[l] + b * kLanes * kGrid);
    columns[b] = {ux * dx, ux * dy, ux * ux, vx * vx};
  }
  // The terms that depend on y alone, stepped a row at a time in vectors
  // rather than worked out and broadcast anew: the row's parts of dot and
  // cross, and what is left of r^2 for the column at either end, stepped as
  // (u + g)^2 = u^2 + (2 g u + g^2). The values stepped past the last row
  // stay exact too (kMaxSteppedRow).
  Lanes dotRow = SKETCH_BROADCAST(Lanes, g.dotRow[l]);
  Lanes crossRow = SKETCH_BROADCAST(Lanes, g.crossRow[l]);
  Lanes restA = SKETCH_BROADCAST(Lanes, g.restA[l]);
  Lanes restB = SKETCH_BROADCAST(Lanes, g.restB[l]);
  Lanes stepA = SKETCH_BROADCAST(Lanes, g.stepA[l]);
  Lanes stepB = SKETCH_BROADCAST(Lanes, g.stepB[l]);
  const Lanes dotStep = SKETCH_BROADCAST(Lanes, kGrid * dy);
  const Lanes crossStep = SKETCH_BROADCAST(Lanes, kGrid * dx);
  const Lanes stepStep = SKETCH_BROADCAST(Lanes, 2 * kGrid * kGrid);
  std::uint32_t* row = canvas.bits + j0 * stride + g.first[l];
  for (int j = j0; j <= j1; ++j, row += stride) {
    for (int b = 0; b < Blocks; ++b) {
      const Column& column = columns[b];
      const Lanes dot = column.dot + dotRow;
      const Lanes cross = column.cross - crossRow;
      // Only "greater than" compares directly, so the rule is asked the
      // other way round: is the pixel centre too far from the segment?
      const Lanes farA = column.ux2 > restA;
      const Lanes farB = column.vx2 > restB;
      const Lanes farLine = (cross < 0 ? -cross : cross) > crossLimit;
      const Lanes pastA = dot > 0;
      const Lanes pastB = dot > pastBLimit;
      // A disc needs its one test; what the others would work out is left
      // unused, and the compiler leaves it out.
      const Lanes far = kDisc ? farA : pastA ? (pastB ? farB : farLine) : farA;
      Stores::template Put<kBeneath>(row + b * kLanes, far, inkLanes);
    }
    dotRow += dotStep;
    crossRow += crossStep;
    restA -= stepA;
    restB -= stepB;
    stepA += stepStep;
    stepB += stepStep;
  }
}

// A line whose line before it is drawn needs only the pixels within the pen
// of its second end, b, and those of its slivers: within the pen of the line
// but of neither end. Those within the pen of a are the line before's, which
// ends there, since Covers decides them alike for both. A chain's short lines
// have slivers thinner than a hundredth of a pixel, which seldom hold a pixel
// centre, so such a line is drawn as the disc at b (the line from b to b),
// one test a pixel instead of five, and its slivers on their own.
//
// Where a sliver lies: a pixel centre u (from a) of it has 0 < dot < |d|^2 and
// lies outside both discs, so at a distance s from the line's axis with
// r - x / r <= sqrt(r^2 - x) < s <= r, x = |d|^2 / 4: on each side, within
// the parallelogram u = t d + side s (dy, -dx) / |d|, t in [0, 1],
// s in [r - x / r, r]. Where its box is narrower than a pixel either way
// (with a margin for the rounding of floats and for r as the rule rounds
// it), it holds one pixel centre at most, the one nearest its centre, and
// the rule settles that candidate in exact integers.
//
// For the lines whose second points are k to k + 7: draws the slivers of
// those that the lanes take, whose line before is drawn whole or as its disc
// (every end on the grid) and whose slivers' boxes are that narrow, and sets
// `discs` for them.
template <bool kBeneath>
SKETCH_INLINE void FillSlivers(const PixelCanvas& canvas, const GridChain& chain, int k,
                               const LanePen& pen, const std::int32_t* limits, std::uint32_t pixel,
                               DeviceRect& bounds, Lanes& discs) {
  using Floats = float __attribute__((vector_size(kLanes * 4)));
  LaneLines s;
  LoadLines(chain, k, s);
  Lanes crossLimit, before, onA, onB;
  std::memcpy(&crossLimit, limits + k, sizeof crossLimit);
  std::memcpy(&before, chain.marks + k - 1, sizeof before);
  std::memcpy(&onA, chain.marks + k, sizeof onA);
  std::memcpy(&onB, chain.marks + k + 1, sizeof onB);
  // Only lines that the lanes would take whole, so that each line goes the
  // way it would go alone and the box drawn is the same too; the others,
  // points at the origin, have no slivers. The first line has no line
  // before: its mark before is the chain's 0.
  s.taken = (before != 0) & (onA != 0) & (onB != 0);
  TakeLines(canvas, pen, s);
  const Lanes ax = s.ax, ay = s.ay, dx = s.dx, dy = s.dy, len2 = s.len2, asked = s.taken;
  const Lanes some = len2 > 0;
  // 1 / |d| by two Newton steps from the float's bits (relative error below
  // 1e-5), in grid units as everything here.
  const Floats len2f = __builtin_convertvector(some ? len2 : 1, Floats);
  Lanes guessBits;
  std::memcpy(&guessBits, &len2f, sizeof guessBits);
  guessBits = 0x5f3759df - (guessBits >> 1);
  Floats perLen;
  std::memcpy(&perLen, &guessBits, sizeof perLen);
  perLen = perLen * (1.5f - 0.5f * len2f * perLen * perLen);
  perLen = perLen * (1.5f - 0.5f * len2f * perLen * perLen);
  // The parallelogram's thickness x / r, its box's half sides and its centre
  // from a, side 1; the margin is four grid units, far more than the floats'
  // rounding, the root's error and r as Covers and the discs round it.
  const Floats dxf = __builtin_convertvector(dx, Floats), dyf = __builtin_convertvector(dy, Floats);
  const Floats adx = dxf < 0.0f ? -dxf : dxf, ady = dyf < 0.0f ? -dyf : dyf;
  const Floats thickness = len2f / (4.0f * pen.rootR2);
  constexpr float kMargin = 4.0f;
  const Floats halfX = 0.5f * (adx + thickness * ady * perLen) + kMargin;
  const Floats halfY = 0.5f * (ady + thickness * adx * perLen) + kMargin;
  const Lanes fits = asked & (halfX < 0.5f * kGrid) & (halfY < 0.5f * kGrid);
  discs = fits;
  const Floats out = (pen.rootR2 - 0.5f * thickness) * perLen;
  const Lanes testing = fits & some;
  Lanes hits[2], columns[2], rows[2];
  for (int half = 0; half < 2; ++half) {
    const float sign = half == 0 ? 1.0f : -1.0f;
    // The nearest pixel centre: offsets rounded to grid units, then to
    // pixels, half up.
    const Floats ox = 0.5f * dxf + sign * out * dyf, oy = 0.5f * dyf - sign * out * dxf;
    const Lanes column = (ax + __builtin_convertvector(ox, Lanes) + kGrid / 2) >> kGridShift;
    const Lanes row = (ay + __builtin_convertvector(oy, Lanes) + kGrid / 2) >> kGridShift;
    const Lanes ux = column * kGrid - ax, uy = row * kGrid - ay;
    const Lanes vx = ux - dx, vy = uy - dy;
    const Lanes dot = ux * dx + uy * dy;
    const Lanes cross = ux * dy - uy * dx;
    hits[half] = testing & (dot > 0) & (dot < len2) & ((cross < 0 ? -cross : cross) <= crossLimit) &
                 (ux * ux + uy * uy > pen.r2) & (vx * vx + vy * vy > pen.r2);
    columns[half] = column, rows[half] = row;
  }
  std::uint64_t anyWords[4];
  const Lanes any = hits[0] | hits[1];
  std::memcpy(anyWords, &any, sizeof anyWords);
  if ((anyWords[0] | anyWords[1] | anyWords[2] | anyWords[3]) == 0) return;
  // A pixel the rule covers lies in its line's box, which is on the canvas.
  for (int half = 0; half < 2; ++half) {
    for (int l = 0; l < kLanes; ++l) {
      if (hits[half][l] == 0) continue;
      const int column = columns[half][l], row = rows[half][l];
      std::uint32_t& target = canvas.bits[row * canvas.stride + column];
      if (!kBeneath || !IsSettled(target)) target = pixel;
      bounds.Unite({column, row, column + 1, row + 1});
    }
  }
}

// What the lanes drew of a chain: a box holding it, and which lines, each by
// the index of its second point.
struct LaneResult {
  DeviceRect box;
  std::bitset<kChainPoints> lines;
};

// Lines are drawn as discs, where they may be, from a pen of this radius in
// device pixels on: below it a line's rows are too few to repay the slivers'
// tests (the worst-case report at ratio 1 is no faster with them).
constexpr double kDiscRadius = 2.0;

// The instructions a lane body is compiled for.
enum class LaneBody { kPortable, kAvx2, kAvx512 };

// Draws every line of the chain that the lane path takes.
template <LaneBody kBody, bool kBeneath, bool kDiscs>
SKETCH_INLINE LaneResult FillLanesBody(const PixelCanvas& canvas, const double* xs,
                                       const double* ys, int count, const LanePen& pen,
                                       std::uint32_t pixel) {
  const GridChain chain = GridChainOf(xs, ys, count);
#if SKETCH_AVX2_LANES
  using Stores = std::conditional_t<
      kBody == LaneBody::kAvx512, MaskRegisterStores,
      std::conditional_t<kBody == LaneBody::kAvx2, MaskedStores, BlendedStores>>;
#else
  using Stores = BlendedStores;
#endif
  LaneResult result;
  const PixelLanes ink = SKETCH_BROADCAST(PixelLanes, pixel);
  // The bounds of all the lines drawn, lane by lane, made a box once.
  Lanes left = SKETCH_BROADCAST(Lanes, canvas.width), top = SKETCH_BROADCAST(Lanes, canvas.height);
  Lanes right = Lanes{} + 0, bottom = Lanes{} + 0;
  std::int32_t limits[kChainPoints + 8];
#if SKETCH_AVX2_LANES
  if constexpr (kBody != LaneBody::kPortable) {
    CrossLimitsAvx2(chain, pen, limits);
  } else {
    CrossLimitsPortable(chain, pen, limits);
  }
#else
  CrossLimitsPortable(chain, pen, limits);
#endif
  // The slivers read eight lines' limits at a time.
  if constexpr (kDiscs) std::fill(limits + std::max(chain.count, 1), limits + kChainPoints + 8, 0);
  DeviceRect slivers;
  for (int k = 1; k < chain.count; k += kLanes) {
    Lanes discs = Lanes{} + 0;
    if constexpr (kDiscs) {
      FillSlivers<kBeneath>(canvas, chain, k, pen, limits, pixel, slivers, discs);
    }
    const LaneGroup group = GroupOf(canvas, chain, k, pen, discs);
    // Lanes past the chain's end are taken by nothing, as their points are
    // off the grid.
    left = (group.taken & (group.i0 < left)) ? group.i0 : left;
    top = (group.taken & (group.j0 < top)) ? group.j0 : top;
    right = (group.taken & (group.i1 >= right)) ? group.i1 + 1 : right;
    bottom = (group.taken & (group.j1 >= bottom)) ? group.j1 + 1 : bottom;
    for (int l = 0; l < kLanes && k + l < chain.count; ++l) {
      assert((group.taken[l] != 0) ==
             (chain.OnGrid(k + l - 1) && chain.OnGrid(k + l) &&
              TakesLine(canvas, pen, discs[l] ? chain.xs[k + l] : chain.xs[k + l - 1],
                        discs[l] ? chain.ys[k + l] : chain.ys[k + l - 1], chain.xs[k + l],
                        chain.ys[k + l])));
      if (group.taken[l] == 0) continue;
      result.lines.set(static_cast<std::size_t>(k + l));
      const std::int32_t limit = limits[k + l];
      if (discs[l] != 0) {
        switch (group.blocks[l]) {
          case 1: FillLaneRows<1, kBeneath, true, Stores>(canvas, group, l, limit, ink); break;
          case 2: FillLaneRows<2, kBeneath, true, Stores>(canvas, group, l, limit, ink); break;
          case 3: FillLaneRows<3, kBeneath, true, Stores>(canvas, group, l, limit, ink); break;
          default: FillLaneRows<4, kBeneath, true, Stores>(canvas, group, l, limit, ink); break;
        }
      } else {
        switch (group.blocks[l]) {
          case 1: FillLaneRows<1, kBeneath, false, Stores>(canvas, group, l, limit, ink); break;
          case 2: FillLaneRows<2, kBeneath, false, Stores>(canvas, group, l, limit, ink); break;
          case 3: FillLaneRows<3, kBeneath, false, Stores>(canvas, group, l, limit, ink); break;
          default: FillLaneRows<4, kBeneath, false, Stores>(canvas, group, l, limit, ink); break;
        }
      }
    }
  }
  for (int l = 0; l < kLanes; ++l) result.box.Unite({left[l], top[l], right[l], bottom[l]});
  result.box.Unite(slivers);
  return result;
}

using LaneFiller = LaneResult (*)(const PixelCanvas&, const double*, const double*, int,
                                  const LanePen&, std::uint32_t);

template <bool kBeneath, bool kDiscs>
LaneResult FillLanesPortable(const PixelCanvas& canvas, const double* xs, const double* ys,
                             int count, const LanePen& pen, std::uint32_t pixel) {
  return FillLanesBody<LaneBody::kPortable, kBeneath, kDiscs>(canvas, xs, ys, count, pen, pixel);
}

#if SKETCH_AVX2_LANES
// The same body compiled for AVX2: the attribute reaches everything inlined
// into it, and, unlike compiler-made clones, survives link-time optimisation.
template <bool kBeneath, bool kDiscs>
__attribute__((target("avx2"))) LaneResult FillLanesAvx2(const PixelCanvas& canvas,
                                                         const double* xs, const double* ys,
                                                         int count, const LanePen& pen,
                                                         std::uint32_t pixel) {
  const LaneResult result =
      FillLanesBody<LaneBody::kAvx2, kBeneath, kDiscs>(canvas, xs, ys, count, pen, pixel);
  // GCC 12 with link-time optimisation can leave the wide registers' upper
  // halves in use on the way out, and then the scalar code after it runs
  // several times slower (the redraw twice as long, in some links only).
  _mm256_zeroupper();
  return result;
}

// And for AVX-512: about a tenth off the worst-case report at ratio 1 and a
// fifteenth at ratio 2, against the AVX2 body on the same processor.
template <bool kBeneath, bool kDiscs>
SKETCH_AVX512 LaneResult FillLanesAvx512(const PixelCanvas& canvas, const double* xs,
                                         const double* ys, int count, const LanePen& pen,
                                         std::uint32_t pixel) {
  const LaneResult result =
      FillLanesBody<LaneBody::kAvx512, kBeneath, kDiscs>(canvas, xs, ys, count, pen, pixel);
  _mm256_zeroupper();
  return result;
}
#endif

// The body that `path` asks for, among those this processor runs.
template <bool kBeneath, bool kDiscs>
LaneFiller ChooseLaneFiller(FillPath path) {
#if SKETCH_AVX2_LANES
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  if (path == FillPath::kFastest && avx512) return FillLanesAvx512<kBeneath, kDiscs>;
  if (path != FillPath::kPortableLanes && __builtin_cpu_supports("avx2")) {
    return FillLanesAvx2<kBeneath, kDiscs>;
  }
#else
  (void)path;
#endif
  return FillLanesPortable<kBeneath, kDiscs>;
}

// The body for a way of drawing, a stacking and a pen, chosen once.
LaneFiller ChosenLaneFiller(FillPath path, Stacking stacking, double radius) {
  constexpr FillPath kLanePaths[] = {FillPath::kFastest, FillPath::kAvx2Lanes,
                                     FillPath::kPortableLanes};
  static const auto fillers = [&] {
    std::array<std::array<std::array<LaneFiller, 2>, 2>, 3> chosen{};
    for (std::size_t p = 0; p < 3; ++p) {
      chosen[p] = {{{ChooseLaneFiller<false, false>(kLanePaths[p]),
                     ChooseLaneFiller<false, true>(kLanePaths[p])},
                    {ChooseLaneFiller<true, false>(kLanePaths[p]),
                     ChooseLaneFiller<true, true>(kLanePaths[p])}}};
    }
    return chosen;
  }();
  const std::size_t p = path == FillPath::kFastest ? 0 : path == FillPath::kAvx2Lanes ? 1 : 2;
  return fillers[p][stacking == Stacking::kBeneath][radius >= kDiscRadius];
}
#endif  // SKETCH_LANES

bool LanePenFits(const PixelCanvas& canvas, double radius) {
  return radius >= 0.0 && radius <= kLaneRadius && canvas.width >= kLanes;
}

}  // namespace

DeviceRect FillChain(const PixelCanvas& canvas, const double* xs, const double* ys, int count,
                     double radius, std::uint32_t pixel, FillPath path, Stacking stacking) {
  assert(count >= 0 && count <= kChainPoints && "FillChain takes at most kChainPoints points");
  DeviceRect box;
  std::bitset<kChainPoints> byLanes;
#if SKETCH_LANES
  if (path != FillPath::kRows && LanePenFits(canvas, radius)) {
    const LaneResult lanes =
        ChosenLaneFiller(path, stacking, radius)(canvas, xs, ys, count, LanePen(radius), pixel);
    box = lanes.box;
    byLanes = lanes.lines;
  }
#else
  (void)path;
#endif
  // All lines of a chain share a colour, so the order they land in is moot.
  // Most chains' lines all take the lanes, and then none is left to look for.
  const bool rowsLeft = byLanes.count() < static_cast<std::size_t>(std::max(count - 1, 0));
  for (int k = 1; rowsLeft && k < count; ++k) {
    if (!byLanes[static_cast<std::size_t>(k)]) {
      box.Unite(
          FillLineByRows(canvas, xs[k - 1], ys[k - 1], xs[k], ys[k], radius, pixel, stacking));
    }
  }
  return box;
}

bool TakesLanePath(const PixelCanvas& canvas, double ax, double ay, double bx, double by,
                   double radius) {
#if SKETCH_LANES
  if (!LanePenFits(canvas, radius)) return false;
  const double xs[2] = {ax, bx};
  const double ys[2] = {ay, by};
  const GridChain chain = ToGrid(xs, ys, 2);
  return chain.OnGrid(0) && chain.OnGrid(1) &&
         TakesLine(canvas, LanePen(radius), chain.xs[0], chain.ys[0], chain.xs[1], chain.ys[1]);
#else
  (void)canvas, (void)ax, (void)ay, (void)bx, (void)by, (void)radius;
  return false;
#endif
}
