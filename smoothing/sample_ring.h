#pragma once

#include <array>

#include "smoothing/smooth_segment.h"
#include "window/sketch_surface.h"

inline constexpr int kRingSize = 4;

// The last four samples of one ring, in slots that wrap modulo four. `next` is
// the slot the next sample goes into, which after a write is the oldest
// sample's slot. `last` is the ring's most recent sample; it outlives a stroke
// reset, so a new stroke's first sample is measured from the old stroke's end.
struct SampleRing {
  std::array<float, kRingSize> xs{};
  std::array<float, kRingSize> ys{};
  int next = 0;
  CmPoint last{};
  bool ready = false;
};

// What makes the rings differ: minimum spacing between samples, curve colour
// and pen width in pixels.
struct RingStyle {
  double spacing;
  RgbColor color;
  int width;
};

inline constexpr int kRingCount = 5;

// Fine and light first, coarse and dark last, so the darker curves land on top.
inline constexpr std::array<RingStyle, kRingCount> kRingStyles{{
    {0.2, {208, 208, 208}, 4},
    {0.5, {192, 192, 192}, 3},
    {0.7, {160, 160, 160}, 3},
    {0.9, {128, 128, 128}, 2},
    {1.0, {64, 64, 64}, 1},
}};

// Starts a new stroke: empties the slots; `last` is kept.
void ResetRing(SampleRing& ring);

// Takes `position` as a sample when it lies farther than `spacing` from the
// ring's last sample (one sample per call, however far the jump). Returns true
// when the ring then holds four samples of this stroke and a segment is due.
// Positions that are not a number are never taken.
bool TakeSample(SampleRing& ring, double spacing, CmPoint position);

// Offers a pointer position to the ring and draws the segment it makes due:
// from the ring's fourth sample on, each new sample s(k) draws s(k-2)..s(k-1).
// Returns whether it drew one.
template <LineSurface Surface>
bool RecordSample(SampleRing& ring, const RingStyle& style, CmPoint position, Surface& surface) {
  if (!TakeSample(ring, style.spacing, position)) return false;
  DrawSmoothSegment(surface, ring.xs, ring.ys, ring.next, style.color, style.width);
  return true;
}
