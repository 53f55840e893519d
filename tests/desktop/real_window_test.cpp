// The built program, started as a user starts it, under its own bare X
// server, driven by real XTest input and checked by screenshots against the
// reference of the rules run here on the positions the window received.

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

#include "tests/desktop/program_under_test.h"
#include "tests/desktop/window_checks.h"
#include "tests/desktop/x11_harness.h"
#include "tests/desktop/x11_session.h"

namespace {

using window::CurvedPath;
using window::Driver;
using window::ExpectOnlySystemColours;
using window::kBackground;
using window::Screenshot;
using x11::ScreenConfig;
using x11::Session;

const std::string& gProgram = window::ProgramUnderTest();

class RealWindow : public testing::TestWithParam<ScreenConfig> {};

TEST_P(RealWindow, OpensCentredAtItsSize) {
  const ScreenConfig config = GetParam();
  Session session(config, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  const double ratio = session.Ratio();

  const int wantWidth = static_cast<int>(std::lround(653 * ratio));
  if (ratio == 1.5) {
    // 6.802 inches is 979.5 device pixels there.
    EXPECT_TRUE(session.Width() == 979 || session.Width() == 980) << session.Width();
  } else {
    EXPECT_EQ(session.Width(), wantWidth);
  }
  EXPECT_EQ(session.Height(), static_cast<int>(std::lround(634 * ratio)));
  // Whole logical pixels cannot always centre exactly; one device pixel off
  // either way is the most that rounding allows.
  EXPECT_NEAR(session.X(), (config.width - session.Width()) / 2.0, ratio);
  EXPECT_NEAR(session.Y(), (config.height - session.Height()) / 2.0, ratio);
}

constexpr ScreenConfig kScreens[] = {
    {"dpi96", 1280, 1024, 96}, {"ratio2", 2560, 1600, 192}, {"ratio1point5", 1920, 1200, 144}};
constexpr ScreenConfig kPlain = kScreens[0];

INSTANTIATE_TEST_SUITE_P(Screens, RealWindow, testing::ValuesIn(kScreens),
                         [](const auto& row) { return std::string(row.param.name); });

// The behaviours of every backend, on Xvfb, and on Xvnc's plain monitor
// (where the program knows of monitors).
using Harness = x11::Harness<>;
using BehaviourRow = std::tuple<ScreenConfig, window::Behaviour<Harness>>;
class RealWindowBehaviour : public testing::TestWithParam<BehaviourRow> {};
class RealWindowMonitorsBehaviour : public testing::TestWithParam<BehaviourRow> {};

void Play(const BehaviourRow& row) {
  const auto& [screen, behaviour] = row;
  Session session(screen, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  Harness harness(session, x11::Drive(session));
  behaviour.play(harness);
}
TEST_P(RealWindowBehaviour, Holds) { Play(GetParam()); }
TEST_P(RealWindowMonitorsBehaviour, Holds) { Play(GetParam()); }

constexpr window::Behaviour<Harness> kAtEveryRatio[] = {window::kBlankStart<Harness>,
                                                        window::kDragIsExact<Harness>};
// Their probes are in device pixels of ratio 1.
constexpr window::Behaviour<Harness> kAtRatio1[] = {
    window::kDoubleClick<Harness>, window::kFlood<Harness>, window::kCoverAndResize<Harness>};
INSTANTIATE_TEST_SUITE_P(EveryRatio, RealWindowBehaviour,
                         testing::Combine(testing::ValuesIn(kScreens),
                                          testing::ValuesIn(kAtEveryRatio)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
INSTANTIATE_TEST_SUITE_P(Ratio1, RealWindowBehaviour,
                         testing::Combine(testing::Values(kPlain), testing::ValuesIn(kAtRatio1)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
constexpr ScreenConfig kTwoMonitors{"two_monitors", 3840, 1600, 96, false, true};
INSTANTIATE_TEST_SUITE_P(
    Xvnc, RealWindowMonitorsBehaviour,
    testing::Combine(testing::Values(kTwoMonitors),
                     testing::Values(window::kBlankStart<Harness>, window::kDragIsExact<Harness>,
                                     window::kDoubleClick<Harness>, window::kFlood<Harness>,
                                     window::kCoverAndResize<Harness>)),
    window::RowName<testing::TestParamInfo<BehaviourRow>>);

// A drag begun on the bare root window (no window manager, so nobody grabs
// the pointer) that enters the window draws from where it enters, as a drag
// that stays inside does.
TEST(RealWindowInput, DragFromOutsideDrawsFromWhereItEnters) {
  Session session(kPlain, gProgram);
  ASSERT_TRUE(session.Ready());
  Driver driver = x11::Drive(session);
  driver.MoveUnseen(-60, 200);
  driver.Press();
  for (int x = -60; x < 0; x += 7) driver.MoveUnseen(x, 200);
  for (int i = 0; i <= 80; ++i) driver.MoveTo(3 * i, 200 + i);
  driver.Release();
  const Screenshot shot = x11::Drawn(session);
  EXPECT_NE(shot.At(120, 240), kBackground) << "nothing drawn";
  window::ExpectScreenMatches(shot, driver.Expected());
}

// The window destroyed by another client ends the program as closing it does.
TEST(RealWindowLifecycle, WindowDestroyedByAnotherClientEndsTheProgram) {
  Session session(kPlain, gProgram);
  ASSERT_TRUE(session.Ready());
  XDestroyWindow(session.Dpy(), session.Form());
  XSync(session.Dpy(), False);
  EXPECT_EQ(session.WaitForProgramExit(10), 0);
  EXPECT_EQ(session.ProgramOutput(), "");
}

// With no display named, and no platform chosen, one line says so; a
// platform chosen on purpose still starts.
TEST(RealWindowLifecycle, StartWithoutADisplay) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp"};
  char path[] = "/tmp/sketch-no-display-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const pid_t program = child::Spawn({gProgram}, env, path);
  EXPECT_EQ(child::WaitForExit(program, 10), 1);
  const std::string said = child::FileText(path);
  unlink(path);
  EXPECT_EQ(said,
            "smoothing-sketch: no display to open the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set)\n");

  env.push_back("QT_QPA_PLATFORM=offscreen");
  const pid_t chosen = child::Spawn({gProgram}, env, "/dev/null");
  EXPECT_FALSE(child::WaitForExit(chosen, 2)) << "the offscreen platform did not start";
}

// Every start that cannot show the window ends with one line of its own and
// status 1: no abort with the toolkit's advice to reinstall, no process left
// running without a window.
TEST(RealWindowLifecycle, StartsThatCannotShowTheWindowEndWithOneLine) {
  struct Row {
    const char* name;
    std::vector<std::string> env;
    const char* said;  // the start of the line
  };
  const Row rows[] = {
      {"unreachable display", {"DISPLAY=:65000"}, "cannot open the window: could not connect"},
      {"Wayland display with no compositor",
       {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=none-here"},
       "cannot open the window: "},
      {"platform that does not exist", {"QT_QPA_PLATFORM=bogus"}, "cannot open the window: "},
      {"scale of zero", {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=0"}, "QT_SCALE_FACTOR=0 "},
      {"negative scale",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=-1"},
       "QT_SCALE_FACTOR=-1 "},
      {"scale not a number",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=nan"},
       "QT_SCALE_FACTOR=nan "},
      {"infinite scale",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=inf"},
       "QT_SCALE_FACTOR=inf "},
      {"scale no memory can hold",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=100"},
       "QT_SCALE_FACTOR=100 "},
      {"screen scale far too large",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCREEN_SCALE_FACTORS=1e9"},
       "QT_SCREEN_SCALE_FACTORS=1e9 "},
      {"scales each within bounds whose product is not",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=8", "QT_SCREEN_SCALE_FACTORS=8"},
       "QT_SCALE_FACTOR=8 and QT_SCREEN_SCALE_FACTORS=8 make a scale of 64, "},
      {"scale too small to show a window",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=1e-9"},
       "QT_SCALE_FACTOR=1e-9 "},
      {"screen scale too small to show a window",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCREEN_SCALE_FACTORS=1e-300"},
       "QT_SCREEN_SCALE_FACTORS=1e-300 "},
      {"scales too small together",
       {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=0.25", "QT_SCREEN_SCALE_FACTORS=0.25"},
       "QT_SCALE_FACTOR=0.25 and QT_SCREEN_SCALE_FACTORS=0.25 make a scale of 0.0625, "},
  };
  char runtime[] = "/tmp/sketch-endings-XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  const std::string said = std::string(runtime) + "/said";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8",
                                 std::string("XDG_RUNTIME_DIR=") + runtime};
    env.insert(env.end(), row.env.begin(), row.env.end());
    const pid_t program = child::Spawn({gProgram}, env, said);
    const std::optional<int> status = child::WaitForExit(program, 20);
    if (!status) child::Stop(program);
    EXPECT_EQ(status, 1);
    const std::string text = child::FileText(said);
    EXPECT_EQ(text.rfind(std::string("smoothing-sketch: ") + row.said, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }

  // A display that takes the connection and never answers: the toolkit
  // waits for it for ever, so the program gives up on its own.
  {
    std::filesystem::create_directories("/tmp/.X11-unix");
    int number = 4100;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8",
                                       std::string("XDG_RUNTIME_DIR=") + runtime,
                                       "DISPLAY=:" + std::to_string(number)};
    const pid_t program = child::Spawn({gProgram}, env, said);
    const std::optional<int> status = child::WaitForExit(program, 60);
    if (!status) child::Stop(program);
    close(listener);
    unlink(socketPath.c_str());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(child::FileText(said),
              "smoothing-sketch: cannot open the window: the toolkit did not start within 20 "
              "seconds\n");
  }
  std::filesystem::remove_all(runtime);

  // The settings' scale times the screen's own (192 dpi, ratio 2) is bounded
  // too: 16 would make canvases of gigabytes.
  {
    Session dense({"ratio2_scaled_by_8", 2560, 1600, 192, false, false}, {gProgram},
                  {"QT_SCALE_FACTOR=8"});
    EXPECT_FALSE(dense.Ready());
    EXPECT_EQ(dense.WaitForProgramExit(20), 1);
    EXPECT_EQ(dense.ProgramOutput(),
              "smoothing-sketch: a screen's scale of 16 (the screen's own times QT_SCALE_FACTOR "
              "and QT_SCREEN_SCALE_FACTORS) is none to draw the window at (at least 0.125, at "
              "most 8)\n");
  }

  // A screen of 256 colours cannot show the picture; Qt would warn at every
  // report and show a black window.
  Session session({"eight_bits", 1280, 1024, 96, false, false, 8}, gProgram);
  EXPECT_FALSE(session.Ready());
  EXPECT_EQ(session.WaitForProgramExit(20), 1);
  EXPECT_EQ(session.ProgramOutput(),
            "smoothing-sketch: the screen has 8-bit colour; the window needs 16 bits or more\n");
}

// SIGTERM, SIGINT and SIGHUP end the program by that signal, saying nothing.
TEST(RealWindowLifecycle, SignalsEndTheProgramByTheSignalWithNoLine) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Session session({"dpi96", 1280, 1024, 96}, gProgram);
    ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
    kill(session.Program(), signal);
    EXPECT_EQ(session.WaitForProgramExit(20), -signal);
    EXPECT_EQ(session.ProgramOutput(), "");
  }
}

// Device-pixel points of the client area, even so that the logical
// positions are whole at ratio 2 too.
std::vector<std::pair<int, int>> EvenPath(int width, int height, int reports) {
  std::vector<std::pair<int, int>> path;
  for (const auto& [x, y] : CurvedPath(width / 2, height / 2, reports)) {
    if (path.empty() || path.back() != std::make_pair(2 * x, 2 * y))
      path.emplace_back(2 * x, 2 * y);
  }
  return path;
}

void MoveWindowTo(Session& session, int x, int y) {
  XMoveWindow(session.Dpy(), session.Form(), x, y);
  XSync(session.Dpy(), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(session.ReadGeometry()) << "the window has gone";
}

// Two monitors of 96 and 192 dpi: the window moved from one to the other and
// back in the middle of drawing shows, each time, every stroke as drawing it
// at that monitor's ratio gives.
TEST(RealWindowMonitors, MovingBetweenDensitiesKeepsEveryStrokeExact) {
  Session session(kTwoMonitors, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  ASSERT_LT(session.X() + session.Width(), 1280) << "not on the plain monitor";
  Driver driver = x11::Drive(session);
  driver.Drag(EvenPath(session.Width(), session.Height(), 300), false);
  const auto expectShown = [&](double ratio, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(session.ReadGeometry()) << "the window has gone";
    window::ExpectScreenMatches(x11::Drawn(session), driver.ExpectedAt(ratio));
  };
  expectShown(1, "drawn on the plain monitor");

  const auto moveTo = [&](int x, int y) { MoveWindowTo(session, x, y); };
  moveTo(1280 + 200, 200);
  ASSERT_GE(session.X(), 1280) << "not on the dense monitor";
  expectShown(2, "moved to the dense monitor");
  driver.Drag(EvenPath(session.Width(), session.Height(), 300), false);
  expectShown(2, "drawn on the dense monitor");

  moveTo(100, 100);
  expectShown(1, "moved back to the plain monitor");
}

// After a long flood the exact picture at a new density is drawn on other
// threads: a drag made right after the move is drawn into the resampled
// picture, and the picture that follows is exact, the drag included.
TEST(RealWindowMonitors, AfterALongFloodANewDensityIsExactWithWhatWasDrawnMeanwhile) {
  Session session(kTwoMonitors, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  const int w = session.Width();
  const int h = session.Height();
  // More moves than the window redraws at once: rows two pixels apart,
  // walked in steps of two.
  std::vector<std::pair<int, int>> flood;
  for (int row = 0; flood.size() < 25000; ++row) {
    const int y = 40 + (row * 2) % (h - 80);
    for (int x = 40; x < w - 40; x += 2) flood.emplace_back(row % 2 ? w - x : x, y);
  }
  Driver driver = x11::Drive(session);
  driver.Drag(flood, false);
  ASSERT_TRUE(session.ReadGeometry()) << "the window has gone";
  window::ExpectScreenMatches(x11::Drawn(session), driver.ExpectedAt(1));

  MoveWindowTo(session, 1280 + 200, 200);
  ASSERT_GE(session.X(), 1280) << "not on the dense monitor";
  const auto moved = std::chrono::steady_clock::now();
  driver.Drag(EvenPath(session.Width(), session.Height(), 300), false);
  const Screenshot exact = x11::Drawn(session);
  RecordProperty("settled_after_move_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - moved)
                                      .count()));
  window::ExpectScreenMatches(exact, driver.ExpectedAt(2));

  MoveWindowTo(session, 100, 100);
  window::ExpectScreenMatches(x11::Drawn(session), driver.ExpectedAt(1));
}

// A field of a process's /proc status in KiB, such as "VmRSS".
long ProcessKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Until the process has used no processor time for a second: what it was
// sent is drawn.
void WaitUntilIdle(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (long before = -2; std::chrono::steady_clock::now() < deadline;) {
    const long now = child::CpuTicks(pid);
    if (now == before) return;
    before = now;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
constexpr bool kOwnAllocator = __has_feature(address_sanitizer);
#else
constexpr bool kOwnAllocator = false;
#endif

// A burst of a million reports, arriving while the program is held up (here
// stopped), queues up in the toolkit; once drawn, the program's resident
// size is back within a few MiB of the same reports sent at a pace it keeps
// up with.
TEST(RealWindowMemory, BurstOfReportsGivesItsMemoryBack) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps what it freed";
  constexpr long kReports = 1000000;
  const auto residentAfter = [&](bool paced) -> long {
    Session session({"dpi96", 1280, 1024, 96}, gProgram);
    if (!session.Ready()) {
      ADD_FAILURE() << "no window named Form1 appeared";
      return -1;
    }
    Display* dpy = session.Dpy();
    const int left = session.X() + 20, top = session.Y() + 20;
    const int width = session.Width() - 40, height = session.Height() - 40;
    XTestFakeMotionEvent(dpy, 0, left, top, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XSync(dpy, False);
    if (!paced) kill(session.Program(), SIGSTOP);
    // Rows walked to and fro, three pixels apart, over and over.
    for (long i = 0; i < kReports; ++i) {
      const long row = i / width, column = i % width;
      const int x = left + static_cast<int>(row % 2 ? width - 1 - column : column);
      const int y = top + static_cast<int>((row * 3) % height);
      XTestFakeMotionEvent(dpy, 0, x, y, CurrentTime);
      if (paced && i % 500 == 499) {
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XSync(dpy, False);
    if (!paced) kill(session.Program(), SIGCONT);
    WaitUntilIdle(session.Program());
    // The window gives memory back once idle for half a second.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(session.ReadGeometry()) << "the window has gone";
    return ProcessKiB(session.Program(), "VmRSS");
  };
  const long paced = residentAfter(true);
  const long burst = residentAfter(false);
  RecordProperty("paced_rss_kib", std::to_string(paced));
  RecordProperty("burst_rss_kib", std::to_string(burst));
  ASSERT_GT(paced, 0);
  EXPECT_LE(burst - paced, 10 * 1024) << "KiB resident after the burst, beyond the paced run's "
                                      << paced;
}

// The program's heap refusing allocations on cue (REFUSE_FROM and
// REFUSE_COUNT in its environment, or SIGUSR1), preloaded.
std::vector<std::string> RefusingHeap(const std::string& from, long count) {
  std::vector<std::string> env{std::string("LD_PRELOAD=") + SKETCH_REFUSING_HEAP};
  if (!from.empty()) env.push_back("REFUSE_FROM=" + from);
  if (count > 0) env.push_back("REFUSE_COUNT=" + std::to_string(count));
  return env;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Short of memory the program either goes on, its window there, until a
// SIGTERM ends it by that signal, or ends with status 1 and one line; never
// by an abort or a fault. With every allocation refused the line is its own;
// a few refused may instead break the X11 connection, which Qt reports in a
// line of its own.
void ExpectOneLineOrGoingOn(Session& session, bool everyRefused) {
  const pid_t program = session.Program();
  std::optional<int> status;
  if (Ended(program)) {
    status = session.WaitForProgramExit(5);
  } else if (session.ReadGeometry()) {
    kill(program, SIGTERM);
    EXPECT_EQ(session.WaitForProgramExit(20), -SIGTERM) << session.ProgramOutput();
    return;
  } else {
    // A start stuck on a refusal ends by the start's own time limit.
    status = session.WaitForProgramExit(40);
    ASSERT_TRUE(status) << "running, with no window";
  }
  const std::string said = session.ProgramOutput();
  EXPECT_EQ(status, 1) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  if (everyRefused) {
    EXPECT_EQ(said, "smoothing-sketch: out of memory; the program ends (nothing is saved)\n");
  }
}

// Moves with the left button held, walked to and fro over the client area.
void DragRaw(Session& session, long reports) {
  Display* dpy = session.Dpy();
  const int left = session.X() + 20, top = session.Y() + 20;
  const int width = session.Width() - 40, height = session.Height() - 40;
  XTestFakeMotionEvent(dpy, 0, left, top, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  for (long i = 0; i < reports; ++i) {
    const long row = i / width, column = i % width;
    XTestFakeMotionEvent(dpy, 0, left + static_cast<int>(row % 2 ? width - 1 - column : column),
                         top + static_cast<int>((row * 3) % height), CurrentTime);
    if (i % 500 == 499) XSync(dpy, False);
  }
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
}

const long kEvery = 0;  // every allocation from there on

// A heap that refuses one allocation, twenty, or every one, at some point
// of the start: never an abort or a fault.
TEST(RealWindowMemory, RefusedHeapAtStart) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator cannot be preloaded over";
  struct Row {
    const char* name;
    const char* from;  // the allocation numbered so, from the program's start
    long count;
  };
  const Row rows[] = {
      {"every allocation, from the first", "0", kEvery},
      {"twenty as the toolkit loads", "300", 20},
      {"every one as the toolkit loads", "1000", kEvery},
      {"one as the window is made", "2000", 1},
      {"twenty as the window is made", "5000", 20},
      {"every one as the window is made", "5000", kEvery},
      {"one once the window is up", "10000", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session session({"dpi96", 1280, 1024, 96}, {gProgram}, RefusingHeap(row.from, row.count));
    ExpectOneLineOrGoingOn(session, row.count == kEvery);
  }
  // Every one refused from points spread over the whole start: the toolkit's
  // C libraries go on with the nulls they were given, or assert they had
  // none; the C library's own words for a failed assertion may come first.
  for (int from = 1000; from <= 9000; from += 500) {
    SCOPED_TRACE("every one from allocation " + std::to_string(from));
    Session session({"dpi96", 1280, 1024, 96}, {gProgram},
                    RefusingHeap(std::to_string(from), kEvery));
    if (!Ended(session.Program()) && session.ReadGeometry()) continue;  // the start was done
    EXPECT_EQ(session.WaitForProgramExit(40), 1);
    const std::string said = session.ProgramOutput();
    EXPECT_TRUE(
        said.ends_with("smoothing-sketch: out of memory; the program ends (nothing is saved)\n"))
        << said;
  }
}

// The same in the middle of a drag, and in the middle of the redraw at a new
// density after a long flood.
TEST(RealWindowMemory, RefusedHeapMidDragAndMidRedraw) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator cannot be preloaded over";
  struct Row {
    const char* name;
    long count;
    bool redraw;
  };
  const Row rows[] = {
      {"one mid-drag", 1, false},          {"twenty mid-drag", 20, false},
      {"every one mid-drag", kEvery, false}, {"one mid-redraw", 1, true},
      {"twenty mid-redraw", 20, true},     {"every one mid-redraw", kEvery, true},
  };
  constexpr ScreenConfig kTwoMonitorsHere{"two_monitors", 3840, 1600, 96, false, true};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session session(row.redraw ? kTwoMonitorsHere : ScreenConfig{"dpi96", 1280, 1024, 96},
                    {gProgram}, RefusingHeap("", row.count));
    ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
    // More than the window redraws at once, so the redraw runs on its threads.
    DragRaw(session, row.redraw ? 30000 : 2000);
    WaitUntilIdle(session.Program());
    kill(session.Program(), SIGUSR1);
    if (row.redraw) {
      XMoveWindow(session.Dpy(), session.Form(), 1280 + 200, 200);
      XSync(session.Dpy(), False);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (!Ended(session.Program()) && session.ReadGeometry()) DragRaw(session, 2000);
    WaitUntilIdle(session.Program());
    ExpectOneLineOrGoingOn(session, row.count == kEvery);
  }
}

// Screens smaller than the window, with and without a window manager: the
// window is centred where it fits and otherwise kept at the top or left edge,
// so its title bar and buttons stay on the screen.
class Placement : public testing::TestWithParam<ScreenConfig> {};

TEST_P(Placement, TitleBarStaysOnTheScreen) {
  const ScreenConfig config = GetParam();
  Session session(config, gProgram);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  const double ratio = session.Ratio();
  EXPECT_EQ(session.Width(), static_cast<int>(std::lround(653 * ratio)));
  EXPECT_EQ(session.Height(), static_cast<int>(std::lround(634 * ratio)));
  const std::optional<window::Rect> frame = session.Frame();
  ASSERT_TRUE(frame) << "the window vanished";
  EXPECT_GE(frame->x, 0) << "left edge off the screen";
  EXPECT_GE(frame->y, 0) << "title bar off the screen";
  // The window's own size places it: centred where it fits, else at the edge.
  EXPECT_NEAR(frame->x, std::max(0.0, (config.width - session.Width()) / 2.0), ratio);
  EXPECT_NEAR(frame->y, std::max(0.0, (config.height - session.Height()) / 2.0), ratio);
  if (config.windowManager) {
    EXPECT_GT(session.Y(), frame->y) << "no title bar above the client area";
  }
}

INSTANTIATE_TEST_SUITE_P(
    SmallScreens, Placement,
    testing::Values(ScreenConfig{"netbook_bare", 1024, 600, 96, false},
                    ScreenConfig{"netbook_window_manager", 1024, 600, 96, true},
                    ScreenConfig{"laptop_125_percent_bare", 1366, 768, 120, false},
                    ScreenConfig{"laptop_125_percent_window_manager", 1366, 768, 120, true},
                    ScreenConfig{"large_window_manager", 1280, 1024, 96, true},
                    // Toolkit size hints in steps of 2 device pixels must
                    // still admit the odd height.
                    ScreenConfig{"ratio1point5_window_manager", 1920, 1200, 144, true}),
    [](const auto& row) { return std::string(row.param.name); });

// The session's own reading of a window that has gone with its program: a
// failure to report, never a size (it once read as 0 by 300000000).
TEST(RealWindowSession, WindowGoneWithItsProgramHasNoFrame) {
  Session session(kPlain, gProgram);
  ASSERT_TRUE(session.Ready());
  ASSERT_TRUE(session.Frame());
  XKillClient(session.Dpy(), session.Form());
  XSync(session.Dpy(), False);
  const std::optional<window::Rect> frame = session.Frame();
  EXPECT_FALSE(frame) << "a frame of " << frame->width << " x " << frame->height;
}

}  // namespace

int main(int argc, char** argv) { return window::RunProgramTests(argc, argv); }
