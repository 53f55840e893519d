// The built program, started as a user starts it, under a headless KWin, on
// Wayland and on X11 through KWin's Xwayland, driven by KWin's fake input and
// checked by screenshots of what KWin shows against the reference of the
// rules run here on the positions the window received.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <string>
#include <tuple>

#include "tests/desktop/kwin_session.h"
#include "tests/desktop/program_under_test.h"
#include "tests/desktop/window_behaviours.h"
#include "tests/desktop/window_checks.h"

namespace kwin {
// Test rows print as their names.
void PrintTo(const SessionConfig& config, std::ostream* out) { *out << config.name; }
}  // namespace kwin

namespace {

using kwin::Session;
using kwin::SessionConfig;
using window::Screenshot;

const std::string& gProgram = window::ProgramUnderTest();

constexpr SessionConfig kSessions[] = {{"wayland_scale1", 1},
                                       {"wayland_scale2", 2},
                                       {"xwayland_scale1", 1, true},
                                       {"xwayland_scale2", 2, true}};

class KWinWindow : public testing::TestWithParam<SessionConfig> {};

// KWin's own title bar over the client area, the client area at the
// program's size and the window where KWin centres it.
TEST_P(KWinWindow, OpensWithItsTitleAtItsSizeInKWinsFrame) {
  Session session(GetParam(), gProgram, SKETCH_KWIN_WAYLAND);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared: " << session.Fault();
  EXPECT_EQ(session.Title(), "Form1");
  EXPECT_EQ(session.Client().width, 653);
  EXPECT_EQ(session.Client().height, 634);
  const Screenshot empty = session.CaptureWindow();
  EXPECT_EQ(empty.width, 653 * session.Scale());
  EXPECT_EQ(empty.height, 634 * session.Scale());
  EXPECT_GT(session.Client().y - session.Frame().y, 10) << "no title bar above the client area";
  EXPECT_EQ(session.Client().x - session.Frame().x,
            session.Frame().x + session.Frame().width - session.Client().x - session.Client().width)
      << "the client area is not between KWin's side borders";
  // KWin places a new Wayland window in the middle of the screen; an X11
  // window where the program asks.
  if (!GetParam().xwayland) {
    EXPECT_EQ(session.Client().x, 314) << "not centred";
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, KWinWindow, testing::ValuesIn(kSessions),
                         [](const auto& row) { return std::string(row.param.name); });

using Harness = window::SessionHarness<Session>;

using BehaviourRow = std::tuple<SessionConfig, window::Behaviour<Harness>>;
class KWinBehaviour : public testing::TestWithParam<BehaviourRow> {};

TEST_P(KWinBehaviour, Holds) {
  const auto& [config, behaviour] = GetParam();
  Session session(config, gProgram, SKETCH_KWIN_WAYLAND);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared: " << session.Fault();
  Harness harness(session, kwin::Drive(session), static_cast<int>(session.Client().width),
                  static_cast<int>(session.Client().height));
  behaviour.play(harness);
}

constexpr window::Behaviour<Harness> kAtEveryScale[] = {window::kBlankStart<Harness>,
                                                        window::kDragIsExact<Harness>};
// Their probes are in pixels of scale 1. No cover and resize: KWin places
// another client's window where it likes.
constexpr window::Behaviour<Harness> kAtScale1[] = {window::kDoubleClick<Harness>,
                                                    window::kFlood<Harness>};
constexpr SessionConfig kScale1[] = {kSessions[0], kSessions[2]};
INSTANTIATE_TEST_SUITE_P(EveryScale, KWinBehaviour,
                         testing::Combine(testing::ValuesIn(kSessions),
                                          testing::ValuesIn(kAtEveryScale)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
INSTANTIATE_TEST_SUITE_P(Scale1, KWinBehaviour,
                         testing::Combine(testing::ValuesIn(kScale1), testing::ValuesIn(kAtScale1)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
// Fingers of KWin's fake touch screen, on Wayland.
constexpr window::Behaviour<Harness> kTouch[] = {
    window::kFingerStroke<Harness>, window::kSecondFingerMidStroke<Harness>,
    window::kSecondFingerAfterTheFirstLifts<Harness>, window::kTouchCancel<Harness>};
INSTANTIATE_TEST_SUITE_P(Touch, KWinBehaviour,
                         testing::Combine(testing::Values(kSessions[0], kSessions[1]),
                                          testing::ValuesIn(kTouch)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);

class KWinLifecycle : public testing::TestWithParam<SessionConfig> {};

// KWin's close button, clicked as a user clicks it, ends the program with
// success and nothing printed.
TEST_P(KWinLifecycle, TitleBarCloseEndsTheProgramCleanly) {
  Session session(GetParam(), gProgram, SKETCH_KWIN_WAYLAND);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared: " << session.Fault();
  EXPECT_EQ(session.ClickClose(), 0) << session.Fault();
  EXPECT_EQ(session.ProgramOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Sessions, KWinLifecycle, testing::ValuesIn(kSessions),
                         [](const auto& row) { return std::string(row.param.name); });

// At a fractional scale the window keeps its own size whole in device
// pixels (KWin puts each edge on a device pixel and would resample any
// other), and shows every stroke exact wherever it is moved: at odd and
// even logical positions, whose device positions are whole or not.
struct FractionalRow {
  const char* name;
  double scale;
  int width, height;              // logical pixels
  int deviceWidth, deviceHeight;  // of the screenshot
};
void PrintTo(const FractionalRow& row, std::ostream* out) { *out << row.name; }

class KWinFractionalScale : public testing::TestWithParam<FractionalRow> {};

TEST_P(KWinFractionalScale, WholeDeviceSizeAndExactStrokesAtEveryPosition) {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
  GTEST_SKIP() << "Qt " QT_VERSION_STR
                  " takes no fractional scale: it draws at ratio 2 and "
                  "KWin samples that down";
#else
  const FractionalRow& row = GetParam();
  Session session(SessionConfig{row.name, row.scale}, gProgram, SKETCH_KWIN_WAYLAND);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared: " << session.Fault();
  window::Driver driver = kwin::Drive(session);
  const std::pair<int, int> positions[] = {
      {100, 100}, {101, 100}, {100, 101}, {101, 101}, {237, 158}};
  int reports = 150;
  for (const auto& [x, y] : positions) {
    SCOPED_TRACE("frame moved to " + std::to_string(x) + ", " + std::to_string(y));
    ASSERT_TRUE(session.MoveFrameTo(x, y)) << session.Fault();
    EXPECT_EQ(session.Client().width, row.width);
    EXPECT_EQ(session.Client().height, row.height);
    driver.Drag(window::CurvedPath(row.width, row.height, reports += 70));
    const Screenshot shot = window::DrawnOrFailed(session);
    ASSERT_EQ(shot.width, row.deviceWidth) << session.Fault();
    ASSERT_EQ(shot.height, row.deviceHeight);
    window::ExpectScreenMatches(shot, driver.Expected());
    window::ExpectOnlySystemColours(shot);
  }
#endif
}

constexpr FractionalRow kFractional[] = {{"scale1_25", 1.25, 652, 636, 815, 795},
                                         {"scale1_5", 1.5, 654, 634, 981, 951},
                                         {"scale1_75", 1.75, 652, 636, 1141, 1113}};
INSTANTIATE_TEST_SUITE_P(Scales, KWinFractionalScale, testing::ValuesIn(kFractional),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

int main(int argc, char** argv) {
  // D-Bus calls need an application object.
  QCoreApplication application(argc, argv);
  return window::RunProgramTests(argc, argv);
}
