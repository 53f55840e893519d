/*
 * A left press clears the stroke's state, so no line joins two strokes.
 */
#include "window/sketch/stroke_tracking.h"

void ResetStroke(Stroke& stroke) {
  stroke.previous.reset();
  stroke.rawOnly = false;
  for (SampleRing& ring : stroke.rings) ResetRing(ring);
}

void MouseDown(Stroke& stroke, int button) {
  if (button & kLeftButton) ResetStroke(stroke);
}
