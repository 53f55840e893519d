/*
 * Feeds scripted pointer events from a mouse, pen, eraser or fingers through PointerInput into a
 * Sketch, and compares the pixels with those a reference sketch draws from plain lists of
 * positions. Small builders turn paths into event sequences, and a table pairs each sequence with
 * the strokes it must leave. The test replays one row at a time: events are read in order, since a
 * press, lift or cancel decides what later moves do, and the result goes straight to the sketch.
 * The expected picture knows nothing of devices or buttons, just presses and moves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reference_sketch.h"
#include "window/sketch/pointer_input.h"
#include "window/sketch/sketch.h"

namespace {

using Kind = PointerKind;
using Action = PointerAction;

// A path through the window and back, in centimetres.
std::vector<CmPoint> Path(float from, float to) {
  // An arch of 61 points: x runs evenly from `from` to `to`, while y starts at 1 cm, peaks at 3.5
  // cm where t is 0.5 (1 + 2.5 * 0.25 * 4) and returns to 1 cm.
  std::vector<CmPoint> path;
  for (int i = 0; i <= 60; ++i) {
    const float t = static_cast<float>(i) / 60.0f;
    path.push_back({from + (to - from) * t, 1.0f + 2.5f * t * (1 - t) * 4});
  }
  return path;
}

struct Row {
  const char* name;
  // Replayed in this order through a fresh PointerInput.
  std::vector<PointerEvent> events;
  // What must be drawn: the strokes a mouse drag would draw, each a path.
  std::vector<std::vector<CmPoint>> strokes;
};

// Moves change no button, so `button` stays 0 and `buttons` tells what is held meanwhile. A finger
// is told apart by `touch` instead.
std::vector<PointerEvent> Along(Kind kind, const std::vector<CmPoint>& path, int buttons,
                                long touch = 0) {
  std::vector<PointerEvent> events;
  for (const CmPoint& p : path) events.push_back({kind, Action::kMove, 0, buttons, touch, p});
  return events;
}

// Takes `a` by value, so a chain of + keeps extending one sequence in time order.
std::vector<PointerEvent> operator+(std::vector<PointerEvent> a, const std::vector<PointerEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Mouse and pen presses below leave `position` at its default. The expected strokes have no point
// there, so a press by itself must not add one.
PointerEvent At(Kind kind, Action action, int button, int buttons, long touch = 0,
                CmPoint position = {}) {
  return {kind, action, button, buttons, touch, position};
}

std::vector<Row> Rows() {
  // At 96 dpi the 400 x 200 canvas is about 10.6 x 5.3 cm, so both paths fit. They lie side by
  // side with a gap from 5.0 to 5.5 cm, which a wrongly continued stroke would bridge.
  const auto a = Path(0.5f, 5.0f);
  const auto b = Path(5.5f, 9.0f);
  const int left = kLeftButton, right = kRightButton;
  std::vector<Row> rows;
  rows.push_back({"mouse drag",
                  std::vector{At(Kind::kMouse, Action::kPress, left, left)} +
                      Along(Kind::kMouse, a, left),
                  {a}});
  rows.push_back({"pen tip draws as the mouse does",
                  std::vector{At(Kind::kPen, Action::kPress, left, left)} + Along(Kind::kPen, a, left),
                  {a}});
  // No strokes means the canvas must equal the reference's untouched background.
  rows.push_back({"pen hover draws nothing", Along(Kind::kPen, a, 0), {}});
  rows.push_back({"barrel click while hovering draws nothing",
                  Along(Kind::kPen, a, 0) + std::vector{At(Kind::kPen, Action::kPress, right, right),
                                                        At(Kind::kPen, Action::kRelease, right, 0)} +
                      Along(Kind::kPen, b, right),
                  {}});
  // One stroke through both paths, so here the step across the gap is part of the expected
  // picture, unlike {a, b}, which starts afresh at b.
  auto ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  rows.push_back({"barrel button during a stroke leaves it whole",
                  std::vector{At(Kind::kPen, Action::kPress, left, left)} + Along(Kind::kPen, a, left) +
                      std::vector{At(Kind::kPen, Action::kPress, right, left | right)} +
                      Along(Kind::kPen, b, left | right),
                  {ab}});
  // The moves after kLeave still report the tip as held, yet must not continue a; b counts as a
  // stroke from the second press on.
  rows.push_back({"pen leaving proximity with its tip held does not join the two places",
                  std::vector{At(Kind::kPen, Action::kPress, left, left)} + Along(Kind::kPen, a, left) +
                      std::vector{At(Kind::kPen, Action::kLeave, 0, left)} +
                      Along(Kind::kPen, b, left) +
                      std::vector{At(Kind::kPen, Action::kPress, left, left)} +
                      Along(Kind::kPen, b, left),
                  {a, b}});
  rows.push_back({"eraser draws nothing",
                  std::vector{At(Kind::kEraser, Action::kPress, left, left)} +
                      Along(Kind::kEraser, a, left),
                  {}});
  rows.push_back({"one finger draws",
                  std::vector{At(Kind::kTouch, Action::kPress, 0, 0, 7, a[0])} +
                      Along(Kind::kTouch, a, 0, 7),
                  {a}});
  rows.push_back({"second finger during a stroke leaves it alone",
                  std::vector{At(Kind::kTouch, Action::kPress, 0, 0, 1, a[0])} +
                      Along(Kind::kTouch, a, 0, 1) +
                      std::vector{At(Kind::kTouch, Action::kPress, 0, 0, 2, b[0])} +
                      Along(Kind::kTouch, b, 0, 2),
                  {a}});
  // Finger 2 is already down when finger 1 lifts, so its later moves must not take over the
  // drawing. A new stroke needs a new press once no finger is left, as in the last row.
  rows.push_back({"finger left after the drawing one lifts never joins the stroke",
                  std::vector{At(Kind::kTouch, Action::kPress, 0, 0, 1, a[0]),
                              At(Kind::kTouch, Action::kPress, 0, 0, 2, b[0])} +
                      Along(Kind::kTouch, a, 0, 1) +
                      std::vector{At(Kind::kTouch, Action::kRelease, 0, 0, 1, a.back())} +
                      Along(Kind::kTouch, b, 0, 2),
                  {a}});
  // The cancel names no finger (touch stays 0) and still ends finger 1's stroke: its further moves
  // along b draw nothing.
  rows.push_back({"touch cancel ends the stroke",
                  std::vector{At(Kind::kTouch, Action::kPress, 0, 0, 1, a[0])} +
                      Along(Kind::kTouch, a, 0, 1) +
                      std::vector{At(Kind::kTouch, Action::kCancel, 0, 0)} +
                      Along(Kind::kTouch, b, 0, 1),
                  {a}});
  rows.push_back({"new touch after all fingers lift starts a new stroke",
                  std::vector{At(Kind::kTouch, Action::kPress, 0, 0, 1, a[0])} +
                      Along(Kind::kTouch, a, 0, 1) +
                      std::vector{At(Kind::kTouch, Action::kRelease, 0, 0, 1, a.back()),
                                  At(Kind::kTouch, Action::kPress, 0, 0, 4, b[0])} +
                      Along(Kind::kTouch, b, 0, 4),
                  {a, b}});
  return rows;
}

TEST(PointerInput, EachDeviceDrawsWhatTheMouseDrawsThroughTheSamePositions) {
  constexpr int kWidth = 400, kHeight = 200;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Both objects are made anew per row, so no held button, finger or pixel carries over.
    Sketch sketch;
    sketch.SetView({kWidth, kHeight, {96, 96, 1}});
    PointerInput input;
    for (const PointerEvent& event : row.events) sketch.Take(input.Read(event));
    reference::Sketch expected(kWidth, kHeight, 1.0);
    for (const auto& stroke : row.strokes) {
      expected.Press();
      for (const CmPoint& p : stroke) expected.Move({p.x, p.y});
    }
    const PixelCanvas& got = sketch.Pixels();
    ASSERT_NE(got.bits, nullptr);
    int differing = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // The reference gives colours without alpha, so opaque alpha is added before comparing.
        // Rows are stepped by stride, which need not equal the width.
        differing += got.bits[y * got.stride + x] != (0xff000000u | expected.At(x, y));
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
