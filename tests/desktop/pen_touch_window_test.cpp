// The built program, started as a user starts it, under its own Xorg with a
// real pen, touch screen and mouse (the server's inputtest driver), checked
// by screenshots against the reference of the rules run here on the
// positions the window received.

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tests/desktop/program_under_test.h"
#include "tests/desktop/window_checks.h"
#include "tests/desktop/x11_harness.h"
#include "tests/desktop/xorg_input_session.h"

namespace {

using window::kBackground;
using window::Screenshot;
using xorg_input::Point;
using xorg_input::ScreenConfig;
using xorg_input::Session;

const std::string& gProgram = window::ProgramUnderTest();

// The logical position the window takes for a pen's or a finger's report
// that Qt places at `device` pixels from the client area's corner. Measured
// with Qt 6.4.2 at ratios 1 and 2: a pen's tablet events and a touch
// screen's points carry the place exactly; the window divides by the ratio
// exactly. (The mouse's model is xorg_input::MouseInput's.)
double Received(double device, double ratio) { return device / ratio; }

// Gestures in device pixels of the client area, sent through the pen and
// the touch screen and recorded as the rules say the window must take them:
// a stroke while the tip or the first finger is down. The mouse goes
// through window::Driver.
class Hand {
 public:
  explicit Hand(Session& session) : session_(session), ratio_(session.Ratio()) {}

  // The middle of the device pixel. The devices' aim misses by at most a
  // fiftieth of a pixel.
  double AimX(int x) const { return session_.X() + x + 0.5; }
  double AimY(int y) const { return session_.Y() + y + 0.5; }

  void PenIn(int x, int y) { session_.Stylus().ProximityIn(AimX(x), AimY(y)); }
  // Leaving ends the stroke; until the tip touches again nothing draws,
  // whatever the tip does meanwhile. Qt reads the proximity only once it
  // handles the change, so the pen stays away until the program has.
  void PenOut() {
    session_.Stylus().ProximityOut();
    if (tip_) recording_.Release();
    Screenshot ignored;
    session_.WaitUntilDrawn(ignored);
  }
  void PenTo(int x, int y) { Note(session_.Stylus().MoveTo(AimX(x), AimY(y))); }
  void TipDown() {
    session_.Stylus().TipDown();
    tip_ = true;
    recording_.Press();
  }
  void TipUp() {
    session_.Stylus().TipUp();
    tip_ = false;
    recording_.Release();
  }
  void Pressure(double pressure) { session_.Stylus().SetPressure(pressure); }
  // Button 2 or 3: a barrel button, which never starts or ends a stroke.
  void BarrelDown(int button) { session_.Stylus().BarrelDown(button); }
  void BarrelUp(int button) { session_.Stylus().BarrelUp(button); }

  // The eraser end draws nothing, tip down or not.
  void EraserIn(int x, int y) { session_.Eraser().ProximityIn(AimX(x), AimY(y)); }
  void EraserTo(int x, int y) { session_.Eraser().MoveTo(AimX(x), AimY(y)); }
  void EraserDown() { session_.Eraser().TipDown(); }
  void EraserUp() { session_.Eraser().TipUp(); }
  void EraserOut() {
    session_.Eraser().ProximityOut();
    Screenshot ignored;
    session_.WaitUntilDrawn(ignored);
  }

  // Only the finger that lands on a bare screen draws.
  void FingerDown(int id, int x, int y) {
    session_.Touch().Down(id, AimX(x), AimY(y));
    if (fingers_++ == 0) {
      finger_ = id;
      recording_.Press();
    }
  }
  void FingerTo(int id, int x, int y) {
    const Point place = session_.Touch().Move(id, AimX(x), AimY(y));
    if (id == finger_) Note(place);
  }
  void FingerUp(int id) {
    session_.Touch().Up(id);
    --fingers_;
    if (id == finger_) {
      finger_ = -1;
      recording_.Release();
    }
  }

  // A device pixel that must still show the background, and why.
  struct Spot {
    int x, y;
    std::string why;
  };
  void MustStayBare(int x, int y, const std::string& why) { bare_.push_back({x, y, why}); }

  window::Mirror Expected() const { return recording_.At(ratio_); }
  const std::vector<Spot>& Bare() const { return bare_; }
  // The client area in device pixels, and a length in logical pixels in
  // device pixels.
  int Width() const { return session_.Width(); }
  int Height() const { return session_.Height(); }
  int Scaled(int logical) const { return static_cast<int>(std::lround(logical * ratio_)); }

 private:
  // Reports with nothing held are no part of a stroke; the mirror ignores
  // them.
  void Note(Point place) {
    recording_.Move(Received(place.x - session_.X(), ratio_),
                    Received(place.y - session_.Y(), ratio_));
  }

  Session& session_;
  double ratio_;
  window::Recording recording_;
  bool tip_ = false;
  int fingers_ = 0;
  int finger_ = -1;
  std::vector<Spot> bare_;
};

using Path = std::vector<std::pair<int, int>>;

// Along `path`, through `to`, from its second point: the gesture has put the
// device at the first.
template <class To>
void Along(const Path& path, To to) {
  for (std::size_t i = 1; i < path.size(); ++i) to(path[i].first, path[i].second);
}

// A straight walk in device pixels between two places given in logical
// pixels, a report every three device pixels or so.
Path Line(const Hand& hand, int x0, int y0, int x1, int y1) {
  const int ax = hand.Scaled(x0), ay = hand.Scaled(y0), bx = hand.Scaled(x1), by = hand.Scaled(y1);
  const int steps = std::max(std::abs(bx - ax), std::abs(by - ay)) / 3;
  Path path;
  for (int i = 0; i <= steps; ++i) {
    const std::pair<int, int> p{ax + (bx - ax) * i / steps, ay + (by - ay) * i / steps};
    if (path.empty() || path.back() != p) path.push_back(p);
  }
  return path;
}

void PenStroke(Hand& hand) {
  const Path path = window::CurvedPath(hand.Width(), hand.Height(), 400);
  hand.PenIn(path[0].first, path[0].second);
  hand.TipDown();
  std::size_t i = 0;
  Along(path, [&](int x, int y) {
    // Pressure alone reaches the window as a report where the pen already
    // is: nothing new to draw.
    if (++i % 50 == 0) hand.Pressure(0.2 + 0.1 * static_cast<double>(i / 50));
    hand.PenTo(x, y);
  });
  hand.TipUp();
  hand.PenOut();
}

void FingerStroke(Hand& hand) {
  // The curve on its side, to differ from the pen's.
  const Path path = window::CurvedPath(hand.Height(), hand.Width(), 300);
  hand.FingerDown(0, path[0].second, path[0].first);
  Along(path, [&](int y, int x) { hand.FingerTo(0, x, y); });
  hand.FingerUp(0);
}

// A short tip stroke after a gesture that draws nothing: the pen's input
// arrived at all.
void ClosingPenStroke(Hand& hand) {
  const Path path = Line(hand, 420, 500, 560, 540);
  hand.PenIn(path[0].first, path[0].second);
  hand.TipDown();
  Along(path, [&](int x, int y) { hand.PenTo(x, y); });
  hand.TipUp();
  hand.PenOut();
}

const int kHoverX0 = 80, kHoverY0 = 100, kHoverX1 = 560, kHoverY1 = 300;

void PenHover(Hand& hand) {
  const Path path = Line(hand, kHoverX0, kHoverY0, kHoverX1, kHoverY1);
  hand.PenIn(path[0].first, path[0].second);
  Along(path, [&](int x, int y) { hand.PenTo(x, y); });
  hand.PenOut();
  const auto [x, y] = path[path.size() / 2];
  hand.MustStayBare(x, y, "the hovering pen drew");
  ClosingPenStroke(hand);
}

void BarrelClickWhileHovering(Hand& hand, int button) {
  const Path path = Line(hand, kHoverX0, kHoverY0, kHoverX1, kHoverY1);
  const std::size_t click = path.size() / 2;
  hand.PenIn(path[0].first, path[0].second);
  for (std::size_t i = 1; i < path.size(); ++i) {
    hand.PenTo(path[i].first, path[i].second);
    if (i == click) {
      hand.BarrelDown(button);
      hand.BarrelUp(button);
    }
  }
  hand.PenOut();
  hand.MustStayBare(path[click].first, path[click].second, "the barrel click drew");
  const auto [x, y] = path[click + (path.size() - click) / 2];
  hand.MustStayBare(x, y, "the pen hovering after the barrel click drew");
  ClosingPenStroke(hand);
}
void LowerBarrelClick(Hand& hand) { BarrelClickWhileHovering(hand, 2); }
void UpperBarrelClick(Hand& hand) { BarrelClickWhileHovering(hand, 3); }

// A barrel button pressed and let go during a stroke: one stroke still.
void BarrelPressMidStroke(Hand& hand) {
  const Path path = window::CurvedPath(hand.Width(), hand.Height(), 400);
  hand.PenIn(path[0].first, path[0].second);
  hand.TipDown();
  for (std::size_t i = 1; i < path.size(); ++i) {
    hand.PenTo(path[i].first, path[i].second);
    if (i == path.size() / 3) hand.BarrelDown(2);
    if (i == 2 * path.size() / 3) hand.BarrelUp(2);
  }
  hand.TipUp();
  hand.PenOut();
}

void EraserStroke(Hand& hand) {
  const Path path = Line(hand, kHoverX0, kHoverY0, kHoverX1, kHoverY1);
  hand.EraserIn(path[0].first, path[0].second);
  hand.EraserDown();
  Along(path, [&](int x, int y) { hand.EraserTo(x, y); });
  hand.EraserUp();
  hand.EraserOut();
  const auto [x, y] = path[path.size() / 2];
  hand.MustStayBare(x, y, "the eraser drew");
  ClosingPenStroke(hand);
}

// The first finger draws; a second lands, the first lifts, the second moves.
void SecondFingerAfterTheFirstLifts(Hand& hand) {
  const Path first = Line(hand, 100, 100, 250, 160);
  const Path second = Line(hand, 400, 400, 550, 460);
  hand.FingerDown(0, first[0].first, first[0].second);
  Along(first, [&](int x, int y) { hand.FingerTo(0, x, y); });
  hand.FingerDown(1, second[0].first, second[0].second);
  hand.FingerUp(0);
  Along(second, [&](int x, int y) { hand.FingerTo(1, x, y); });
  hand.FingerUp(1);
  const auto [x, y] = second[second.size() / 2];
  hand.MustStayBare(x, y, "the second finger drew after the first lifted");
}

// The pen leaves with its tip held and comes back elsewhere, tip still held:
// nothing joins the places, nothing draws until the tip touches again.
void BackInProximityElsewhere(Hand& hand) {
  const Path first = Line(hand, 100, 100, 250, 160);
  const Path second = Line(hand, 400, 400, 550, 460);
  hand.PenIn(first[0].first, first[0].second);
  hand.TipDown();
  Along(first, [&](int x, int y) { hand.PenTo(x, y); });
  hand.PenOut();
  hand.PenIn(second[0].first, second[0].second);
  Along(second, [&](int x, int y) { hand.PenTo(x, y); });
  hand.TipUp();
  hand.PenOut();
  hand.MustStayBare(hand.Scaled(325), hand.Scaled(280),
                    "the places where the pen left and came back were joined");
  const auto [x, y] = second[second.size() / 2];
  hand.MustStayBare(x, y, "the pen drew on its return before the tip touched again");
  ClosingPenStroke(hand);
}

struct Gesture {
  const char* name;  // the fault it catches
  void (*play)(Hand&);
};
void PrintTo(const Gesture& gesture, std::ostream* out) { *out << gesture.name; }

constexpr Gesture kGestures[] = {
    {"pen_tip_stroke_misdrawn", PenStroke},
    {"finger_stroke_misdrawn", FingerStroke},
    // The mouse's drag is drag_misdrawn among the behaviours below.
    {"pen_hover_draws", PenHover},
    {"lower_barrel_click_while_hovering_draws", LowerBarrelClick},
    {"upper_barrel_click_while_hovering_draws", UpperBarrelClick},
    {"barrel_press_mid_stroke_breaks_the_stroke", BarrelPressMidStroke},
    {"eraser_draws", EraserStroke},
    {"second_finger_draws_after_the_first_lifts", SecondFingerAfterTheFirstLifts},
    {"pen_back_in_proximity_joined_to_where_it_left", BackInProximityElsewhere},
};

constexpr ScreenConfig kScreens[] = {{"dpi96", 1280, 1024, 96}, {"dpi192", 2560, 1600, 192}};

class PenTouchWindow : public testing::TestWithParam<std::tuple<ScreenConfig, Gesture>> {};

TEST_P(PenTouchWindow, ShowsWhatTheRulesDraw) {
  const auto& [screen, gesture] = GetParam();
  Session session(screen, gProgram);
  ASSERT_TRUE(session.Ready()) << session.Error();
  Hand hand(session);
  gesture.play(hand);
  Screenshot shot;
  EXPECT_EQ(session.WaitUntilDrawn(shot), "");
  ASSERT_EQ(session.Error(), "");
  ASSERT_EQ(shot.width, session.Width()) << "no screenshot of the window";
  for (const Hand::Spot& spot : hand.Bare()) {
    EXPECT_EQ(shot.At(spot.x, spot.y), kBackground) << spot.why;
  }
  window::ExpectScreenMatches(shot, hand.Expected());
  window::ExpectOnlySystemColours(shot);
}

INSTANTIATE_TEST_SUITE_P(Devices, PenTouchWindow,
                         testing::Combine(testing::ValuesIn(kScreens),
                                          testing::ValuesIn(kGestures)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  std::get<1>(row.param).name;
                         });

// The behaviours of every backend, through the mouse.
using Harness = x11::Harness<Session>;
using BehaviourRow = std::tuple<ScreenConfig, window::Behaviour<Harness>>;
class PenTouchBehaviour : public testing::TestWithParam<BehaviourRow> {};

TEST_P(PenTouchBehaviour, Holds) {
  const auto& [screen, behaviour] = GetParam();
  Session session(screen, gProgram);
  ASSERT_TRUE(session.Ready()) << session.Error();
  Harness harness(session, xorg_input::Drive(session));
  behaviour.play(harness);
  EXPECT_EQ(session.Error(), "");
}

constexpr window::Behaviour<Harness> kAtEveryDpi[] = {window::kBlankStart<Harness>,
                                                      window::kDragIsExact<Harness>};
// Their probes are in pixels of 96 dpi.
constexpr window::Behaviour<Harness> kAtDpi96[] = {
    window::kDoubleClick<Harness>, window::kFlood<Harness>, window::kCoverAndResize<Harness>};
INSTANTIATE_TEST_SUITE_P(EveryDpi, PenTouchBehaviour,
                         testing::Combine(testing::ValuesIn(kScreens),
                                          testing::ValuesIn(kAtEveryDpi)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
INSTANTIATE_TEST_SUITE_P(Dpi96, PenTouchBehaviour,
                         testing::Combine(testing::Values(kScreens[0]),
                                          testing::ValuesIn(kAtDpi96)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);

}  // namespace

int main(int argc, char** argv) { return window::RunProgramTests(argc, argv); }
