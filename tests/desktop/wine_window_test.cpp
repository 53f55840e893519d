// The Windows program under Wine, each test in its own bare X server, driven
// by real XTest input and checked by screenshots against the expected
// picture of the positions the window received. One Wine prefix serves the
// whole run: booting one takes about ten seconds.

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/desktop/window_checks.h"
#include "tests/desktop/x11_harness.h"
#include "tests/desktop/x11_session.h"

namespace {

namespace fs = std::filesystem;
using window::kBackground;
using window::Screenshot;
using x11::ScreenConfig;

struct Wine {
  std::string wine;
  std::string server;
  std::string prefix;
};
Wine gWine;
std::string gProgram;
std::string gInstaller;

// What every Wine process of this run sees: its own prefix, no debug
// output, and no offer to install Wine's .NET or browser engine.
std::vector<std::string> WineEnvironment() {
  return {"WINEPREFIX=" + gWine.prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

// A Wine command without a display, to its end; its exit status.
std::optional<int> RunWine(const std::vector<std::string>& args, int seconds = 120) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0) env.push_back(entry);
  }
  for (const std::string& entry : WineEnvironment()) env.push_back(entry);
  const pid_t pid = child::Spawn(args, env, "/dev/null");
  if (pid <= 0) return std::nullopt;
  return child::WaitForExit(pid, seconds);
}

// Ends every process of this run's prefix, and only those, and waits until
// its server has gone: a Wine process started meanwhile would join the
// server that is ending, and fail.
void EndWine() {
  RunWine({gWine.server, "-k"}, 30);
  RunWine({gWine.server, "-w"}, 30);
}

// Sets Wine's LogPixels for the next program. Wine 10 gives each display the
// system DPI the prefix's server had when it first listed the displays (at
// the first process), and keeps that until the server ends: the server must
// end after the change, or a program joining it sees the old DPI. Wine 8
// takes the setting at once either way.
const ScreenConfig& WithLogPixels(const ScreenConfig& config) {
  const std::optional<int> set =
      RunWine({gWine.wine, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
               "REG_DWORD", "/d", std::to_string(config.xftDpi), "/f"});
  if (set != std::optional<int>(0)) ADD_FAILURE() << "LogPixels could not be set";
  EndWine();
  return config;
}

// The Windows program at `config.xftDpi` as Wine's LogPixels, under its own
// Xvfb; the prefix's processes end with it.
class WineSession {
 public:
  explicit WineSession(const ScreenConfig& config)
      : session_(WithLogPixels(config), {gWine.wine, gProgram}, WineEnvironment()) {}
  ~WineSession() { EndWine(); }
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  x11::Session& operator*() { return session_; }

 private:
  x11::Session session_;
};

// XTest input, paced: Wine keeps only the last of the motion events queued
// when it reads them, so each move waits until the screen around it shows
// what the expected picture has there. Positions are device pixels, which
// the program turns into logical ones by the ratio, unrounded, as on X11.
class PacedInput : public x11::Input {
 public:
  explicit PacedInput(const x11::Session& session) : x11::Input(session) {}

  void MoveTo(int x, int y, bool) override {
    XTestFakeMotionEvent(session_.Dpy(), 0, x, y, CurrentTime);
    XSync(session_.Dpy(), False);
  }
  void Button(bool down) override {
    XTestFakeButtonEvent(session_.Dpy(), 1, down ? True : False, CurrentTime);
    XSync(session_.Dpy(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Until the pixels around (x, y) on the client area are the expected
  // ones; a short pause where nothing of it is on the client area, or once
  // the screen has failed to match (the comparison at the end says where).
  void Pace(int x, int y, const window::Mirror& expected) override {
    const int left = std::max(0, x - 4), top = std::max(0, y - 4);
    const int right = std::min(session_.Width(), x + 5),
              bottom = std::min(session_.Height(), y + 5);
    if (right <= left || bottom <= top || !inStep_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    const auto deadline = child::Clock::now() + std::chrono::milliseconds(500);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const Screenshot box =
          session_.Capture({session_.X() + left, session_.Y() + top, right - left, bottom - top});
      bool same = true;
      for (int j = top; j < bottom && same; ++j) {
        for (int i = left; i < right && same; ++i) {
          same = box.At(i - left, j - top) == expected.Expected(i, j);
        }
      }
      if (same) return;
    } while (child::Clock::now() < deadline);
    inStep_ = false;
  }

 private:
  bool inStep_ = true;
};

window::Driver PacedDriver(const x11::Session& session) {
  return window::Driver(std::make_unique<PacedInput>(session));
}

// Closing the window from the X side, as a desktop's close button does,
// ends the program with status 0.
void ExpectClosesCleanly(x11::Session& session) {
  Display* dpy = session.Dpy();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = session.Form();
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, session.Form(), False, NoEventMask, &event);
  XSync(dpy, False);
  EXPECT_EQ(session.WaitForProgramExit(30), std::optional<int>(0)) << "closing did not end it";
}

class WineWindow : public testing::TestWithParam<ScreenConfig> {};

TEST_P(WineWindow, OpensCentredAtItsSize) {
  const ScreenConfig config = GetParam();
  WineSession wine(config);
  x11::Session& session = *wine;
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  const double ratio = session.Ratio();

  // 9795 x 9510 twips at the DPI, rounded.
  EXPECT_EQ(session.Width(), static_cast<int>(std::lround(9795.0 / 1440 * config.xftDpi)));
  EXPECT_EQ(session.Height(), static_cast<int>(std::lround(9510.0 / 1440 * config.xftDpi)));
  // Without a window manager Wine shows the client area alone, while the
  // window it centres includes its frame: the client area is centred across,
  // and lower by half the title bar.
  EXPECT_NEAR(session.X(), (config.width - session.Width()) / 2.0, 1.0);
  const double centredY = (config.height - session.Height()) / 2.0;
  EXPECT_GE(session.Y(), centredY - 1);
  EXPECT_LE(session.Y(), centredY + 20 * ratio) << "more than half a title bar low";

  ExpectClosesCleanly(session);
}

constexpr ScreenConfig kScreens[] = {
    {"dpi96", 1280, 1024, 96}, {"dpi144", 1920, 1200, 144}, {"dpi192", 2560, 1600, 192}};

INSTANTIATE_TEST_SUITE_P(LogPixels, WineWindow, testing::ValuesIn(kScreens),
                         [](const auto& row) { return std::string(row.param.name); });

// The behaviours of every backend, each in a session of its own that closes
// cleanly at the end.
using Harness = x11::Harness<>;
using BehaviourRow = std::tuple<ScreenConfig, window::Behaviour<Harness>>;
class WineBehaviour : public testing::TestWithParam<BehaviourRow> {};

TEST_P(WineBehaviour, Holds) {
  const auto& [screen, behaviour] = GetParam();
  WineSession wine(screen);
  x11::Session& session = *wine;
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  Harness harness(session, PacedDriver(session));
  behaviour.play(harness);
  ExpectClosesCleanly(session);
}

// No flood: Wine keeps only the last of the motion events queued when it
// reads them, so only paced moves all arrive.
constexpr window::Behaviour<Harness> kAtEveryDpi[] = {window::kBlankStart<Harness>,
                                                      window::kDragIsExact<Harness>};
INSTANTIATE_TEST_SUITE_P(EveryDpi, WineBehaviour,
                         testing::Combine(testing::ValuesIn(kScreens),
                                          testing::ValuesIn(kAtEveryDpi)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
// Its probes are in pixels of 96 dpi.
INSTANTIATE_TEST_SUITE_P(Dpi96, WineBehaviour,
                         testing::Combine(testing::Values(kScreens[0]),
                                          testing::Values(window::kDoubleClick<Harness>)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);
// Resized as a user does it, through a window manager: resized from the X
// side without one, Wine 10 keeps the window at its old size and leaves the
// added part black, where Wine 8 follows.
INSTANTIATE_TEST_SUITE_P(WindowManager, WineBehaviour,
                         testing::Combine(testing::Values(ScreenConfig{"dpi96_window_manager", 1280,
                                                                       1024, 96, true}),
                                          testing::Values(window::kCoverAndResize<Harness>)),
                         window::RowName<testing::TestParamInfo<BehaviourRow>>);

// Out across the right edge, down and back in: the moves outside still
// arrive, so the way back starts from where the pointer was outside and no
// line joins the two crossings inside.
TEST(WineWindowInput, DragThatLeavesAndComesBack) {
  WineSession wine({"dpi144", 1920, 1200, 144});
  x11::Session& session = *wine;
  ASSERT_TRUE(session.Ready());
  const int w = session.Width();
  const int h = session.Height();
  std::vector<std::pair<int, int>> path;
  for (int x = w - 120; x <= w + 90; x += 6) path.emplace_back(x, h / 2);
  for (int y = h / 2; y <= h / 2 + 90; y += 6) path.emplace_back(w + 90, y);
  for (int x = w + 90; x >= w - 120; x -= 6) path.emplace_back(x, h / 2 + 90);
  window::Driver driver = PacedDriver(session);
  driver.Drag(path);
  const Screenshot shot = x11::Drawn(session);
  EXPECT_NE(shot.At(w - 1, h / 2 + 90), kBackground) << "the way back is missing";
  EXPECT_EQ(shot.At(w - 3, h / 2 + 45), kBackground) << "the two crossings were joined inside";
  window::ExpectScreenMatches(shot, driver.Expected());
  ExpectClosesCleanly(session);
}

// A screen lower than the window: centred across, and at the top edge of
// the work area rather than centred, so the title bar stays on the screen.
TEST(WineWindowPlacement, SmallScreenKeepsTheTitleBarOnIt) {
  WineSession wine({"netbook", 1024, 600, 96});
  x11::Session& session = *wine;
  ASSERT_TRUE(session.Ready());
  EXPECT_EQ(session.Height(), 634);
  EXPECT_NEAR(session.X(), (1024 - session.Width()) / 2.0, 1.0);
  EXPECT_GT(session.Y(), 0) << "the title bar is off the screen";
  EXPECT_LE(session.Y(), 40) << "the window is not at the top edge";
  ExpectClosesCleanly(session);
}

// Another client destroying the window's X window ends the program as
// closing does: Wine keeps the window it no longer shows, and says nothing.
TEST(WineWindowLifecycle, WindowDestroyedByAnotherClientEndsTheProgram) {
  WineSession wine({"dpi96", 1280, 1024, 96});
  x11::Session& session = *wine;
  ASSERT_TRUE(session.Ready());
  XDestroyWindow(session.Dpy(), session.Form());
  XSync(session.Dpy(), False);
  EXPECT_EQ(session.WaitForProgramExit(30), std::optional<int>(0))
      << "the program outlived its window";
}

// The installer, silent, as an administrator runs it: the program and its
// licence in Program Files, a Start-menu entry, and an uninstaller that
// takes all of them away again.
TEST(WindowsInstaller, InstallsStartMenuEntryAndUninstalls) {
  struct EndAtExit {
    ~EndAtExit() { EndWine(); }
  } end;
  ASSERT_EQ(RunWine({gWine.wine, gInstaller, "/S"}), std::optional<int>(0));
  const fs::path drive = fs::path(gWine.prefix) / "drive_c";
  const fs::path folder = drive / "Program Files" / "Smoothing Sketch";
  EXPECT_GT(fs::file_size(folder / "smoothing-sketch.exe"), 0u);
  EXPECT_GT(fs::file_size(folder / "LICENSE.txt"), 0u);
  ASSERT_TRUE(fs::exists(folder / "Uninstall.exe"));
  const fs::path entry = drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" /
                         "Programs" / "Smoothing Sketch" / "Smoothing Sketch.lnk";
  EXPECT_TRUE(fs::exists(entry)) << "no Start-menu entry at " << entry;

  ASSERT_EQ(RunWine({gWine.wine, (folder / "Uninstall.exe").string(), "/S"}),
            std::optional<int>(0));
  // The uninstaller runs on from a copy of itself; the prefix's server ends
  // once that has ended too.
  ASSERT_EQ(RunWine({gWine.server, "-w"}, 60), std::optional<int>(0));
  EXPECT_FALSE(fs::exists(folder / "smoothing-sketch.exe"));
  EXPECT_FALSE(fs::exists(folder / "LICENSE.txt"));
  EXPECT_FALSE(fs::exists(entry)) << "the Start-menu entry stayed";
  EXPECT_FALSE(fs::exists(folder)) << "the program's folder stayed";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s WINE WINESERVER PROGRAM.exe INSTALLER.exe\n", argv[0]);
    return 2;
  }
  // Every Wine process takes its settings from WineEnvironment() alone, so
  // that none can reach a prefix of the user's.
  for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "WINESERVER"}) {
    unsetenv(name);
  }
  gProgram = argv[3];
  gInstaller = argv[4];
  for (const std::string& file : {gProgram, gInstaller}) {
    if (!fs::is_regular_file(file)) {
      std::fprintf(stderr, "%s is missing: build the MinGW build and run cpack there first\n",
                   file.c_str());
      return 2;
    }
  }
  std::string prefix = (fs::temp_directory_path() / "sketch-wine-XXXXXX").string();
  if (!mkdtemp(prefix.data())) return 2;
  gWine = {argv[1], argv[2], prefix};
  int status = 2;
  // wineboot returns while the prefix is still being set up; the server
  // ends once that is done.
  if (RunWine({gWine.wine, "wineboot", "--init"}, 300) == 0 &&
      RunWine({gWine.server, "-w"}, 300) == 0) {
    status = RUN_ALL_TESTS();
  } else {
    std::fprintf(stderr, "the Wine prefix %s did not boot\n", prefix.c_str());
  }
  EndWine();
  std::error_code ignored;
  fs::remove_all(prefix, ignored);
  return status;
}
