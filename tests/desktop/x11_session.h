#pragma once

// The built program under its own bare X server (optionally with a window
// manager), driven by real XTest input, with screenshots. Shared by the
// real-window test and the screenshot tool. Include GoogleTest, where it is
// used, before this header: Xlib's macros (None, Bool) break its headers.

// The toolkit's version before Xlib's macros.
#include <QtGlobal>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/desktop/child_process.h"
#include "tests/desktop/window_driver.h"
#include "tests/desktop/window_mirror.h"

extern char** environ;

namespace x11 {

using child::Clock;
using child::Spawn;
using child::Stop;
using window::Rect;
using window::Screenshot;

struct ScreenConfig {
  const char* name;
  int width;
  int height;
  int xftDpi;
  bool windowManager = false;
  // Xvnc with two RandR monitors side by side instead of Xvfb: "plain",
  // 1280 x 1024 at 96 dpi, and right of it "dense", 2560 x 1600 at 192 dpi.
  // The screen must be 3840 x 1600.
  bool twoMonitors = false;
  int depth = 24;
};
// Test rows print as their names.
inline void PrintTo(const ScreenConfig& config, std::ostream* out) { *out << config.name; }

// One X server (Xvfb, or Xvnc for two monitors, or another that a derived
// session starts) with the program running in it.
class Session {
 public:
  Session(const ScreenConfig& config, const std::string& program)
      : Session(config, std::vector<std::string>{program}) {}
  // The program as a command line, with `environment` added to the test's own.
  Session(const ScreenConfig& config, const std::vector<std::string>& command,
          const std::vector<std::string>& environment = {})
      : Session(config) {
    const std::string size = std::to_string(config.width) + "x" + std::to_string(config.height);
    // Xvfb cannot report monitors to Qt; Xvnc can. Its viewers' socket is
    // never used, but newer versions refuse to start without one.
    const std::string fault =
        config.twoMonitors
            ? StartServer(
                  {"Xvnc", "-geometry", size, "-depth", "24", "-SecurityTypes", "None", "-rfbport",
                   "-1", "-rfbunixpath", runtime_ + "/vnc", "-noreset", "-nolisten", "tcp"},
                  "/dev/null")
            : StartServer({"Xvfb", "-screen", "0", size + "x" + std::to_string(config.depth),
                           "-noreset", "-nolisten", "tcp"},
                          "");
    if (!fault.empty()) return;
    XTestFakeMotionEvent(dpy_, 0, 1, 1, CurrentTime);
    XSync(dpy_, False);
    if (config.twoMonitors && !SetMonitors()) return;
    if (config.windowManager) {
      manager_ = Spawn({"openbox", "--sm-disable"}, Environment(display_));
      if (!WaitForWindowManager()) return;
    }
    std::vector<std::string> env;
    // Qt's X11 platform gives each monitor its own ratio only from its
    // physical density.
    if (config.twoMonitors) env.push_back("QT_USE_PHYSICAL_DPI=1");
    env.insert(env.end(), environment.begin(), environment.end());
    StartProgram(command, env);
  }

  ~Session() {
    Stop(program_);
    Stop(manager_);
    if (dpy_) XCloseDisplay(dpy_);
    Stop(server_);
    // What the program printed shows with the test's own output, as when it
    // wrote there itself (a sanitizer's report, say).
    if (const std::string output = ProgramOutput(); !output.empty())
      std::fputs(output.c_str(), stderr);
    std::error_code ignored;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ready() const { return window_ != 0; }
  bool HasWindowManager() const { return config_.windowManager; }
  // On two monitors, the one the client area's corner is on: plain or dense.
  double Ratio() const { return config_.twoMonitors && x_ >= 1280 ? 2.0 : config_.xftDpi / 96.0; }
  // The client area on the screen.
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  Display* Dpy() const { return dpy_; }
  Window Form() const { return window_; }
  pid_t Program() const { return program_; }

  // The program's exit status once it ends within `seconds`, or nothing.
  std::optional<int> WaitForProgramExit(int seconds) {
    const std::optional<int> status = child::WaitForExit(program_, seconds);
    program_ = -1;
    return status;
  }
  // What the program printed.
  std::string ProgramOutput() const { return child::FileText(runtime_ + "/output.log"); }

  // The window with the window manager's frame, title bar included; the
  // client area itself without one. Nothing once the window is gone.
  std::optional<Rect> Frame() const {
    Window top = window_;
    for (;;) {
      Window rootReturn = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy_, top, &rootReturn, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root_ || parent == 0) break;
      top = parent;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy_, top, &attributes)) return std::nullopt;
    return Rect{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                attributes.height + 2 * attributes.border_width};
  }

  // A part of the screen; empty if the server cannot give it.
  Screenshot Capture(const Rect& rect) const {
    XImage* image = XGetImage(dpy_, root_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                              static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!image) return {};
    Screenshot shot{rect.width, rect.height, {}};
    shot.pixels.resize(static_cast<std::size_t>(rect.width * rect.height));
    for (int y = 0; y < rect.height; ++y) {
      for (int x = 0; x < rect.width; ++x) {
        shot.pixels[static_cast<std::size_t>(y * rect.width + x)] =
            static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu;
      }
    }
    XDestroyImage(image);
    return shot;
  }

  // Waits until the program has drawn all the input sent so far into
  // `rect`; empty then, otherwise why not.
  std::string WaitUntilDrawn(const Rect& rect, Screenshot& shot) const {
    XSync(dpy_, False);
    return window::WaitUntilCalm(
        program_, runtime_ + "/output.log", [&] { return Capture(rect); }, shot);
  }

  // Reads the client area's place and size again (after a move, say);
  // false, leaving them alone, if the window has gone.
  bool ReadGeometry() {
    XWindowAttributes attributes;
    Window child;
    if (!XGetWindowAttributes(dpy_, window_, &attributes) ||
        !XTranslateCoordinates(dpy_, window_, root_, 0, 0, &x_, &y_, &child)) {
      return false;
    }
    width_ = attributes.width;
    height_ = attributes.height;
    return true;
  }

 protected:
  // The runtime folder alone; the derived session starts the server and
  // the program.
  explicit Session(const ScreenConfig& config) : config_(config) {
    // The program's own runtime directory, which also holds what it prints.
    char runtime[] = "/tmp/sketch-x11-XXXXXX";
    if (mkdtemp(runtime)) runtime_ = runtime;
  }

  // Starts the server of `command`, which tells its display number on a
  // pipe it is given with -displayfd, prints into `output` (or the test's
  // own output when empty), connects and sets the desktop's font DPI. Empty
  // once connected, else why not.
  std::string StartServer(std::vector<std::string> command, const std::string& output) {
    int fds[2];
    if (runtime_.empty() || pipe(fds) != 0) return "no runtime folder or pipe";
    command.insert(command.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    server_ = Spawn(command, Environment(""), output);
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{fds[0], POLLIN, 0};
      if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) break;
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      return command[0] + " reported no display within 30 s";
    }
    display_ = ":" + std::to_string(std::atoi(number.c_str()));
    dpy_ = XOpenDisplay(display_.c_str());
    if (!dpy_) return "cannot open display " + display_;
    // Windows come and go while the tree is walked (a window manager makes
    // and drops its own); a request on one just gone fails, and the caller
    // sees the failure, instead of Xlib ending the whole test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    root_ = DefaultRootWindow(dpy_);
    // What a desktop's font settings tell Qt about the screen's scale.
    const std::string resources = "Xft.dpi:\t" + std::to_string(config_.xftDpi) + "\n";
    XChangeProperty(dpy_, root_, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.c_str()),
                    static_cast<int>(resources.size()));
    XSync(dpy_, False);
    return "";
  }

  // Starts the program on the server and waits for its window.
  void StartProgram(const std::vector<std::string>& command,
                    const std::vector<std::string>& environment) {
    std::vector<std::string> env = Environment(display_);
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    env.insert(env.end(), environment.begin(), environment.end());
    program_ = Spawn(command, env, runtime_ + "/output.log");
    window_ = FindWindow("Form1");
    // A window gone again (its program died) is no window.
    if (window_ && !ReadGeometry()) window_ = 0;
    if (window_) WaitForFirstFrame();
  }

  // The session's own folder: the program's runtime folder and what the
  // server needs there.
  const std::string& Folder() const { return runtime_; }

  // The test's own, with a desktop session's UTF-8 locale (without one Qt 6.8
  // prints a warning) and none of the toolkit's or another display's
  // settings.
  static std::vector<std::string> Environment(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          entry.rfind("QT_", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
          entry.rfind("LANG", 0) == 0 || entry.rfind("LC_", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("LANG=C.UTF-8");
#ifdef SKETCH_EMULATED_PROGRAM
    env.push_back("QT_X11_NO_MITSHM=1");
#endif
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
  }

 private:
  // The two monitors of `twoMonitors`; the first takes the server's one
  // output, so that it is the primary screen.
  bool SetMonitors() const {
    for (const std::vector<std::string>& monitor :
         {std::vector<std::string>{"plain", "1280/339x1024/271+0+0", "VNC-0"},
          std::vector<std::string>{"dense", "2560/339x1600/212+1280+0", "none"}}) {
      std::vector<std::string> args{"xrandr", "--setmonitor"};
      args.insert(args.end(), monitor.begin(), monitor.end());
      const pid_t xrandr = Spawn(args, Environment(display_), "/dev/null");
      if (child::WaitForExit(xrandr, 10) != 0) return false;
    }
    return true;
  }

  // A window manager has started once it frames a window: map a probe of
  // our own and wait until it is reparented (it announces itself on the root
  // window well before it handles new windows).
  bool WaitForWindowManager() const {
    const Window probe = XCreateSimpleWindow(dpy_, root_, 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(dpy_, probe);
    XSync(dpy_, False);
    bool framed = false;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!framed && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Window rootReturn = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(dpy_, probe, &rootReturn, &parent, &children, &count)) {
        if (children) XFree(children);
        framed = parent != root_;
      }
    }
    XDestroyWindow(dpy_, probe);
    XSync(dpy_, False);
    return framed;
  }

  // The viewable window of that name, at any depth: a window manager puts
  // each client inside frames of its own.
  Window Find(Window parent, const char* name, int depth) const {
    Window rootReturn, parentReturn;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, parent, &rootReturn, &parentReturn, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* title = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(dpy_, children[i], &title) && title) {
        if (std::strcmp(title, name) == 0 && XGetWindowAttributes(dpy_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
        XFree(title);
      }
      if (!found && depth > 0) found = Find(children[i], name, depth - 1);
    }
    if (children) XFree(children);
    return found;
  }

  // A window manager frames, places and focuses a new window after mapping
  // it: wait until the client area stays put, then click into it once, so
  // that a drag's first press is not spent on focusing.
  void SettleUnder(Window window) const {
    int lastX = -1, lastY = -1;
    for (int calm = 0; calm < 3;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(dpy_, window, root_, 0, 0, &x, &y, &child);
      calm = (x == lastX && y == lastY) ? calm + 1 : 0;
      lastX = x;
      lastY = y;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // Whether the program has ended, leaving it to be waited for.
  bool ProgramEnded() const { return child::HowEnded(program_).has_value(); }

  // Input starts once the window has shown its blank client area. Qt makes
  // its shared-memory backing store for that first frame, and libxcb drops
  // the connection ("error 7") when the segment's descriptor arrives in a
  // read that ends on a packet boundary, as it can when pen events flood a
  // program still starting on a loaded machine. A program that never paints
  // is left for the test to find.
  void WaitForFirstFrame() const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && !ProgramEnded()) {
      const Screenshot corner = Capture({x_, y_, 1, 1});
      if (!corner.pixels.empty() && corner.pixels[0] == window::kBackground) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Window FindWindow(const char* name) const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && !ProgramEnded()) {
      if (const Window found = Find(root_, name, 3)) {
        if (config_.windowManager) SettleUnder(found);
        return found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  ScreenConfig config_;
  pid_t server_ = -1;
  pid_t manager_ = -1;
  pid_t program_ = -1;
  std::string display_;
  std::string runtime_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

// XTest's core pointer. Qt's xcb platform gives the window device / ratio
// exactly (6.4.2 and 6.8.2, at ratios 1.5 and 2), and the program reads it
// there, not where Qt 6.4's widgets round it to a whole logical pixel.
class Input : public window::Backend {
 public:
  explicit Input(const Session& session) : session_(session) {}

  std::pair<int, int> Origin() const override { return {session_.X(), session_.Y()}; }
  void MoveTo(int x, int y, bool flush) override {
    XTestFakeMotionEvent(session_.Dpy(), 0, x, y, CurrentTime);
    if (flush) XFlush(session_.Dpy());
  }
  void Button(bool down) override {
    XTestFakeButtonEvent(session_.Dpy(), 1, down ? True : False, CurrentTime);
    XFlush(session_.Dpy());
    // A window manager holds the pointer on a press until it has decided on
    // focus; motion sent meanwhile can be lost.
    if (down && session_.HasWindowManager()) {
      XSync(session_.Dpy(), False);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  window::Logical Received(int x, int y) const override {
    return {x / session_.Ratio(), y / session_.Ratio()};
  }
  double Ratio() const override { return session_.Ratio(); }

 protected:
  const Session& session_;
};

inline window::Driver Drive(const Session& session) {
  return window::Driver(std::make_unique<Input>(session));
}

// Another window over the client area and a margin round it for a moment,
// then gone: what it covered must come back from the program.
inline void CoverBriefly(const Session& session) {
  Display* dpy = session.Dpy();
  const Window cover =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), session.X() - 10, session.Y() - 10,
                          static_cast<unsigned>(session.Width() + 20),
                          static_cast<unsigned>(session.Height() + 20), 0, 0, 0x000000);
  XMapRaised(dpy, cover);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XDestroyWindow(dpy, cover);
  XSync(dpy, False);
}

}  // namespace x11
