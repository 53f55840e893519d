// The built program, started as a user starts it, in a headless GNOME
// desktop, on Wayland and through Xwayland, at scale 1 and 2: driven by the
// compositor's remote-desktop input and checked by the shell's screenshots
// against the reference of the rules run here on the positions the window
// received.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>
#include <tuple>

#include "tests/desktop/gnome_session.h"
#include "tests/desktop/program_under_test.h"
#include "tests/desktop/window_behaviours.h"
#include "tests/desktop/window_checks.h"

namespace gnome {
// Test rows print as their names.
void PrintTo(const SessionConfig& config, std::ostream* out) { *out << config.name; }
}  // namespace gnome

namespace {

using gnome::Session;
using gnome::SessionConfig;
using window::Screenshot;

const std::string& gProgram = window::ProgramUnderTest();

constexpr SessionConfig kSessions[] = {{"wayland_scale1", 1, false},
                                       {"wayland_scale2", 2, false},
                                       {"xwayland_scale1", 1, true},
                                       {"xwayland_scale2", 2, true}};

class GnomeWindow : public testing::TestWithParam<SessionConfig> {};

TEST_P(GnomeWindow, OpensWithItsNamesAtItsSize) {
  Session session(GetParam(), gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared " << session.Fault();
  const int scale = session.Scale();
  EXPECT_EQ(session.Info().title, "Form1");
  EXPECT_EQ(session.Info().wmClass, "smoothing-sketch") << "must match the desktop file's name";
  EXPECT_EQ(session.Info().x11, GetParam().xwayland) << "not on the display server asked for";
  EXPECT_TRUE(session.Info().focused) << "a new window has the keyboard";
  EXPECT_EQ(session.Width(), 653);
  EXPECT_EQ(session.Height(), 634);
  const Screenshot empty = session.CaptureWindow();
  EXPECT_EQ(empty.width, 653 * scale);
  EXPECT_EQ(empty.height, 634 * scale);
  // A title bar, Qt's own on Wayland and the compositor's through Xwayland,
  // at least 20 device pixels tall, right above the client area.
  const auto bar = session.TitleBar();
  ASSERT_TRUE(bar) << session.Fault();
  EXPECT_GE(bar->height, 20) << "no title bar above the client area";
  EXPECT_GE(bar->y + bar->height, session.Window().y - 2 * scale)
      << "the title bar is not the window's";
  // Centred left to right on the 1281 pixels wide monitor, (1281 - 653) / 2
  // = 314, to within a pixel. Top to bottom GNOME places it as it will.
  EXPECT_NEAR(session.Window().x / double(scale), 314, 1);
}

// A click on the title bar's close button, Qt's on Wayland (which shows it
// only when the desktop's portal tells it GNOME's button layout) and the
// compositor's through Xwayland.
TEST_P(GnomeWindow, ClosingTheWindowEndsTheProgramCleanly) {
  Session session(GetParam(), gProgram);
  ASSERT_TRUE(session.Ready()) << session.Fault();
  EXPECT_EQ(session.CloseWindow(), 0) << session.Fault();
  EXPECT_EQ(session.ProgramOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Sessions, GnomeWindow, testing::ValuesIn(kSessions),
                         [](const auto& row) { return std::string(row.param.name); });

using Harness = window::SessionHarness<Session>;

using BehaviourRow = std::tuple<SessionConfig, window::Behaviour<Harness>>;
class GnomeBehaviour : public testing::TestWithParam<BehaviourRow> {};

TEST_P(GnomeBehaviour, Holds) {
  const auto& [config, behaviour] = GetParam();
  Session session(config, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared " << session.Fault();
  Harness harness(session, gnome::Drive(session), session.Width(), session.Height());
  behaviour.play(harness);
}

constexpr window::Behaviour<Harness> kAtEveryScale[] = {window::kBlankStart<Harness>,
                                                        window::kDragIsExact<Harness>};
constexpr window::Behaviour<Harness> kAtScale1[] = {window::kDoubleClick<Harness>,
                                                    window::kFlood<Harness>};
INSTANTIATE_TEST_SUITE_P(EveryScale, GnomeBehaviour,
                         testing::Combine(testing::ValuesIn(kSessions),
                                          testing::ValuesIn(kAtEveryScale)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
INSTANTIATE_TEST_SUITE_P(Scale1, GnomeBehaviour,
                         testing::Combine(testing::Values(kSessions[0], kSessions[2]),
                                          testing::ValuesIn(kAtScale1)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
// Fingers of the remote desktop's touch screen, on Wayland; it cancels no
// touch.
constexpr window::Behaviour<Harness> kTouch[] = {window::kFingerStroke<Harness>,
                                                 window::kSecondFingerMidStroke<Harness>,
                                                 window::kSecondFingerAfterTheFirstLifts<Harness>};
INSTANTIATE_TEST_SUITE_P(Touch, GnomeBehaviour,
                         testing::Combine(testing::Values(kSessions[0], kSessions[1]),
                                          testing::ValuesIn(kTouch)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);

}  // namespace

int main(int argc, char** argv) {
  // The session's D-Bus connections need an application object, which
  // warns when the locale is not UTF-8 (as where LANG is unset).
  if (!std::getenv("LC_ALL") && !std::getenv("LC_CTYPE") && !std::getenv("LANG"))
    setenv("LC_CTYPE", "C.UTF-8", 1);
  QCoreApplication application(argc, argv);
  return window::RunProgramTests(argc, argv);
}
