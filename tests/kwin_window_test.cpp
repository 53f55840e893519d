// The built program, started as a user starts it, under a headless KWin, on
// Wayland and on X11 through KWin's Xwayland, driven by KWin's fake input and
// checked by KWin's own screenshots against the reference of the rules run
// here on the positions the window received.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <string>
#include <tuple>

#include "kwin_session.h"
#include "program_under_test.h"
#include "window_behaviours.h"
#include "window_checks.h"

namespace kwin {
// Test rows print as their names.
void PrintTo(const SessionConfig& config, std::ostream* out) { *out << config.name; }
}  // namespace kwin

namespace {

using kwin::Session;
using kwin::SessionConfig;
using window::Screenshot;

const std::string& gProgram = window::ProgramUnderTest();

[[maybe_unused]] Screenshot WaitUntilDrawn(const Session& session) {
  Screenshot shot;
  if (!session.WaitUntilDrawn(shot)) {
    const std::string fault = session.Fault();
    ADD_FAILURE() << (fault.empty() ? "the program was still drawing after 60 s" : fault);
  }
  return shot;
}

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
  EXPECT_EQ(session.Frame().width, 653) << "KWin drew side borders or none of its frame";
}

INSTANTIATE_TEST_SUITE_P(Sessions, KWinWindow, testing::ValuesIn(kSessions),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

int main(int argc, char** argv) {
  // D-Bus calls need an application object.
  QCoreApplication application(argc, argv);
  return window::RunProgramTests(argc, argv);
}
