#pragma once

// What the window must do on every backend, written once. Each takes the
// backend's harness, which holds the session and its driver:
//   window::Driver& Driver();
//   int Width(), Height();           the client area in input pixels
//   Screenshot Drawn();              the client area once all input is drawn
//   void Cover();                    another window over it for a moment
//   Screenshot DrawnResized(w, h);   the client area made w x h, once drawn
// A backend runs the rows it can (the touch rows where its backend has a
// touch screen); the rows are named after the fault they catch. Include
// GoogleTest first.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/desktop/window_checks.h"
#include "tests/desktop/window_driver.h"
#include "tests/desktop/window_mirror.h"

namespace window {

template <class Harness>
void BlankStart(Harness& harness) {
  const Screenshot shot = harness.Drawn();
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  for (const std::uint32_t pixel : shot.pixels) {
    ASSERT_EQ(pixel, kBackground) << "a new window shows only the background";
  }
}

template <class Harness>
void DragIsExact(Harness& harness) {
  Driver& driver = harness.Driver();
  driver.Drag(CurvedPath(harness.Width(), harness.Height(), 400));
  const Screenshot shot = harness.Drawn();
  // An empty capture would match anything.
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  ExpectScreenMatches(shot, driver.Expected());
  ExpectOnlySystemColours(shot);
}

// Two strokes joined by a double-click: a stroke one pixel to the right, a
// quick second press where it ended, and a stroke down from there. Windows
// counts a second press as a double-click only within 2 pixels of the first
// (half of SM_CXDOUBLECLK), hence the short first stroke. The second press
// must start a new stroke, so nothing is drawn between the two. The probes
// are input pixels: rows at ratio 1.
template <class Harness>
void DoubleClickStartsANewStroke(Harness& harness) {
  Driver& driver = harness.Driver();
  driver.MoveTo(100, 100);
  driver.Press();
  driver.MoveTo(101, 100);
  driver.Release();
  driver.Press();  // quick and close: a double-click
  driver.MoveTo(101, 160);
  driver.MoveTo(101, 170);
  driver.Release();
  driver.Park();
  const Screenshot shot = harness.Drawn();
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  EXPECT_EQ(shot.At(101, 130), kBackground) << "the two strokes were joined";
  EXPECT_NE(shot.At(101, 165), kBackground) << "the second stroke is missing";
  ExpectScreenMatches(shot, driver.Expected());
}

// Moves sent as fast as the backend takes them, unflushed where it queues:
// every one drawn, none merged with the next.
template <class Harness>
void FloodIsNotMerged(Harness& harness) {
  Driver& driver = harness.Driver();
  driver.Drag(CurvedPath(harness.Width(), harness.Height(), Harness::kFloodReports), false);
  const Screenshot shot = harness.Drawn();
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  ExpectScreenMatches(shot, driver.Expected());
}

// The picture comes back from the program's canvas after another window has
// covered it, and after the window was made smaller and then larger than at
// first: where a backend answers exposures from its own copy of the window
// (Wine), only the shrinking shows that the canvas never shrinks.
template <class Harness>
void CoverAndResizeKeepThePicture(Harness& harness) {
  Driver& driver = harness.Driver();
  const int w = harness.Width();
  const int h = harness.Height();
  driver.Drag(CurvedPath(w, h, 300));
  harness.Drawn();

  harness.Cover();
  ExpectScreenMatches(harness.Drawn(), driver.Expected());

  harness.DrawnResized(w / 3, h / 3);
  const Screenshot bigger = harness.DrawnResized(w + 200, h + 100);
  // A refused capture is empty, and nothing below may read past it.
  ASSERT_EQ(bigger.width, w + 200) << "no screenshot of the enlarged window";
  ASSERT_EQ(bigger.height, h + 100) << "no screenshot of the enlarged window";
  ExpectScreenMatches(TopLeft(bigger, w, h), driver.Expected());
  EXPECT_EQ(bigger.At(w + 150, h + 50), kBackground) << "the new part is not background";
}

// The touch rows, for a harness whose backend has a touch screen. Fingers
// walk straight lines between places given in input pixels, a report every
// two or so.
inline std::vector<std::pair<int, int>> Line(int x0, int y0, int x1, int y1) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 2;
  std::vector<std::pair<int, int>> path;
  for (int i = 0; i <= steps; ++i) {
    path.emplace_back(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  }
  return path;
}

// Through `to`, along `path` from its second point: a finger has landed on
// the first, and a touch that does not move may not be reported.
template <class To>
void Along(const std::vector<std::pair<int, int>>& path, To to) {
  for (std::size_t i = 1; i < path.size(); ++i) to(path[i].first, path[i].second);
}

// The picture once drawn is the reference's of the drawing finger alone,
// and shows the background where a finger that must not draw went.
template <class Harness>
void ExpectOnlyTheDrawingFinger(Harness& harness, const std::pair<int, int>& bare,
                                const char* why) {
  const Screenshot shot = harness.Drawn();
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  const double ratio = harness.Driver().Expected().Ratio();
  EXPECT_EQ(shot.At(static_cast<int>(bare.first * ratio), static_cast<int>(bare.second * ratio)),
            kBackground)
      << why;
  ExpectScreenMatches(shot, harness.Driver().Expected());
  ExpectOnlySystemColours(shot);
}

template <class Harness>
void FingerStrokeIsExact(Harness& harness) {
  Driver& driver = harness.Driver();
  // The curve on its side, to differ from the mouse's.
  const auto path = CurvedPath(harness.Height(), harness.Width(), 300);
  driver.FingerDown(0, path[0].second, path[0].first);
  Along(path, [&](int y, int x) { driver.FingerTo(0, x, y); });
  driver.FingerUp(0);
  const Screenshot shot = harness.Drawn();
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  const double ratio = driver.Expected().Ratio();
  const auto [y, x] = path[path.size() / 2];
  EXPECT_NE(shot.At(static_cast<int>(x * ratio), static_cast<int>(y * ratio)), kBackground)
      << "the finger drew nothing";
  ExpectScreenMatches(shot, driver.Expected());
  ExpectOnlySystemColours(shot);
}

// The first finger draws; a second lands and moves while the first goes
// on, then both lift, the first first.
template <class Harness>
void SecondFingerMidStrokeDrawsNothing(Harness& harness) {
  Driver& driver = harness.Driver();
  const auto first = Line(100, 100, 400, 220);
  const auto second = Line(150, 450, 450, 520);
  driver.FingerDown(0, first[0].first, first[0].second);
  const std::size_t half = first.size() / 2;
  for (std::size_t i = 1; i <= half; ++i) driver.FingerTo(0, first[i].first, first[i].second);
  driver.FingerDown(1, second[0].first, second[0].second);
  for (std::size_t i = 1; i < second.size(); ++i) {
    driver.FingerTo(1, second[i].first, second[i].second);
    const std::size_t j = half + i;
    if (j < first.size()) driver.FingerTo(0, first[j].first, first[j].second);
  }
  driver.FingerUp(0);
  driver.FingerUp(1);
  ExpectOnlyTheDrawingFinger(harness, second[second.size() / 2],
                             "the second finger drew during the first's stroke");
}

// The first finger draws, a second lands, the first lifts, the second
// moves on alone.
template <class Harness>
void SecondFingerAfterTheFirstLiftsDrawsNothing(Harness& harness) {
  Driver& driver = harness.Driver();
  const auto first = Line(100, 100, 250, 160);
  const auto second = Line(400, 400, 550, 460);
  driver.FingerDown(0, first[0].first, first[0].second);
  Along(first, [&](int x, int y) { driver.FingerTo(0, x, y); });
  driver.FingerDown(1, second[0].first, second[0].second);
  driver.FingerUp(0);
  Along(second, [&](int x, int y) { driver.FingerTo(1, x, y); });
  driver.FingerUp(1);
  ExpectOnlyTheDrawingFinger(harness, second[second.size() / 2],
                             "the second finger drew after the first lifted");
}

// A cancel ends the stroke and every touch: a finger that lands next is
// the only one on the screen, and draws a stroke of its own.
template <class Harness>
void CancelEndsTheStroke(Harness& harness) {
  Driver& driver = harness.Driver();
  const auto first = Line(100, 100, 250, 160);
  const auto next = Line(400, 400, 550, 460);
  driver.FingerDown(0, first[0].first, first[0].second);
  Along(first, [&](int x, int y) { driver.FingerTo(0, x, y); });
  ASSERT_TRUE(driver.CancelTouches()) << "the desktop cancels no touch";
  driver.FingerDown(1, next[0].first, next[0].second);
  Along(next, [&](int x, int y) { driver.FingerTo(1, x, y); });
  driver.FingerUp(1);
  const Screenshot shot = harness.Drawn();
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  const double ratio = driver.Expected().Ratio();
  const auto [x, y] = next[next.size() / 2];
  EXPECT_NE(shot.At(static_cast<int>(x * ratio), static_cast<int>(y * ratio)), kBackground)
      << "the finger after the cancel drew nothing";
  EXPECT_EQ(shot.At(static_cast<int>(325 * ratio), static_cast<int>(280 * ratio)), kBackground)
      << "the stroke before the cancel and the one after were joined";
  ExpectScreenMatches(shot, driver.Expected());
  ExpectOnlySystemColours(shot);
}

// A row: the fault it catches and the behaviour that catches it.
template <class Harness>
struct Behaviour {
  const char* fault;
  void (*play)(Harness&);
};

template <class Harness>
constexpr Behaviour<Harness> kBlankStart{"new_window_not_blank", BlankStart<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kDragIsExact{"drag_misdrawn", DragIsExact<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kDoubleClick{"double_click_joins_the_strokes",
                                          DoubleClickStartsANewStroke<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kFlood{"flood_of_moves_merged", FloodIsNotMerged<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kCoverAndResize{"cover_or_resize_loses_the_picture",
                                             CoverAndResizeKeepThePicture<Harness>};

template <class Harness>
constexpr Behaviour<Harness> kFingerStroke{"finger_stroke_misdrawn", FingerStrokeIsExact<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kSecondFingerMidStroke{"second_finger_draws_mid_stroke",
                                                    SecondFingerMidStrokeDrawsNothing<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kSecondFingerAfterTheFirstLifts{
    "second_finger_draws_after_the_first_lifts",
    SecondFingerAfterTheFirstLiftsDrawsNothing<Harness>};
template <class Harness>
constexpr Behaviour<Harness> kTouchCancel{"touch_cancel_leaves_the_stroke_open",
                                          CancelEndsTheStroke<Harness>};

template <class Harness>
void PrintTo(const Behaviour<Harness>& behaviour, std::ostream* out) {
  *out << behaviour.fault;
}

// A test row's name: the screen's and the fault's.
template <class Row>
std::string RowName(const Row& row) {
  return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).fault;
}

// The client area once a compositor session's program has drawn all the
// input sent, or a failure that says why not. Session has
// std::string WaitUntilDrawn(Screenshot&) const: empty, or why not.
template <class Session>
Screenshot DrawnOrFailed(const Session& session) {
  Screenshot shot;
  if (const std::string why = session.WaitUntilDrawn(shot); !why.empty()) ADD_FAILURE() << why;
  return shot;
}

// The behaviours' hold on a compositor session, in the logical pixels its
// driver takes; the client area's size is read once, when it has shown.
template <class Session>
class SessionHarness {
 public:
  // Each move is a round trip to the compositor.
  static constexpr int kFloodReports = 3000;

  SessionHarness(Session& session, window::Driver driver, int width, int height)
      : session_(session), driver_(std::move(driver)), width_(width), height_(height) {}
  window::Driver& Driver() { return driver_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Screenshot Drawn() { return DrawnOrFailed(session_); }

 private:
  Session& session_;
  window::Driver driver_;
  int width_, height_;
};

}  // namespace window
