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
  const double squared = dx * dx + dy * dy;
  // The root, correctly rounded, exceeds the spacing exactly when its square
  // does, but for squares within a hair of the spacing's: those alone need
  // the root (most reports are far from the spacing either way, and the
  // redraw replays millions).
  const double near = spacing * spacing;
  const bool beyond = squared > near * (1.0 + 1e-9) ||
                      (!(squared < near * (1.0 - 1e-9)) && std::sqrt(squared) > spacing);
  if (!beyond) return false;

  const auto slot = static_cast<std::size_t>(ring.next);
  ring.xs[slot] = position.x;
  ring.ys[slot] = position.y;
  ring.next = (ring.next + 1) % kRingSize;
  ring.last = position;
  ring.ready = ring.ready || ring.next == 0;
  return ring.ready;
}
