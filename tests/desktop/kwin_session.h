#pragma once

// The built program under its own headless KWin: a private D-Bus session
// bus, KWin on its virtual output or, where a screenshot of that fails (KWin 6
// without a GPU renders without OpenGL and offers none, or cancels it), in a
// window of a bare X server of its own (Xvfb), and for X11 clients KWin's
// Xwayland.
// Input comes from KWin's fake-input protocol, window geometry and moves from
// KWin scripts, screenshots from KWin over D-Bus or from the X server. Every
// exchange with KWin and the X server has a deadline; after the first that
// fails the session sends and waits for nothing more and Fault() says why.

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-client.h"
#include "tests/desktop/child_process.h"
#include "tests/desktop/session_room.h"
#include "tests/desktop/wayland_round_trip.h"
#include "tests/desktop/window_driver.h"
#include "tests/desktop/window_mirror.h"
#include "tests/desktop/x_resources.h"

namespace kwin {

using child::Clock;
using child::Spawn;
using window::Screenshot;
using window::SessionRoom;

// How long KWin may take over one exchange (a round trip, a D-Bus call, a
// screenshot, a script) before the session counts it as hung: far beyond
// what a busy machine needs, well within what a test may take to fail.
constexpr std::chrono::seconds kAnswerLimit{10};

inline int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// KWin's fake input device: absolute motion in logical pixels of the whole
// screen, the left button and fingers, each followed by a round trip so
// that it has reached KWin before the next is sent. Positions are wl_fixed
// (1/256 px): a whole pixel is sent exactly, and KWin hands the window the
// position less the window's own, in the same units.
class FakePointer {
 public:
  bool Connect(const std::string& socket) {
    display_ = wl_display_connect(socket.c_str());
    if (!display_) {
      fault_ = "no connection to KWin's Wayland socket";
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener{&FakePointer::Global,
                                               [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    if (!RoundTrip()) return false;
    if (!input_) {
      fault_ = "KWin offers no fake input of version 3 or later";
      return false;
    }
    org_kde_kwin_fake_input_authenticate(input_, "sketch tests", "drives the window under test");
    return RoundTrip();
  }
  ~FakePointer() {
    if (input_) org_kde_kwin_fake_input_destroy(input_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  // To a position of the screen in logical pixels; fractions to 1/256.
  void MoveTo(double x, double y) {
    if (!fault_.empty()) return;
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    RoundTrip();
  }
  void Button(bool pressed) {
    if (!fault_.empty()) return;
    org_kde_kwin_fake_input_button(
        input_, BTN_LEFT,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    RoundTrip();
    // A pause after each, as a hand's: through Xwayland a release and a press
    // sent back to back were at times both lost before they reached the
    // program, never so on a bare X server.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A finger of KWin's fake touch screen, at a position of the screen in
  // logical pixels as the pointer's; each change ends its frame.
  void TouchDown(int id, double x, double y) {
    if (!fault_.empty()) return;
    org_kde_kwin_fake_input_touch_down(input_, static_cast<uint32_t>(id), wl_fixed_from_double(x),
                                       wl_fixed_from_double(y));
    TouchFrame();
  }
  void TouchMotion(int id, double x, double y) {
    if (!fault_.empty()) return;
    org_kde_kwin_fake_input_touch_motion(input_, static_cast<uint32_t>(id), wl_fixed_from_double(x),
                                         wl_fixed_from_double(y));
    TouchFrame();
  }
  void TouchUp(int id) {
    if (!fault_.empty()) return;
    org_kde_kwin_fake_input_touch_up(input_, static_cast<uint32_t>(id));
    TouchFrame();
  }
  void TouchCancel() {
    if (!fault_.empty()) return;
    org_kde_kwin_fake_input_touch_cancel(input_);
    TouchFrame();
  }
  const std::string& Fault() const { return fault_; }

 private:
  void TouchFrame() {
    org_kde_kwin_fake_input_touch_frame(input_);
    RoundTrip();
  }

  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<FakePointer*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3) {
      self->input_ = static_cast<org_kde_kwin_fake_input*>(
          wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3));
    }
  }

  bool RoundTrip() {
    fault_ = wayland::RoundTrip(display_, kAnswerLimit, "KWin");
    return fault_.empty();
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* input_ = nullptr;
  std::string fault_;
};

// The X server KWin is hosted in: KWin draws its whole screen into one
// window there, device pixel for device pixel, and the server hands out
// any part of it. Each request waits at most kAnswerLimit for its answer.
class HostScreen {
 public:
  ~HostScreen() {
    if (connection_) xcb_disconnect(connection_);
  }

  bool Connect(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
      fault_ = "no connection to the X server " + display;
      return false;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    return true;
  }

  // KWin's window, the largest mapped one of the server's (it has no other);
  // false while there is none.
  bool FindKWin() {
    auto tree = Answer(xcb_query_tree_reply, xcb_query_tree(connection_, root_));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    long largest = 0;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      auto attributes = Answer(xcb_get_window_attributes_reply,
                               xcb_get_window_attributes(connection_, children[i]));
      auto geometry = Answer(xcb_get_geometry_reply, xcb_get_geometry(connection_, children[i]));
      if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      const long area = long{geometry->width} * geometry->height;
      if (area > largest) {
        largest = area;
        kwin_ = {geometry->x, geometry->y, geometry->width, geometry->height};
      }
    }
    return largest > 0;
  }

  // The part of KWin's screen given in device pixels; empty if the server
  // did not give it in time or it lies outside.
  Screenshot Capture(const window::Rect& rect) {
    if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
        rect.x + rect.width > kwin_.width || rect.y + rect.height > kwin_.height) {
      return {};
    }
    auto image =
        Answer(xcb_get_image_reply, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                                  static_cast<int16_t>(kwin_.x + rect.x),
                                                  static_cast<int16_t>(kwin_.y + rect.y),
                                                  static_cast<uint16_t>(rect.width),
                                                  static_cast<uint16_t>(rect.height), ~0u));
    // A 24-bit screen: 32 bits a pixel, rows unpadded.
    const std::size_t count =
        static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height);
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < 4 * count) {
      return {};
    }
    Screenshot shot{rect.width, rect.height, std::vector<std::uint32_t>(count)};
    std::memcpy(shot.pixels.data(), xcb_get_image_data(image.get()), 4 * count);
    for (std::uint32_t& pixel : shot.pixels) pixel &= 0xffffffu;
    return shot;
  }

  const std::string& Fault() const { return fault_; }

 private:
  template <class T>
  using Reply = std::unique_ptr<T, decltype(&std::free)>;

  // The answer to a request, or nothing (and a fault) after kAnswerLimit or
  // an error; xcb's own wait for it has no limit.
  template <class T, class Cookie>
  Reply<T> Answer(T* (*)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
    Reply<T> none(nullptr, &std::free);
    if (!fault_.empty()) {
      xcb_discard_reply(connection_, cookie.sequence);
      return none;
    }
    xcb_flush(connection_);
    const auto deadline = Clock::now() + kAnswerLimit;
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error)) {
        std::free(error);
        return Reply<T>(static_cast<T*>(reply), &std::free);
      }
      if (xcb_connection_has_error(connection_)) {
        fault_ = "the connection to the X server broke";
        return none;
      }
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      const int left = MillisecondsLeft(deadline);
      if (left == 0 || poll(&fd, 1, left) == 0) {
        fault_ =
            "the X server did not answer within " + std::to_string(kAnswerLimit.count()) + " s";
        return none;
      }
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  window::Rect kwin_;
  std::string fault_;
};

// Every colour the program draws: the background, the raw trace and the
// five rings; KWin's frame has others.
constexpr std::uint32_t kProgramColours[] = {
    window::kBackground, 0xe0c0e0, 0xd0d0d0, 0xc0c0c0, 0xa0a0a0, 0x808080, 0x404040};

// A rectangle in logical pixels of the screen; KWin keeps fractions.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

struct SessionConfig {
  const char* name;
  double scale;
  bool xwayland = false;  // the program on X11 through KWin's Xwayland
};

// The screen is this many logical pixels at every scale; odd, so that a
// centred window of even width lands between two pixels.
constexpr int kScreenWidth = 1281;
constexpr int kScreenHeight = 1025;

class Session {
 public:
  // `kwin` is KWin's Wayland compositor: the installed file carries a
  // capability a container may refuse to start, so a copy of it runs, under
  // its own name (KWin looks for its platform plugin only under that name).
  Session(const SessionConfig& config, const std::string& program, const std::string& kwin)
      : room_("kwin", 5), config_(config) {
    if (!room_.Made()) return;
    std::error_code error;
    const std::string copy = room_.Dir() + "/kwin_wayland";
    std::filesystem::copy_file(kwin, copy, error);
    if (error || chmod(copy.c_str(), 0700) != 0) {
      fault_ = "could not copy " + kwin;
      return;
    }
    // No animations: a window shows at once as drawn.
    std::filesystem::create_directories(room_.Dir() + "/config");
    std::ofstream(room_.Dir() + "/config/kdeglobals") << "[KDE]\nAnimationDurationFactor=0\n";
    // X11 clients draw at the scale themselves (Xwayland in device pixels,
    // Xft.dpi told them) rather than being scaled up by KWin.
    std::ofstream(room_.Dir() + "/config/kwinrc") << "[Xwayland]\nScale=" << config.scale << "\n";
    // Where X servers put their sockets; a fresh system may not have it yet.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
    if (!StartBus() || !StartCompositor(copy)) return;
    if (!pointer_.Connect(socket_)) return;
    ParkPointer();
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + room_.ProgramDir(),
                                         "XDG_RUNTIME_DIR=" + room_.ProgramDir(), "LANG=C.UTF-8"};
    if (config.xwayland && !TellXClientsTheScale()) return;
    if (config.xwayland) {
      environment.insert(environment.end(),
                         {"QT_QPA_PLATFORM=xcb", "XDG_SESSION_TYPE=x11",
                          "DISPLAY=" + xwaylandDisplay_, "XAUTHORITY=" + xwaylandAuthority_});
    } else {
      environment.insert(environment.end(), {"QT_QPA_PLATFORM=wayland", "XDG_SESSION_TYPE=wayland",
                                             "WAYLAND_DISPLAY=" + socket_});
    }
    program_ =
        Spawn({program}, child::WithSanitizerSettings(environment), room_.ProgramDir() + "/output.log");
    FindWindow();
  }

  ~Session() {
    if (program_ > 0) child::Stop(program_);
    bus_.reset();
    if (!busName_.isEmpty()) QDBusConnection::disconnectFromBus(busName_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ready() const { return ready_; }
  std::string Fault() const {
    if (!fault_.empty()) return fault_;
    return pointer_.Fault().empty() ? screen_.Fault() : pointer_.Fault();
  }
  double Scale() const { return config_.scale; }
  const std::string& Title() const { return title_; }
  // The client area and the whole window with KWin's frame, in logical
  // pixels of the screen, as KWin last reported them.
  const Area& Client() const { return client_; }
  const Area& Frame() const { return frame_; }
  FakePointer& Pointer() { return pointer_; }
  // What KWin printed: its own reasons when something fails.
  std::string KWinLog() const { return child::FileText(room_.Dir() + "/kwin.log"); }

  // The pointer near the screen's bottom-right corner, out of the window,
  // its screenshots and the corners' own actions.
  void ParkPointer() { pointer_.MoveTo(kScreenWidth - 3, kScreenHeight - 3); }

  // The client area in device pixels, as KWin shows it.
  Screenshot CaptureWindow() const {
    if (hosted_) return screen_.Capture(ClientOnScreen());
    QVariantMap options{{"include-cursor", false},
                        {"include-decoration", false},
                        {"include-shadow", false},
                        {"native-resolution", true}};
    return Capture("CaptureWindow", {QString::fromStdString(windowId_)}, options);
  }
  // The client area in device pixels of KWin's screen in the X server. KWin
  // puts each edge on the nearest device pixel; an edge exactly between two
  // goes either way by KWin's arithmetic, and KWin's frame beside the client
  // area shows which: the area shows only the program's colours.
  window::Rect ClientOnScreen() const {
    const auto device = [&](double logical) {
      return static_cast<int>(std::lround(logical * config_.scale));
    };
    const auto tie = [&](double logical) {
      const double at = logical * config_.scale;
      return std::abs(at - std::floor(at) - 0.5) < 1e-6;
    };
    const auto program = [](const Screenshot& line) {
      return !line.pixels.empty() &&
             std::all_of(line.pixels.begin(), line.pixels.end(), [](std::uint32_t p) {
               return std::find(std::begin(kProgramColours), std::end(kProgramColours), p) !=
                      std::end(kProgramColours);
             });
    };
    window::Rect rect{device(client_.x), device(client_.y),
                      device(client_.x + client_.width) - device(client_.x),
                      device(client_.y + client_.height) - device(client_.y)};
    if (tie(client_.x) && program(screen_.Capture({rect.x - 1, rect.y, 1, rect.height}))) {
      --rect.x;
    }
    if (tie(client_.y) && program(screen_.Capture({rect.x, rect.y - 1, rect.width, 1}))) {
      --rect.y;
    }
    return rect;
  }

  // Waits until the program has drawn all the input sent so far; empty
  // then, otherwise why not.
  std::string WaitUntilDrawn(Screenshot& shot) const {
    if (!Fault().empty()) return Fault();
    const std::string why = window::WaitUntilCalm(
        program_, room_.ProgramDir() + "/output.log", [&] { return CaptureWindow(); }, shot);
    return Fault().empty() ? why : Fault();
  }

  // Moves the window's frame to a logical position of the screen and reads
  // where KWin put it.
  bool MoveFrameTo(int x, int y) {
    RunScript("w.frameGeometry = {x: " + std::to_string(x) + ", y: " + std::to_string(y) +
              ", width: w.frameGeometry.width, height: w.frameGeometry.height};");
    return ReadWindow();
  }

  // Clicks the close button of KWin's title bar, at the right end of the
  // title bar, half its height in from the right and from the top; the
  // program's exit status, or nothing if it did not end.
  std::optional<int> ClickClose() {
    const double bar = client_.y - frame_.y;
    pointer_.MoveTo(std::floor(frame_.x + frame_.width - bar / 2), std::floor(frame_.y + bar / 2));
    pointer_.Button(true);
    pointer_.Button(false);
    const std::optional<int> status = child::WaitForExit(program_, 10);
    program_ = -1;
    return status;
  }
  std::string ProgramOutput() const { return child::FileText(room_.ProgramDir() + "/output.log"); }

 private:
  // Records why the session cannot go on, with the end of KWin's log.
  bool Failed(const std::string& why) const {
    if (!fault_.empty()) return false;
    const std::string log = KWinLog();
    fault_ = why + "; the end of KWin's log:\n" +
             log.substr(log.size() - std::min<std::size_t>(log.size(), 3000));
    return false;
  }

  // A session bus of our own, on a socket in our own directory.
  bool StartBus() {
    const std::string socket = room_.Dir() + "/bus";
    busAddress_ = "unix:path=" + socket;
    busDaemon_ = room_.Keep(Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_},
              {"PATH=/usr/bin:/bin"}, room_.Dir() + "/dbus.log"));
    const auto deadline = Clock::now() + kAnswerLimit;
    while (!std::filesystem::exists(socket) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    busName_ = QString::fromStdString("sketch-" + room_.Dir());
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(busAddress_), busName_));
    if (!bus_->isConnected()) return Failed("no session bus came up");
    return true;
  }

  // A bare X server that picks its own display and says which.
  bool StartX() {
    int fd = -1;
    x_ = room_.Keep(Spawn(
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
         std::to_string(static_cast<int>(std::lround(kScreenWidth * config_.scale))) + "x" +
             std::to_string(static_cast<int>(std::lround(kScreenHeight * config_.scale))) + "x24"},
        {"PATH=/usr/bin:/bin"}, room_.Dir() + "/xvfb.log", &fd));
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, MillisecondsLeft(deadline)) <= 0) break;
      char c = 0;
      if (read(fd, &c, 1) != 1) break;
      number += c;
    }
    close(fd);
    if (number.find('\n') == std::string::npos) return Failed("Xvfb named no display");
    xDisplay_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }

  std::vector<std::string> KWinEnvironment() const {
    return {"PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "HOME=" + room_.Dir(),
            "XDG_RUNTIME_DIR=" + room_.Dir(),
            "XDG_CONFIG_HOME=" + room_.Dir() + "/config",
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
            "DISPLAY=" + xDisplay_,
            "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1",
            "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"};
  }

  // KWin with Xwayland, on its virtual output or in a window of the X server
  // as large as the screen in device pixels; it starts a script that writes
  // where its X11 clients are to connect. True once that is written.
  bool StartKWin(const std::string& binary, bool hosted) {
    socket_ = room_.Dir() + "/wayland-sketch";
    const std::string whereX = room_.Dir() + "/xwayland";
    const std::string tell = room_.Dir() + "/tell-display";
    std::remove(whereX.c_str());
    std::ofstream(tell) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > "
                        << whereX << ".new && mv " << whereX << ".new " << whereX << "\n";
    chmod(tell.c_str(), 0700);
    std::vector<std::string> command{binary,       "--socket",        "wayland-sketch",
                                     "--xwayland", "--no-lockscreen", "--no-global-shortcuts"};
    if (hosted) {
      // Its window is in device pixels, and stays so when the scale is set.
      command.insert(command.end(),
                     {"--x11-display", xDisplay_, "--width",
                      std::to_string(std::lround(kScreenWidth * config_.scale)), "--height",
                      std::to_string(std::lround(kScreenHeight * config_.scale))});
    } else {
      std::ostringstream scale;
      scale << config_.scale;
      command.insert(command.end(),
                     {"--virtual", "--scale", scale.str(), "--width", std::to_string(kScreenWidth),
                      "--height", std::to_string(kScreenHeight)});
    }
    // KWin splits the command it starts at spaces, so it starts a script.
    command.insert(command.end(), {"--", tell});
    kwin_ = room_.Keep(Spawn(command, KWinEnvironment(), room_.Dir() + "/kwin.log"));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(whereX) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(whereX);
    std::getline(in, xwaylandDisplay_);
    std::getline(in, xwaylandAuthority_);
    if (xwaylandDisplay_.empty()) return Failed("KWin started no Xwayland within 30 s");
    return true;
  }

  // Whether KWin's virtual output gives a screenshot, tried with one: KWin 6
  // without a GPU renders without OpenGL and offers no screenshots (6.3) or
  // cancels every capture ("Screenshot got cancelled", 6.7).
  bool TakesScreenshots() const {
    std::string why;
    return !Capture("CaptureArea", {0, 0, 8u, 8u}, {}, &why).pixels.empty();
  }

  // KWin on its virtual output where that gives screenshots (KWin 5 with
  // Mesa's software OpenGL), else in a window of an X server, which then
  // gives them; which one is found once, by trying.
  bool StartCompositor(const std::string& binary) {
    static bool hosted = false;
    if (!hosted) {
      if (!StartKWin(binary, false)) return false;
      if (TakesScreenshots()) return true;
      room_.Stop(kwin_);
      kwin_ = -1;
      hosted = true;
    }
    hosted_ = true;
    if (!StartX() || !StartKWin(binary, true) || !SetScale() || !screen_.Connect(xDisplay_)) {
      return false;
    }
    const auto deadline = Clock::now() + kAnswerLimit;
    while (!screen_.FindKWin()) {
      if (Clock::now() >= deadline || !screen_.Fault().empty()) {
        return Failed("KWin showed no window on the X server within " +
                      std::to_string(kAnswerLimit.count()) + " s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // As a desktop session does: X11 clients learn the scale from Xft.dpi.
  bool TellXClientsTheScale() {
    if (!window::SetXftDpi({"PATH=/usr/bin:/bin", "DISPLAY=" + xwaylandDisplay_,
                            "XAUTHORITY=" + xwaylandAuthority_},
                           std::lround(96 * config_.scale), room_.Dir() + "/xresources", kAnswerLimit)) {
      return Failed("xrdb could not set Xft.dpi on Xwayland within " +
                    std::to_string(kAnswerLimit.count()) + " s");
    }
    return true;
  }

  // KWin's output at the scale, through kscreen-doctor; on another platform
  // than Wayland it would see only the screens of that platform.
  bool SetScale() {
    if (config_.scale == 1) return true;
    std::vector<std::string> env = KWinEnvironment();
    env.insert(env.end(), {"WAYLAND_DISPLAY=" + socket_, "QT_QPA_PLATFORM=wayland",
                           "KSCREEN_BACKEND_INPROCESS=1"});
    const auto outputs = child::Output({"kscreen-doctor", "-j"}, env, Clock::now() + kAnswerLimit);
    const QJsonArray list =
        outputs ? QJsonDocument::fromJson(QByteArray::fromStdString(*outputs))["outputs"].toArray()
                : QJsonArray();
    if (list.isEmpty()) return Failed("kscreen-doctor listed no outputs");
    std::ostringstream scale;
    scale << config_.scale;
    const std::string output = list.at(0)["name"].toString().toStdString();
    if (!child::Output({"kscreen-doctor", "output." + output + ".scale." + scale.str()}, env,
                       Clock::now() + kAnswerLimit)) {
      return Failed("kscreen-doctor did not set the scale");
    }
    return true;
  }

  // Runs a script with `w` the window titled Form1 and returns what it
  // printed; KWin 5 and 6 name their window lists differently.
  std::string RunScript(const std::string& body) const {
    if (!Fault().empty()) return {};
    const int n = ++scripts_;
    const std::string file = room_.Dir() + "/script" + std::to_string(n) + ".js";
    const std::string mark = "sketch" + std::to_string(n) + ":";
    std::ofstream(file)
        << "const all = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
        << "for (const w of all) if (w.caption == 'Form1') {\n"
        << body << "\n}\nprint('" << mark << "end');\n";
    const QString plugin = QString::fromStdString("sketch" + std::to_string(n));
    const QDBusMessage loaded = Call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                     {QString::fromStdString(file), plugin});
    if (loaded.arguments().isEmpty()) return {};
    const int id = loaded.arguments().at(0).toInt();
    // KWin 6 puts the script under /Scripting, KWin 5 at the root.
    const QString paths[] = {"/Scripting/Script" + QString::number(id), "/" + QString::number(id)};
    bool ran = false;
    for (const QString& path : paths) {
      QDBusMessage run =
          QDBusMessage::createMethodCall("org.kde.KWin", path, "org.kde.kwin.Script", "run");
      ran = ran || bus_->call(run, QDBus::Block, kAnswerLimit.count() * 1000).type() ==
                       QDBusMessage::ReplyMessage;
    }
    if (!ran) {
      Failed("KWin ran no script");
      return {};
    }
    std::string printed;
    const auto deadline = Clock::now() + kAnswerLimit;
    while (Clock::now() < deadline) {
      printed = Printed(mark);
      if (Finished(printed)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", {plugin});
    if (!Finished(printed)) {
      Failed("a KWin script did not finish within " + std::to_string(kAnswerLimit.count()) + " s");
    }
    return printed;
  }

  static bool Finished(const std::string& printed) {
    return printed.size() >= 4 && printed.compare(printed.size() - 4, 4, "end\n") == 0;
  }

  // The lines of KWin's log that a script printed after `mark`.
  std::string Printed(const std::string& mark) const {
    std::istringstream log(KWinLog());
    std::string line, printed;
    while (std::getline(log, line)) {
      const auto at = line.find(mark);
      if (at != std::string::npos) printed += line.substr(at + mark.size()) + "\n";
    }
    return printed;
  }

  QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments) const {
    if (!Fault().empty()) return {};
    QDBusMessage call = QDBusMessage::createMethodCall("org.kde.KWin", path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerLimit.count() * 1000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      fault_ = (method + " failed: " + reply.errorMessage()).toStdString();
    }
    return reply;
  }

  // A screenshot over D-Bus: KWin writes the image to a pipe and answers
  // with its size and format. Without one, why not becomes the fault, or
  // goes to `why` where given, and the session goes on.
  Screenshot Capture(const QString& method, QVariantList arguments, const QVariantMap& options,
                     std::string* why = nullptr) const {
    if (!Fault().empty()) return {};
    const auto failed = [&](const std::string& reason) {
      if (why) *why = reason;
      else Failed(reason);
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const auto deadline = Clock::now() + kAnswerLimit;
    // Every copy of the pipe's writing end closed here, the end of the data
    // shows when KWin closes its own.
    QDBusPendingCall pending = [&] {
      arguments << options << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
      close(fds[1]);
      QDBusMessage call = QDBusMessage::createMethodCall(
          "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", method);
      call.setArguments(arguments);
      arguments.clear();
      return bus_->asyncCall(call, kAnswerLimit.count() * 1000);
    }();
    // The call keeps a copy of the writing end until it is answered, so the
    // data ends when the answer's size of it has come (or KWin closes).
    std::string data;
    QVariantMap results;
    bool ended = false;
    std::size_t expected = 0;
    while (!(ended || (expected > 0 && data.size() >= expected)) && Clock::now() < deadline) {
      if (expected == 0 && pending.isFinished()) {
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
          close(fds[0]);
          failed((method + " failed: " + reply.errorMessage()).toStdString());
          return {};
        }
        results = qdbus_cast<QVariantMap>(reply.arguments().at(0));
        expected =
            static_cast<std::size_t>(results["stride"].toUInt()) * results["height"].toUInt();
        if (expected == 0) break;
      }
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) data.append(buffer, static_cast<std::size_t>(n));
      ended = n == 0 || (n < 0 && errno != EINTR);
    }
    close(fds[0]);
    if (expected == 0 || data.size() < expected) {
      failed(method.toStdString() + " gave no screenshot within " +
             std::to_string(kAnswerLimit.count()) + " s");
      return {};
    }
    const int width = results["width"].toInt();
    const int height = results["height"].toInt();
    const int stride = results["stride"].toInt();
    const auto format = static_cast<QImage::Format>(results["format"].toInt());
    if (width <= 0 || height <= 0 ||
        data.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) {
      failed(method.toStdString() + " gave a screenshot of no size");
      return {};
    }
    const QImage image =
        QImage(reinterpret_cast<const uchar*>(data.data()), width, height, stride, format)
            .convertToFormat(QImage::Format_RGB32);
    Screenshot shot{width, height, {}};
    shot.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < width; ++x) shot.pixels.push_back(row[x] & 0xffffffu);
    }
    return shot;
  }

  // Where KWin has the window: its id, client area and frame. KWin 5 names
  // no client area: on Wayland its buffer is the client area; on X11 it is
  // the frame less Breeze's borders, which are as wide at the sides as at
  // the bottom, and the client area's size is that of KWin's screenshot of
  // it.
  bool ReadWindow() {
    const std::string printed = RunScript(
        "const f = w.frameGeometry;\n"
        "const c = w.clientGeometry ? w.clientGeometry : w.windowId ? {x: 0, y: 0, width: 0, "
        "height: 0}\n"
        "  : w.bufferGeometry;\n"
        "print('sketch" +
        std::to_string(scripts_ + 1) +
        ":' + w.internalId +\n"
        "  ' ' + f.x + ' ' + f.y + ' ' + f.width + ' ' + f.height +\n"
        "  ' ' + c.x + ' ' + c.y + ' ' + c.width + ' ' + c.height);");
    std::istringstream line(printed);
    std::string id;
    Area frame, client;
    if (!(line >> id >> frame.x >> frame.y >> frame.width >> frame.height >> client.x >> client.y >>
          client.width >> client.height)) {
      return false;
    }
    windowId_ = id;
    frame_ = frame;
    if (client.width == 0) {
      const Screenshot shot = CaptureWindow();
      client.width = shot.width / config_.scale;
      client.height = shot.height / config_.scale;
      const double side = (frame.width - client.width) / 2;
      client.x = frame.x + side;
      client.y = frame.y + frame.height - side - client.height;
    }
    client_ = client;
    title_ = "Form1";
    return true;
  }

  // KWin knows the window before its surface shows: wait until the client
  // area shows, all background, in the same place three times running (a
  // window may first show elsewhere, and input sent there is lost).
  void FindWindow() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string shown;
    Area last;
    int still = 0;
    while (Clock::now() < deadline && Fault().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!ReadWindow()) continue;
      const Screenshot shot = CaptureWindow();
      if (shot.pixels.empty()) continue;
      const auto other = std::find_if(shot.pixels.begin(), shot.pixels.end(),
                                      [](std::uint32_t p) { return p != window::kBackground; });
      const bool same = client_.x == last.x && client_.y == last.y && client_.width == last.width &&
                        client_.height == last.height;
      still = same ? still + 1 : 0;
      last = client_;
      if (other == shot.pixels.end() && still >= 2) {
        ready_ = true;
        return;
      }
      if (other == shot.pixels.end()) continue;
      std::ostringstream seen;
      seen << "after 30 s the client area showed " << shot.width << " x " << shot.height
           << " device pixels, #" << std::hex << *other << " at pixel " << std::dec
           << other - shot.pixels.begin() << ", at " << client_.x << ", " << client_.y;
      shown = seen.str();
    }
    if (Fault().empty()) fault_ = shown.empty() ? "KWin showed no window titled Form1" : shown;
  }

  SessionRoom room_;  // first, so that it goes last
  SessionConfig config_;
  std::string busAddress_;
  QString busName_;
  std::unique_ptr<QDBusConnection> bus_;
  std::string xDisplay_;
  std::string xwaylandDisplay_;
  std::string xwaylandAuthority_;
  std::string socket_;
  pid_t busDaemon_ = -1;
  pid_t x_ = -1;
  pid_t kwin_ = -1;
  pid_t program_ = -1;
  FakePointer pointer_;
  std::string windowId_;
  std::string title_;
  Area client_, frame_;
  bool ready_ = false;
  mutable HostScreen screen_;
  bool hosted_ = false;
  mutable int scripts_ = 0;
  mutable std::string fault_;
};

// The fake pointer and touch screen, in logical pixels of the screen from
// the client area's top-left corner, which KWin may keep at a fraction of a logical pixel:
// each position is aimed at the whole logical pixel of the window, and the
// window receives what is left after KWin takes the window's position off.
class Input : public window::Backend {
 public:
  explicit Input(Session& session) : session_(session) {}

  // The client area's corner to the whole pixel; the moves undo that.
  std::pair<int, int> Origin() const override {
    return {static_cast<int>(std::lround(session_.Client().x)),
            static_cast<int>(std::lround(session_.Client().y))};
  }
  void MoveTo(int screenX, int screenY, bool) override {
    const auto [x, y] = OnScreen(screenX, screenY);
    session_.Pointer().MoveTo(x, y);
  }
  void Button(bool down) override { session_.Pointer().Button(down); }
  window::Logical Received(int x, int y) const override {
    return {Arrived(session_.Client().x, x), Arrived(session_.Client().y, y)};
  }
  void TouchDown(int id, int screenX, int screenY) override {
    const auto [x, y] = OnScreen(screenX, screenY);
    session_.Pointer().TouchDown(id, x, y);
  }
  void TouchMove(int id, int screenX, int screenY) override {
    const auto [x, y] = OnScreen(screenX, screenY);
    session_.Pointer().TouchMotion(id, x, y);
  }
  void TouchUp(int id) override { session_.Pointer().TouchUp(id); }
  bool TouchCancel() override {
    session_.Pointer().TouchCancel();
    return true;
  }
  double Ratio() const override { return session_.Scale(); }
  bool Park() override {
    session_.ParkPointer();
    return true;
  }

 private:
  // Where KWin takes a position given from the whole pixel of the corner.
  std::pair<double, double> OnScreen(int screenX, int screenY) const {
    const auto [originX, originY] = Origin();
    return {session_.Client().x + (screenX - originX), session_.Client().y + (screenY - originY)};
  }
  // The position sent in wl_fixed, less the window's, in wl_fixed again.
  static double Arrived(double origin, int offset) {
    const double sent = wl_fixed_to_double(wl_fixed_from_double(origin + offset));
    return wl_fixed_to_double(wl_fixed_from_double(sent - origin));
  }
  Session& session_;
};

inline window::Driver Drive(Session& session) {
  return window::Driver(std::make_unique<Input>(session));
}

}  // namespace kwin
