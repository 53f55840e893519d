/*
 * Turns mouse, pen and touch events, one at a time, into the presses and moves a sketch takes.
 * Mouse events pass through without state, while pen and touch depend on what earlier events left,
 * so order matters.
 */
#include "window/sketch/pointer_input.h"

namespace {

PointerMeaning Press(int button) { return {PointerMeaning::Kind::kPress, button, 0, {}}; }
PointerMeaning Move(int buttons, CmPoint position) {
  return {PointerMeaning::Kind::kMove, 0, buttons, position};
}

}  // namespace

PointerMeaning PointerInput::Read(const PointerEvent& event) {
  switch (event.kind) {
    case PointerKind::kMouse:
      if (event.action == PointerAction::kPress) return Press(event.button);
      if (event.action == PointerAction::kMove) return Move(event.buttons, event.position);
      return {};
    case PointerKind::kPen:
      if (event.action == PointerAction::kPress && event.button == kLeftButton) {
        penDown_ = true;
        return Press(kLeftButton);
      }
      if (event.action == PointerAction::kMove) {
        // A move lacking the tip's bit draws nothing but leaves penDown_ set, so a later move with
        // it draws again.
        if (penDown_ && (event.buttons & kLeftButton)) return Move(kLeftButton, event.position);
      } else if ((event.action == PointerAction::kRelease && event.button == kLeftButton) ||
                 event.action == PointerAction::kLeave || event.action == PointerAction::kCancel) {
        penDown_ = false;
      }
      return {};
    case PointerKind::kEraser: return {};
    case PointerKind::kTouch:
      switch (event.action) {
        case PointerAction::kPress:
          // Counts fingers that don't draw too: A lands (0 to 1) and draws, B lands (1 to 2); once
          // A lifts, the count is 1, so C draws nothing.
          if (fingers_++ == 0) {
            drawingFinger_ = true;
            finger_ = event.touch;
            return Press(kLeftButton);
          }
          return {};
        case PointerAction::kMove:
          if (drawingFinger_ && event.touch == finger_) return Move(kLeftButton, event.position);
          return {};
        case PointerAction::kRelease:
          // A release after a cancel finds 0 already; at -1 the next finger down would not draw.
          if (fingers_ > 0) --fingers_;
          if (event.touch == finger_) drawingFinger_ = false;
          return {};
        case PointerAction::kLeave:
        case PointerAction::kCancel:
          fingers_ = 0;
          drawingFinger_ = false;
          return {};
      }
  }
  return {};
}
