#include "smoothing/sample_ring.h"

#include <cmath>

void ResetRing(SampleRing& ring) {
  ring.xs = {};
  ring.ys = {};
  ring.next = 0;
  ring.ready = false;
}

bool TakeSample(SampleRing& ring, double spacing, CmPoint position) {
  // Differences in single precision; squares, sum, root and comparison in double.
  const auto dx = static_cast<double>(ring.last.x - position.x);
  const auto dy = static_cast<double>(ring.last.y - position.y);
  const double distance = std::sqrt(dx * dx + dy * dy);
  if (!(distance > spacing)) return false;

  const auto slot = static_cast<std::size_t>(ring.next);
  ring.xs[slot] = position.x;
  ring.ys[slot] = position.y;
  ring.next = (ring.next + 1) % kRingSize;
  ring.last = position;
  ring.ready = ring.ready || ring.next == 0;
  return ring.ready;
}
