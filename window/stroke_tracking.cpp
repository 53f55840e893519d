/*
 * Turns left-button input into drawing: a press empties the stroke, and each move extends it from
 * the last position.
 */
#include "stroke_tracking.h"

#include <cstddef>

void ResetStroke(Stroke& stroke) {
  stroke.previous.reset();
  for (SampleRing& ring : stroke.rings) ResetRing(ring);
}

void TrackMove(Stroke& stroke, SketchSurface& surface, CmPoint position) {
  if (stroke.previous) {
    surface.SetPenWidth(kRawTraceWidth);
    surface.DrawLine(*stroke.previous, position, kRawTraceColor);
  }
  // Replaced only now, since the raw line starts at the old position.
  stroke.previous = position;
  for (std::size_t i = 0; i < stroke.rings.size(); ++i) {
    RecordSample(stroke.rings[i], kRingStyles[i], position, surface);
  }
}

void MouseDown(Stroke& stroke, int button) {
  if (button & kLeftButton) ResetStroke(stroke);
}

void MouseMove(Stroke& stroke, SketchSurface& surface, int buttons, CmPoint position) {
  // Other buttons held with the left do not stop tracking.
  if (buttons & kLeftButton) TrackMove(stroke, surface, position);
}
