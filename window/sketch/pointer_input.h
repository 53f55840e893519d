#pragma once

#include "window/sketch/stroke_tracking.h"

// Which pointer draws: the rules for mouse, pen and touch, free of any
// toolkit, so that both windows follow them and tests can hold them to a
// table of event sequences.
//
// - Mouse: as MouseDown and MouseMove take it. A move with the left button
//   held draws even with no press seen, so a drag begun outside the window
//   goes on from the last position.
// - Pen: the tip is the left button. Touching starts a stroke, moving with
//   the tip down draws, hovering draws nothing. A barrel button pressed
//   during a stroke leaves it alone. Lifting the tip or leaving proximity
//   ends the stroke: until the tip touches again nothing draws, whatever
//   button state the platform keeps. Pressure changes nothing, as the lines
//   have fixed widths.
// - Eraser: draws nothing and starts nothing; there is no erasing.
// - Touch: the finger that lands while no other touches draws; any other
//   finger, and a finger still down after the drawing one lifted, never
//   draws. A cancel ends the stroke.

enum class PointerKind { kMouse, kPen, kEraser, kTouch };
enum class PointerAction { kPress, kMove, kRelease, kLeave, kCancel };

struct PointerEvent {
  PointerKind kind = PointerKind::kMouse;
  PointerAction action = PointerAction::kMove;
  // The button pressed or released, as one bit (kLeftButton for a pen's
  // tip), and every button held.
  int button = 0;
  int buttons = 0;
  // A touch point's id.
  long touch = 0;
  CmPoint position;
};

// What an event means to the sketch: nothing, a press of `button`, or a move
// to `position` with `buttons` held, as MouseDown and MouseMove take them.
struct PointerMeaning {
  enum class Kind { kNothing, kPress, kMove };
  Kind kind = Kind::kNothing;
  int button = 0;
  int buttons = 0;
  CmPoint position;
  friend bool operator==(const PointerMeaning&, const PointerMeaning&) = default;
};

class PointerInput {
 public:
  // What `event` means, given the events before it.
  PointerMeaning Read(const PointerEvent& event);

 private:
  bool penDown_ = false;
  int fingers_ = 0;
  bool drawingFinger_ = false;
  long finger_ = 0;  // the drawing finger, while drawingFinger_
};
