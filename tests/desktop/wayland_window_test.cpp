// The built program, started as a user starts it, under its own headless
// Wayland compositor, driven by a virtual pointer and checked by screenshots
// against the reference of the rules run here on the positions the window
// received: the same checks as on X11.

#include <gtest/gtest.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>

#include "tests/desktop/program_under_test.h"
#include "tests/desktop/wayland_session.h"
#include "tests/desktop/window_behaviours.h"
#include "tests/desktop/window_checks.h"

namespace wayland {
// Test rows print as their names.
void PrintTo(const OutputConfig& config, std::ostream* out) { *out << config.name; }
}  // namespace wayland

namespace {

using wayland::OutputConfig;
using wayland::Session;
using window::CurvedPath;
using window::Driver;
using window::kBackground;
using window::Screenshot;

const std::string& gProgram = window::ProgramUnderTest();

class WaylandWindow : public testing::TestWithParam<OutputConfig> {};

TEST_P(WaylandWindow, OpensWithItsNamesAtItsSize) {
  Session session(GetParam(), gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared " << session.Fault();
  EXPECT_EQ(session.Title(), "Form1");
  EXPECT_EQ(session.AppId(), "smoothing-sketch") << "must match the desktop file's name";
  EXPECT_EQ(session.Window().width, 653);
  EXPECT_EQ(session.Window().height, 634);
  const Screenshot empty = session.CaptureWindow();
  EXPECT_EQ(empty.width, std::lround(653 * session.Scale()));
  EXPECT_EQ(empty.height, std::lround(634 * session.Scale()));
}

constexpr OutputConfig kOutputs[] = {{"scale1", 1281, 1024, 1}, {"scale2", 1281, 1024, 2}};
constexpr OutputConfig kPlain = kOutputs[0];

INSTANTIATE_TEST_SUITE_P(Outputs, WaylandWindow, testing::ValuesIn(kOutputs),
                         [](const auto& row) { return std::string(row.param.name); });

using Harness = window::SessionHarness<Session>;

using BehaviourRow = std::tuple<OutputConfig, window::Behaviour<Harness>>;
class WaylandBehaviour : public testing::TestWithParam<BehaviourRow> {};

TEST_P(WaylandBehaviour, Holds) {
  const auto& [output, behaviour] = GetParam();
  Session session(output, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared " << session.Fault();
  Harness harness(session, wayland::Drive(session), session.Window().width,
                  session.Window().height);
  behaviour.play(harness);
}

constexpr window::Behaviour<Harness> kAtEveryScale[] = {window::kBlankStart<Harness>,
                                                        window::kDragIsExact<Harness>};
// Their probes are in pixels of scale 1. No cover and resize: another
// client's window cannot be put over this one (sway places and tiles it).
constexpr window::Behaviour<Harness> kAtScale1[] = {window::kDoubleClick<Harness>,
                                                    window::kFlood<Harness>};
INSTANTIATE_TEST_SUITE_P(EveryScale, WaylandBehaviour,
                         testing::Combine(testing::ValuesIn(kOutputs),
                                          testing::ValuesIn(kAtEveryScale)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
INSTANTIATE_TEST_SUITE_P(Scale1, WaylandBehaviour,
                         testing::Combine(testing::Values(kPlain), testing::ValuesIn(kAtScale1)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);

// At a fractional scale the window takes, of the sizes nearest its own, one
// that is whole in device pixels, and so shows exactly as drawn wherever it
// lies: the compositor puts its edges on device pixels, and a window of 979.5
// device pixels at an odd logical position would be resampled.
struct FractionalRow {
  const char* name;
  double scale;
  int width, height;  // the window's own size there, in logical pixels
};
void PrintTo(const FractionalRow& row, std::ostream* out) { *out << row.name; }
class WaylandFractional : public testing::TestWithParam<FractionalRow> {};

TEST_P(WaylandFractional, OwnSizeShowsExactlyAtEveryPosition) {
  const FractionalRow& row = GetParam();
  Session session(OutputConfig{row.name, 1280, 1024, row.scale}, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared " << session.Fault();
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
  // Qt 6.4 draws at the next whole ratio, which the compositor scales down:
  // the window keeps its size, and the picture is never the output's own.
  EXPECT_EQ(session.Window().width, 653);
  EXPECT_EQ(session.Window().height, 634);
  GTEST_SKIP() << "Qt " << QT_VERSION_STR << " takes no fractional scale";
#endif
  EXPECT_EQ(session.Window().width, row.width);
  EXPECT_EQ(session.Window().height, row.height);
  Driver driver = wayland::Drive(session);
  const auto expectExact = [&](const char* where) {
    SCOPED_TRACE(where);
    const Screenshot shot = window::DrawnOrFailed(session);
    EXPECT_EQ(shot.width, std::lround(row.width * row.scale));
    EXPECT_EQ(shot.height, std::lround(row.height * row.scale));
    window::ExpectScreenMatches(shot, driver.Expected());
    window::ExpectOnlySystemColours(shot);
  };
  driver.Drag(CurvedPath(row.width, row.height, 300));
  expectExact("drawn where the window was put");
  for (const char* position : {"100 100", "101 100", "100 101", "333 257"}) {
    ASSERT_TRUE(session.CommandWindow(std::string("move position ") + position));
    expectExact(position);
  }
  driver.Drag(CurvedPath(row.width / 2, row.height, 200));
  expectExact("drawn at an odd position");
}

constexpr FractionalRow kFractional[] = {
    {"scale1_25", 1.25, 652, 636}, {"scale1_5", 1.5, 654, 634}, {"scale1_75", 1.75, 652, 636}};
INSTANTIATE_TEST_SUITE_P(Scales, WaylandFractional, testing::ValuesIn(kFractional),
                         [](const auto& row) { return std::string(row.param.name); });

// While the button is held the window keeps the pointer: the stroke runs out
// of the window and back in unbroken.
TEST(WaylandInput, StrokeThatLeavesTheWindowAndComesBack) {
  Session session(kPlain, gProgram);
  ASSERT_TRUE(session.Ready()) << session.Fault();
  Driver driver = wayland::Drive(session);
  std::vector<std::pair<int, int>> path;
  for (int i = 0; i <= 60; ++i) path.emplace_back(200 - 6 * i, 300 + 2 * i);   // out to the left
  for (int i = 0; i <= 60; ++i) path.emplace_back(-160 + 6 * i, 420 + 2 * i);  // and back
  driver.Drag(path);
  const Screenshot shot = window::DrawnOrFailed(session);
  // Where the stroke crossed the window's left edge, on the way out and back.
  EXPECT_NE(shot.At(0, 367), kBackground) << "nothing drawn where the stroke left";
  EXPECT_NE(shot.At(0, 473), kBackground) << "nothing drawn where the stroke came back";
  window::ExpectScreenMatches(shot, driver.Expected());
}

// Outputs of scale 1 and 2: the window made small, moved to the other
// output and enlarged, and back, shows every stroke as drawing it at that
// output's scale gives, including what lay outside the small window.
TEST(WaylandOutputs, ShrinkMoveEnlargeKeepsEveryStrokeExact) {
  Session session(OutputConfig{"two_outputs", 1281, 1024, 1, true}, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  Driver driver = wayland::Drive(session);
  const auto expectShown = [&](int scale, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(session.Window().width, 653);
    EXPECT_EQ(session.Window().height, 634);
    const Screenshot shot = window::DrawnOrFailed(session);
    EXPECT_EQ(shot.width, 653 * scale);
    window::ExpectScreenMatches(shot, driver.ExpectedAt(scale));
  };
  // Resizing a floating window keeps its centre, so it is placed last.
  const auto place = [&](const char* output, int width, int height) {
    ASSERT_TRUE(session.CommandWindow("resize set " + std::to_string(width) + " " +
                                      std::to_string(height) + ", move container to output " +
                                      output + ", move position 100 100"));
  };

  place("HEADLESS-1", 653, 634);
  ASSERT_EQ(session.Window().x, 100) << "not on the first output";
  driver.Drag(CurvedPath(653, 634, 300));
  expectShown(1, "drawn at scale 1");
  place("HEADLESS-1", 80, 60);
  place("HEADLESS-2", 80, 60);
  place("HEADLESS-2", 653, 634);
  ASSERT_EQ(session.Window().x, 1281 + 100) << "not on the second output";
  expectShown(2, "moved to scale 2");
  driver.Drag(CurvedPath(400, 500, 300));
  expectShown(2, "drawn at scale 2");
  place("HEADLESS-2", 80, 60);
  place("HEADLESS-1", 80, 60);
  place("HEADLESS-1", 653, 634);
  expectShown(1, "moved back to scale 1");
}

TEST(WaylandLifecycle, ClosingTheWindowEndsTheProgramCleanly) {
  Session session(kPlain, gProgram);
  ASSERT_TRUE(session.Ready()) << session.Fault();
  EXPECT_EQ(session.CloseWindow(), 0) << session.Fault();
  EXPECT_EQ(session.ProgramOutput(), "");
}

TEST(WaylandLifecycle, CompositorExitEndsTheProgram) {
  Session session(kPlain, gProgram);
  ASSERT_TRUE(session.Ready()) << session.Fault();
  const std::optional<int> status = session.StopCompositorUnderProgram();
  ASSERT_TRUE(status) << "the program outlived its compositor";
  EXPECT_GE(*status, 0) << "the program died of signal " << -*status;
}

}  // namespace

int main(int argc, char** argv) { return window::RunProgramTests(argc, argv); }
