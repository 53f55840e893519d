// The built program, started as a user starts it, under its own bare X
// server, driven by real XTest input and checked by screenshots against the
// program's own drawing code run here on the positions the window received.

// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stroke_tracking.h"

// Starts an Xvfb server and the program inside it, sends button and motion events through XTest,
// and compares what the server shows with a picture drawn in this process. Session owns both child
// processes and the display connection, and finds the window. Driver sends each input event and
// feeds the same left-button moves to TrackMove on its own pixel buffer. A test builds a ready
// Session first, then a Driver on it, plays a path, waits for the program to go quiet and compares
// pixel by pixel. Both sides must see the same reports in the same order, or the pictures drift
// apart.
extern char** environ;

namespace {

// Set by main from the command line before the tests run; Session's constructor starts it.
std::string gProgram;

using Clock = std::chrono::steady_clock;
// Has no alpha byte, because captures and Driver's expected pixels are both masked to 24 bits
// before they are compared.
constexpr std::uint32_t kBackground = 0xe0e0e0;

// Returns the child's pid, or -1 if it could not be started. The pointer arrays borrow the strings
// of args and env, so both vectors must outlive the call; each array ends in the null pointer that
// posix_spawnp requires.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Zero and negative pids are skipped because kill would take them as a process group or as every
// process it may signal. The wait reaps the child and blocks until it has exited.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// User plus system CPU time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  // The second field is the command name in parentheses, which may itself hold spaces or
  // parentheses. Cutting after the last ')' and the space behind it leaves field 3 first; the loop
  // drops fields 3 to 13, so the next two reads are 14 and 15, user and system time.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// Pixels lie row by row from the top left, so in a 653 wide shot (2, 1) is element 655. At does
// not check its range. The default equality also compares the sizes.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};

// One virtual screen: its size in device pixels and the font dpi announced on it. Session::Ratio
// divides that dpi by 96, so 144 means a ratio of 1.5.
struct ScreenConfig {
  const char* name;
  int width;
  int height;
  int xftDpi;
};

void PrintTo(const ScreenConfig& config, std::ostream* out) { *out << config.name; }

// One Xvfb with the program running in it.
class Session {
 public:
  // Any step that fails returns early and leaves window_ at 0, so Ready() is the one thing a test
  // has to check before it uses the session.
  explicit Session(const ScreenConfig& config) : config_(config) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string size =
        std::to_string(config.width) + "x" + std::to_string(config.height) + "x24";
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-noreset",
                     "-nolisten", "tcp"},
                    Environment(""));
    // This process must drop its write end before reading: if the server dies without reporting a
    // display number, the read then ends with 0 instead of blocking for good.
    close(fds[1]);
    char number[16] = {};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0) return;
    display_ = ":" + std::to_string(std::atoi(number));
    dpy_ = XOpenDisplay(display_.c_str());
    if (!dpy_) return;
    root_ = DefaultRootWindow(dpy_);
    // What a desktop's font settings tell Qt about the screen's scale.
    const std::string resources = "Xft.dpi:\t" + std::to_string(config.xftDpi) + "\n";
    // The property must be in place before the program starts, since Qt reads the dpi from it; the
    // XSync below makes sure the server has handled it by then.
    XChangeProperty(dpy_, root_, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.c_str()),
                    static_cast<int>(resources.size()));
    // Parks the pointer in the corner, away from the middle of the screen where the window is
    // expected to open.
    XTestFakeMotionEvent(dpy_, 0, 1, 1, CurrentTime);
    XSync(dpy_, False);
    program_ = Spawn({gProgram}, Environment(display_));
    window_ = FindWindow("Form1");
    if (window_) ReadGeometry();
  }

  // The program goes first, while its server still runs, then this connection, then the server.
  // After a partial start the pids are still -1 and dpy_ null, and those steps do nothing.
  ~Session() {
    Stop(program_);
    if (dpy_) XCloseDisplay(dpy_);
    Stop(server_);
  }

  bool Ready() const { return window_ != 0; }
  double Ratio() const { return config_.xftDpi / 96.0; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Display* Dpy() const { return dpy_; }
  Window Form() const { return window_; }
  pid_t ProgramPid() const { return program_; }

  // Translating the window's own origin gives its place on the root window, which Capture and
  // Driver::MoveTo count from. The values are a snapshot: they do not follow a later resize unless
  // this is called again.
  void ReadGeometry() {
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy_, window_, &attributes);
    Window child;
    XTranslateCoordinates(dpy_, window_, root_, 0, 0, &x_, &y_, &child);
    width_ = attributes.width;
    height_ = attributes.height;
  }

  // Reads from the root window, so the shot shows what is really on screen, including anything
  // that covers the form. The rectangle has to lie wholly on the screen, or XGetImage fails.
  Screenshot Capture(int width, int height) const {
    Screenshot shot{width, height, {}};
    XImage* image = XGetImage(dpy_, root_, x_, y_, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    shot.pixels.resize(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        shot.pixels[static_cast<std::size_t>(y * width + x)] =
            static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu;
      }
    }
    XDestroyImage(image);
    return shot;
  }

  // Waits until the program has stopped using CPU and the screen has stopped
  // changing: under a flood it paints only when its queue runs dry, so a
  // stable screen alone proves nothing.
  Screenshot WaitUntilDrawn(int width, int height) const {
    XSync(dpy_, False);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    long ticks = CpuTicks(program_);
    Screenshot shot = Capture(width, height);
    int calm = 0;
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const long now = CpuTicks(program_);
      Screenshot next = Capture(width, height);
      // Any CPU use or changed pixel starts the count again. Three calm rounds in a row mean about
      // 450 ms without either.
      calm = (now == ticks && next == shot) ? calm + 1 : 0;
      ticks = now;
      shot = std::move(next);
      if (calm >= 3) return shot;
    }
    ADD_FAILURE() << "the program was still drawing after 60 s";
    return shot;
  }

 private:
  // Copies this process's environment without DISPLAY and the QT_ variables, so that the caller's
  // desktop and Qt settings can't change the scale or platform under test. With an empty display,
  // as for the server, no DISPLAY is set at all.
  std::vector<std::string> Environment(const std::string& display) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_", 0) == 0) continue;
      env.push_back(entry);
    }
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
  }

  // Polls every 50 ms for up to 30 s and returns 0 if nothing turns up. Only direct children of
  // the root are searched, which is enough without a window manager to put frames around them. The
  // window must also be viewable, so a titled but still unmapped one is not taken too early.
  Window FindWindow(const char* name) const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      Window rootReturn, parent;
      Window* children = nullptr;
      unsigned count = 0;
      XQueryTree(dpy_, root_, &rootReturn, &parent, &children, &count);
      Window found = 0;
      for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(dpy_, children[i], &title) && title) {
          if (std::strcmp(title, name) == 0 &&
              XGetWindowAttributes(dpy_, children[i], &attributes) &&
              attributes.map_state == IsViewable) {
            found = children[i];
          }
          XFree(title);
        }
      }
      if (children) XFree(children);
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  ScreenConfig config_;
  pid_t server_ = -1;
  pid_t program_ = -1;
  std::string display_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

// Real input sent to the server, mirrored into the program's own drawing
// code with the positions the window receives: whole logical pixels,
// rounded half up, in centimetres at 96 logical dpi.
class Driver {
 public:
  // Sizes are rounded up so the buffer covers either width accepted at ratio 1.5: 653 * 1.5 =
  // 979.5 gives 980. surface_ points into pixels_, which must therefore be declared before it and
  // never be resized.
  explicit Driver(const Session& session)
      : session_(session),
        ratio_(session.Ratio()),
        width_(static_cast<int>(std::ceil(653 * ratio_))),
        height_(static_cast<int>(std::ceil(634 * ratio_))),
        pixels_(static_cast<std::size_t>(width_ * height_), 0xff000000u | kBackground),
        surface_({pixels_.data(), width_, height_, width_}, {96.0, 96.0, ratio_}) {
    ResetStroke(stroke_);
  }

  // Only button 1 begins a stroke. Other buttons reach the program but leave the expected picture
  // alone, so they must draw nothing there.
  void Press(unsigned button) {
    XTestFakeButtonEvent(session_.Dpy(), button, True, CurrentTime);
    if (button == 1) {
      left_ = true;
      ResetStroke(stroke_);
    }
    XFlush(session_.Dpy());
  }
  void Release(unsigned button) {
    XTestFakeButtonEvent(session_.Dpy(), button, False, CurrentTime);
    if (button == 1) left_ = false;
    XFlush(session_.Dpy());
  }
  // Device pixels from the client area's top-left corner.
  void MoveTo(int x, int y, bool flush = true) {
    // Mirroring a repeated position would add a report the program never gets. The starting value
    // of -1 lets the first real position through.
    if (x == lastX_ && y == lastY_) return;  // the server reports no motion
    lastX_ = x;
    lastY_ = y;
    XTestFakeMotionEvent(session_.Dpy(), 0, session_.X() + x, session_.Y() + y, CurrentTime);
    // Without a flush, requests gather in Xlib's buffer and reach the server in bursts; Release
    // flushes whatever is left.
    if (flush) XFlush(session_.Dpy());
    if (left_) {
      // At ratio 1.5, device x 100 gives floor(66.67 + 0.5) = 67, and so does 101. Both are still
      // tracked, as two separate reports.
      const double lx = std::floor(x / ratio_ + 0.5);
      const double ly = std::floor(y / ratio_ + 0.5);
      TrackMove(stroke_, surface_, {CmFromLogical(lx, 96.0), CmFromLogical(ly, 96.0)});
    }
  }

  std::uint32_t Expected(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y * width_ + x)] & 0xffffffu;
  }

 private:
  const Session& session_;
  double ratio_;
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
  SketchSurface surface_;
  Stroke stroke_;
  bool left_ = false;
  int lastX_ = -1;
  int lastY_ = -1;
};

// Compares the client area on screen with the in-process drawing; the
// failure says where and how many pixels differ.
void ExpectScreenMatches(const Screenshot& shot, const Driver& driver) {
  // The && means differing grows only on a mismatch, and the post-increment is 0 just for the
  // first one, so a single position is described while all are counted.
  int differing = 0;
  std::ostringstream first;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (shot.At(x, y) != driver.Expected(x, y) && differing++ == 0) {
        first << "first at (" << x << ", " << y << "): screen #" << std::hex << shot.At(x, y)
              << ", expected #" << driver.Expected(x, y);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "pixels differ from the in-process drawing; " << first.str();
}

// Background, raw trace and the five rings, finest first.
void ExpectOnlySystemColours(const Screenshot& shot) {
  const std::set<std::uint32_t> allowed{kBackground, 0xe0c0e0, 0xd0d0d0, 0xc0c0c0,
                                        0xa0a0a0,    0x808080, 0x404040};
  // The set reduces the shot to its distinct colours, giving one failure per stray colour instead
  // of one per pixel. Blended edge pixels would show up here too.
  std::set<std::uint32_t> seen(shot.pixels.begin(), shot.pixels.end());
  for (const std::uint32_t colour : seen) {
    EXPECT_TRUE(allowed.count(colour)) << "colour #" << std::hex << colour << " on screen";
  }
}

// A curved path through the client area with slow and fast parts, in device
// pixels; consecutive points differ.
std::vector<std::pair<int, int>> CurvedPath(int width, int height, int reports) {
  // Points stay between a tenth and nine tenths of each side, for example x from 65 to 587 at
  // width 653. Repeated points are dropped, so the path can be shorter than reports; callers read
  // path[0], so reports must be at least 1.
  std::vector<std::pair<int, int>> path;
  double t = 0;
  for (int i = 0; i < reports; ++i) {
    // Speed swings between a crawl and fast flicks.
    t += 0.002 + 0.02 * std::pow(std::sin(i * 0.05), 8);
    const int x = static_cast<int>(width * (0.5 + 0.4 * std::sin(3 * t + 0.3)));
    const int y = static_cast<int>(height * (0.5 + 0.4 * std::sin(2 * t)));
    if (path.empty() || path.back() != std::make_pair(x, y)) path.emplace_back(x, y);
  }
  return path;
}

// Runs the same test once for each row of Screens below.
class RealWindow : public testing::TestWithParam<ScreenConfig> {};

TEST_P(RealWindow, OpensCentredEmptyAndDrawsEveryReportExactly) {
  const ScreenConfig config = GetParam();
  Session session(config);
  ASSERT_TRUE(session.Ready()) << "no window named Form1 appeared";
  const double ratio = session.Ratio();

  // 1306 at ratio 2. At ratio 1.5 the exact width falls halfway between two pixels, so that case
  // accepts both neighbours.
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

  const int w = session.Width();
  const int h = session.Height();
  Screenshot shot = session.WaitUntilDrawn(w, h);
  // ASSERT stops at the first wrong pixel; otherwise a bad window could report hundreds of
  // thousands of failures.
  for (const std::uint32_t pixel : shot.pixels) {
    ASSERT_EQ(pixel, kBackground) << "a new window shows only the background";
  }

  Driver driver(session);
  const auto path = CurvedPath(w, h, 400);
  // The pointer is put on the first point before the press, so the stroke begins there. The loop's
  // first MoveTo repeats that point and is dropped.
  driver.MoveTo(path[0].first, path[0].second);
  driver.Press(1);
  for (const auto& [x, y] : path) driver.MoveTo(x, y);
  driver.Release(1);
  shot = session.WaitUntilDrawn(w, h);
  ExpectScreenMatches(shot, driver);
  ExpectOnlySystemColours(shot);
  // The README's screenshot comes from here.
  if (const char* file = std::getenv("SKETCH_SCREENSHOT"); file && ratio == 1.0) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (const std::uint32_t p : shot.pixels) {
      // Each cast keeps the low eight bits, so 0xe0c0e0 goes out as the bytes e0, c0, e0, the
      // order a P6 file wants.
      out.put(static_cast<char>(p >> 16)).put(static_cast<char>(p >> 8)).put(static_cast<char>(p));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, RealWindow,
                         testing::Values(ScreenConfig{"dpi96", 1280, 1024, 96},
                                         ScreenConfig{"ratio2", 2560, 1600, 192},
                                         ScreenConfig{"ratio1point5", 1920, 1200, 144}),
                         [](const auto& row) { return std::string(row.param.name); });

// At 96 dpi the ratio is 1, so device and logical pixels are the same in the tests below.
constexpr ScreenConfig kPlain{"dpi96", 1280, 1024, 96};

TEST(RealWindowInput, DoubleClickSecondPressStartsANewStroke) {
  Session session(kPlain);
  ASSERT_TRUE(session.Ready());
  Driver driver(session);
  driver.MoveTo(100, 100);
  driver.Press(1);
  driver.MoveTo(102, 100);
  driver.MoveTo(104, 100);
  driver.Release(1);
  driver.Press(1);  // quick and close: a double-click
  driver.MoveTo(104, 160);
  driver.MoveTo(104, 170);
  driver.Release(1);
  const Screenshot shot = session.WaitUntilDrawn(session.Width(), session.Height());
  // (104, 130) lies on the straight line from the first stroke's end at (104, 100) to the second's
  // first move at (104, 160), so a joined trace would colour it.
  EXPECT_EQ(shot.At(104, 130), kBackground) << "the two strokes were joined";
  ExpectScreenMatches(shot, driver);
}

// Thousands of moves are sent without flushing one by one, so they pile up in the program's queue.
// If it merged any of them, its strokes would be built from fewer positions than Driver's and the
// pictures would differ.
TEST(RealWindowInput, FloodOfMovesIsNotMerged) {
  Session session(kPlain);
  ASSERT_TRUE(session.Ready());
  Driver driver(session);
  const auto path = CurvedPath(session.Width(), session.Height(), 6000);
  driver.MoveTo(path[0].first, path[0].second);
  driver.Press(1);
  for (const auto& [x, y] : path) driver.MoveTo(x, y, false);
  driver.Release(1);
  const Screenshot shot = session.WaitUntilDrawn(session.Width(), session.Height());
  ExpectScreenMatches(shot, driver);
}

TEST(RealWindowInput, CoveringAndEnlargingKeepThePicture) {
  Session session(kPlain);
  ASSERT_TRUE(session.Ready());
  Driver driver(session);
  const int w = session.Width();
  const int h = session.Height();
  const auto path = CurvedPath(w, h, 300);
  driver.MoveTo(path[0].first, path[0].second);
  driver.Press(1);
  for (const auto& [x, y] : path) driver.MoveTo(x, y);
  driver.Release(1);
  session.WaitUntilDrawn(w, h);

  Display* dpy = session.Dpy();
  // Reaches 10 pixels past the form on every side, so the whole client area is hidden and later
  // exposed again.
  const Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), session.X() - 10,
                                           session.Y() - 10, static_cast<unsigned>(w + 20),
                                           static_cast<unsigned>(h + 20), 0, 0, 0x000000);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  // Leaves the cover up long enough to be a real covering before it is removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XDestroyWindow(dpy, cover);
  XSync(dpy, False);
  ExpectScreenMatches(session.WaitUntilDrawn(w, h), driver);

  // The top-left corner stays put, so the session's X and Y still hold, but its stored width and
  // height are now old; the new size is passed by hand. At 853 by 734 the window still fits on the
  // 1280 by 1024 screen.
  XResizeWindow(dpy, session.Form(), static_cast<unsigned>(w + 200),
                static_cast<unsigned>(h + 100));
  XSync(dpy, False);
  const Screenshot bigger = session.WaitUntilDrawn(w + 200, h + 100);
  // Driver's buffer has only the original size, so the enlarged shot is cropped to its top-left w
  // by h before the comparison.
  Screenshot old{w, h, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) old.pixels.push_back(bigger.At(x, y));
  }
  ExpectScreenMatches(old, driver);
  // A point in the newly added corner, outside the old picture on both axes.
  EXPECT_EQ(bigger.At(w + 150, h + 50), kBackground);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes GoogleTest's own flags out of argv first, so the first argument left over is the
  // program's path.
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
    return 2;
  }
  gProgram = argv[1];
  return RUN_ALL_TESTS();
}
