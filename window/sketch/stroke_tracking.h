#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "smoothing/sample_ring.h"
#include "window/sketch_surface.h"

inline constexpr int kRawTraceWidth = 5;
inline constexpr RgbColor kRawTraceColor{224, 192, 224};

// What the window remembers of the stroke in progress. "No previous position"
// is its own state, so a stroke may pass through the origin unbroken.
struct Stroke {
  std::optional<CmPoint> previous;
  std::array<SampleRing, kRingCount> rings{};
  // The last report drew its raw-trace line and no curve.
  bool rawOnly = false;
};

// Mouse buttons as the window reports them, one bit each.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;

// A left-button press: forgets the previous position and empties every ring.
void ResetStroke(Stroke& stroke);

// A button press over the window: the left button starts a new stroke, the
// others do nothing.
void MouseDown(Stroke& stroke, int button);

// A movement report with the left button held: the raw-trace line from the
// previous position, then rings 1 to 5 in order, so ring 5 lands on top.
//
// A report at the very position of one that drew only its raw line changes
// nothing: its line is the disc that line already ends in, every pixel of it
// still violet, and no ring takes a position it took or refused just before.
// Fast pointers repeat positions often, so such reports are skipped.
template <LineSurface Surface>
void TrackMove(Stroke& stroke, Surface& surface, CmPoint position) {
  if (stroke.rawOnly && *stroke.previous == position) return;
  const bool raw = stroke.previous.has_value();
  if (raw) {
    surface.SetPenWidth(kRawTraceWidth);
    surface.DrawLine(*stroke.previous, position, kRawTraceColor);
  }
  stroke.previous = position;
  bool curve = false;
  for (std::size_t i = 0; i < stroke.rings.size(); ++i) {
    curve = RecordSample(stroke.rings[i], kRingStyles[i], position, surface) || curve;
  }
  stroke.rawOnly = raw && !curve;
}

// Whether a movement report with `buttons` held is tracked: while the left
// one is among them.
constexpr bool TracksMove(int buttons) { return (buttons & kLeftButton) != 0; }

// A movement report with `buttons` held: tracked or ignored as TracksMove says.
template <LineSurface Surface>
void MouseMove(Stroke& stroke, Surface& surface, int buttons, CmPoint position) {
  if (TracksMove(buttons)) TrackMove(stroke, surface, position);
}
