/*
 * Turns each event into at most one press or move on the sketch. Mouse events pass through
 * statelessly, while pen and touch keep separate state between calls, so events must arrive in
 * order.
 */
#include "pointer_input.h"

void PointerInput::Handle(const PointerEvent& event, Sketch& sketch) {
  switch (event.kind) {
    case PointerKind::kMouse:
      if (event.action == PointerAction::kPress) sketch.Press(event.button);
      if (event.action == PointerAction::kMove) sketch.Move(event.buttons, event.position);
      return;
    case PointerKind::kPen:
      if (event.action == PointerAction::kPress && event.button == kLeftButton) {
        penDown_ = true;
        sketch.Press(kLeftButton);
      } else if (event.action == PointerAction::kMove) {
        // Passes on the tip's bit alone, so a barrel button held as well never reaches the sketch.
        if (penDown_ && (event.buttons & kLeftButton)) sketch.Move(kLeftButton, event.position);
      } else if ((event.action == PointerAction::kRelease && event.button == kLeftButton) ||
                 event.action == PointerAction::kLeave || event.action == PointerAction::kCancel) {
        penDown_ = false;
      }
      return;
    case PointerKind::kEraser: return;
    case PointerKind::kTouch:
      switch (event.action) {
        case PointerAction::kPress:
          // Tests the count before raising it: if 7 lands, then 9, and 7 lifts, one finger remains
          // and a newcomer draws nothing.
          if (fingers_++ == 0) {
            drawingFinger_ = true;
            finger_ = event.touch;
            sketch.Press(kLeftButton);
          }
          return;
        case PointerAction::kMove:
          if (drawingFinger_ && event.touch == finger_) sketch.Move(kLeftButton, event.position);
          return;
        case PointerAction::kRelease:
          // A release after a cancel must not make this -1, or the next press would fail the zero
          // test.
          if (fingers_ > 0) --fingers_;
          if (event.touch == finger_) drawingFinger_ = false;
          return;
        case PointerAction::kLeave:
        case PointerAction::kCancel:
          fingers_ = 0;
          drawingFinger_ = false;
          return;
      }
  }
}
