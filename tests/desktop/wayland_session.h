#pragma once

// The built program under its own headless Wayland compositor (sway, on
// pixman, started as an unprivileged user when the test runs as root),
// driven by a virtual pointer, with screenshots from grim.

#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

#include "tests/desktop/child_process.h"
#include "tests/desktop/session_room.h"
#include "tests/desktop/wayland_round_trip.h"
#include "tests/desktop/window_driver.h"
#include "tests/desktop/window_mirror.h"
#include "virtual-pointer-client.h"

namespace wayland {

using child::Clock;
using child::Spawn;
using child::WaitForExit;
using window::Rect;
using window::Screenshot;

// How long the compositor may take over one exchange (a round trip, a
// screenshot, a command) before the session counts it as hung: far beyond
// what a busy machine or an emulated test needs, well within what a test
// may take to fail.
constexpr std::chrono::seconds kAnswerLimit{10};

// A pointer of our own on the compositor's seat: absolute motion in logical
// pixels of the output, buttons, a frame after each and a round trip, so
// each event has reached the compositor before the next is sent. After the
// first exchange that fails, nothing more is sent and Fault() says why.
//
// The compositor maps an absolute position as x / extent * width in floating
// point and hands it on in 1/256 px: sway 1.10 with libwayland 1.23 truncates,
// sway 1.7 with libwayland 1.21 rounds to nearest. Aimed at the whole pixel
// itself, a position may land 1/256 px short of it after truncation (102.996
// for 103). So the extent counts kUnitsPerPixel units a pixel and each
// position is aimed one unit (a quarter of 1/256 px) inside its pixel, which
// either way lands on the whole pixel exactly.
class VirtualPointer {
 public:
  bool Connect(const std::string& socket, int outputWidth, int outputHeight) {
    width_ = outputWidth;
    height_ = outputHeight;
    display_ = wl_display_connect(socket.c_str());
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener{&VirtualPointer::Global,
                                               [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    if (!RoundTrip()) return false;
    if (!manager_) {
      fault_ = "the compositor offers no virtual pointer";
      return false;
    }
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
    return RoundTrip();
  }
  ~VirtualPointer() {
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  void MoveTo(int x, int y) {
    if (!fault_.empty()) return;
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, ++time_, Aim(x), Aim(y),
                                            static_cast<uint32_t>(width_) * kUnitsPerPixel,
                                            static_cast<uint32_t>(height_) * kUnitsPerPixel);
    Frame();
  }
  void Button(bool pressed) {
    if (!fault_.empty()) return;
    constexpr uint32_t kLeft = 0x110;  // BTN_LEFT
    zwlr_virtual_pointer_v1_button(pointer_, ++time_, kLeft, pressed ? 1 : 0);
    Frame();
  }
  // Why the compositor stopped taking input, or nothing.
  const std::string& Fault() const { return fault_; }

 private:
  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t) {
    auto* self = static_cast<VirtualPointer*>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
      self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
  }
  static constexpr uint32_t kUnitsPerPixel = 1024;
  static uint32_t Aim(int pixel) { return static_cast<uint32_t>(pixel) * kUnitsPerPixel + 1; }
  void Frame() {
    zwlr_virtual_pointer_v1_frame(pointer_);
    RoundTrip();
  }

  bool RoundTrip() {
    fault_ = wayland::RoundTrip(display_, kAnswerLimit, "the compositor");
    return fault_.empty();
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  int width_ = 0, height_ = 0;
  uint32_t time_ = 0;
  std::string fault_;
};

struct OutputConfig {
  const char* name;
  int width;  // logical pixels; odd, so that a centred window lands on whole pixels
  int height;
  double scale;  // of a size whose device size is whole
  // A second output right of the first, of the same logical size at scale 2.
  bool secondOutput = false;
};

class Session {
 public:
  Session(const OutputConfig& config, const std::string& program)
      : room_("compositor", 5), config_(config) {
    if (!room_.Made()) return;
    const std::string configFile = room_.Dir() + "/config";
    std::ofstream(configFile) << "xwayland disable\n"
                              << "default_border none\n"
                              << "default_floating_border none\n"
                              << "output HEADLESS-1 resolution "
                              << std::lround(config.width * config.scale) << "x"
                              << std::lround(config.height * config.scale) << " scale "
                              << config.scale << " position 0 0"
                              << "\n"
                              << "for_window [title=\"Form1\"] floating enable\n";
    if (config.secondOutput) {
      std::ofstream(configFile, std::ios::app)
          << "output HEADLESS-2 resolution " << config.width * 2 << "x" << config.height * 2
          << " scale 2 position " << config.width << " 0\n";
    }
    std::vector<std::string> command{"sway", "-c", configFile};
    // sway refuses to run as root.
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) return;
      if (chown(room_.Dir().c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          chown(configFile.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        return;
      }
      command.insert(command.begin(),
                     {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                      "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    }
    compositor_ = room_.Keep(
        Spawn(command,
              {"PATH=/usr/bin:/bin", "HOME=" + room_.Dir(), "XDG_RUNTIME_DIR=" + room_.Dir(),
               "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
               "WLR_HEADLESS_OUTPUTS=" + std::string(config.secondOutput ? "2" : "1")},
              room_.ProgramDir() + "/compositor.log"));
    socket_ = room_.Dir() + "/wayland-1";
    if (!WaitForCompositor()) return;
    // The pointer must exist before the program starts, or Qt binds none.
    // Absolute motion spans all outputs.
    const int layoutWidth = config.secondOutput ? 2 * config.width : config.width;
    if (!pointer_.Connect(socket_, layoutWidth, config.height)) return;
    ParkPointer();
    // A desktop session's UTF-8 locale: without one Qt 6.8 prints a warning.
    std::vector<std::string> environment{
        "PATH=/usr/bin:/bin", "HOME=" + room_.ProgramDir(),      "XDG_RUNTIME_DIR=" + room_.ProgramDir(),
        "LANG=C.UTF-8",       "XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + socket_};
    program_ =
        Spawn({program}, child::WithSanitizerSettings(environment), room_.ProgramDir() + "/output.log");
    FindWindow();
  }

  ~Session() {
    if (program_ > 0) child::Stop(program_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ready() const { return ready_; }
  // Why the compositor stopped answering, or nothing; once it has, the
  // session sends and waits for nothing more.
  std::string Fault() const { return pointer_.Fault().empty() ? fault_ : pointer_.Fault(); }
  double Scale() const { return config_.scale; }
  const std::string& Title() const { return title_; }
  const std::string& AppId() const { return appId_; }
  // The client area in logical pixels of the output.
  const Rect& Window() const { return window_; }
  VirtualPointer& Pointer() { return pointer_; }
  // The virtual pointer, in logical pixels of the output: the window
  // receives the whole logical pixel sent (see VirtualPointer).
  std::pair<int, int> Origin() const { return {window_.x, window_.y}; }
  void MoveTo(int x, int y) { pointer_.MoveTo(x, y); }
  void Button(bool down) { pointer_.Button(down); }

  // The pointer in the output's bottom-right corner, out of the window and
  // of any screenshot of it.
  void ParkPointer() { pointer_.MoveTo(config_.width - 1, config_.height - 1); }

  // The scale of the output at a logical x; grim would take the largest.
  double ScaleAt(int x) const {
    return config_.secondOutput && x >= config_.width ? 2 : config_.scale;
  }

  // A part of the output in logical pixels, in device pixels. The compositor
  // puts each edge of a window on the device pixel nearest to it (half a
  // pixel up); grim would resample an area that starts between two, so at a
  // fractional scale the whole output is taken and cut here.
  Screenshot Capture(const Rect& rect) const {
    const double scale = ScaleAt(rect.x);
    const bool whole = scale == std::floor(scale);
    std::ostringstream geometry;
    geometry << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    std::vector<std::string> command{"grim", "-t", "ppm", "-s", std::to_string(scale)};
    if (whole) command.insert(command.end(), {"-g", geometry.str()});
    command.push_back("-");
    const Screenshot shot =
        ReadPpm(Ask(command, {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + room_.ProgramDir(),
                              "WAYLAND_DISPLAY=" + socket_}));
    if (whole || shot.pixels.empty()) return shot;
    const auto edge = [&](int logical) { return static_cast<int>(std::lround(logical * scale)); };
    const int left = edge(rect.x), top = edge(rect.y);
    Screenshot part{edge(rect.x + rect.width) - left, edge(rect.y + rect.height) - top, {}};
    if (left < 0 || top < 0 || left + part.width > shot.width || top + part.height > shot.height) {
      return {};
    }
    for (int y = 0; y < part.height; ++y) {
      for (int x = 0; x < part.width; ++x) part.pixels.push_back(shot.At(left + x, top + y));
    }
    return part;
  }
  Screenshot CaptureWindow() const { return Capture(window_); }

  // Waits until the program has drawn all the input sent so far; empty
  // then, otherwise why not.
  std::string WaitUntilDrawn(Screenshot& shot) const {
    if (!Fault().empty()) return Fault();
    const std::string why = window::WaitUntilCalm(
        program_, room_.ProgramDir() + "/output.log", [&] { return CaptureWindow(); }, shot);
    return Fault().empty() ? why : Fault();
  }

  // Runs compositor commands on the window, such as "resize set 80 60, move
  // container to output HEADLESS-2", and reads where it went; false unless
  // every command succeeded.
  bool CommandWindow(const std::string& command) {
    const std::string reply = RunCompositorCommand("[title=\"Form1\"] " + command);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QJsonObject node;
    if (!FindForm1(CompositorTree(), node)) return false;
    ReadWindowRect(node);
    return reply.find("\"success\": true") != std::string::npos &&
           reply.find("\"success\": false") == std::string::npos;
  }

  // Asks the compositor to close the window, as its close button would;
  // the program's exit status, or nothing if it did not end.
  std::optional<int> CloseWindow() {
    RunCompositorCommand("[title=\"Form1\"] kill");
    return Ended(WaitForExit(program_, 10));
  }
  // Ends the compositor under the running program.
  std::optional<int> StopCompositorUnderProgram() {
    StopCompositor();
    return Ended(WaitForExit(program_, 10));
  }
  // What the program printed.
  std::string ProgramOutput() const { return child::FileText(room_.ProgramDir() + "/output.log"); }

 private:
  // A binary PPM (P6, width, height, 255, then RGB), or nothing.
  static Screenshot ReadPpm(const std::string& data) {
    Screenshot shot;
    std::istringstream header(data);
    std::string magic;
    int maxValue = 0;
    header >> magic >> shot.width >> shot.height >> maxValue;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const auto count = static_cast<std::size_t>(shot.width * shot.height);
    if (magic != "P6" || data.size() < start + 3 * count) return {};
    shot.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start + 3 * i);
      shot.pixels[i] = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
    return shot;
  }

  std::optional<int> Ended(std::optional<int> status) {
    program_ = -1;
    return status;
  }
  void StopCompositor() {
    room_.Stop(compositor_);
    compositor_ = -1;
  }

  std::string IpcSocket() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(room_.Dir(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("sway-ipc.", 0) == 0) return entry.path().string();
    }
    return {};
  }

  bool WaitForCompositor() const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (std::filesystem::exists(socket_) && !IpcSocket().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string RunCompositorCommand(const std::string& command,
                                   const std::string& type = "command") const {
    return Ask({"swaymsg", "-s", IpcSocket(), "-t", type, command}, {"PATH=/usr/bin:/bin"});
  }

  // A client's answer from the compositor, within kAnswerLimit; after the
  // first that does not come, nothing more is asked.
  std::string Ask(const std::vector<std::string>& command,
                  const std::vector<std::string>& environment) const {
    if (!Fault().empty()) return {};
    const auto answer = child::Output(command, environment, Clock::now() + kAnswerLimit);
    if (!answer) {
      fault_ = command[0] + " failed or got no answer from the compositor within " +
               std::to_string(kAnswerLimit.count()) + " s";
    }
    return answer.value_or("");
  }

  QJsonObject CompositorTree() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(RunCompositorCommand("", "get_tree")))
        .object();
  }

  void ReadWindowRect(const QJsonObject& node) {
    const QJsonObject rect = node["rect"].toObject();
    const QJsonObject inner = node["window_rect"].toObject();
    window_ = {rect["x"].toInt() + inner["x"].toInt(), rect["y"].toInt() + inner["y"].toInt(),
               inner["width"].toInt(), inner["height"].toInt()};
  }

  static bool FindForm1(const QJsonObject& node, QJsonObject& found) {
    if (node["name"].toString() == "Form1") {
      found = node;
      return true;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      for (const auto child : node[children].toArray()) {
        if (FindForm1(child.toObject(), found)) return true;
      }
    }
    return false;
  }

  // The compositor reports where the window goes before its surface is
  // there, and at a fractional scale the program refits its size once the
  // scale reaches it, a frame or more after it first showed (once read at
  // 653 x 634 before it became 652 x 636): wait until the client area shows
  // in place, all background, at a place and size that held for kSettled.
  void FindWindow() {
    constexpr auto kSettled = std::chrono::milliseconds(500);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::optional<Rect> held;
    auto heldSince = Clock::now();
    while (Clock::now() < deadline && Fault().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      QJsonObject node;
      if (!FindForm1(CompositorTree(), node)) continue;
      ReadWindowRect(node);
      title_ = node["name"].toString().toStdString();
      appId_ = node["app_id"].toString().toStdString();
      if (!held || held->x != window_.x || held->y != window_.y ||
          held->width != window_.width || held->height != window_.height) {
        held = window_;
        heldSince = Clock::now();
        continue;
      }
      if (Clock::now() - heldSince < kSettled) continue;
      const Screenshot shot = CaptureWindow();
      if (shot.pixels.empty()) continue;
      if (std::all_of(shot.pixels.begin(), shot.pixels.end(),
                      [](std::uint32_t p) { return p == window::kBackground; })) {
        ready_ = true;
        return;
      }
    }
  }

  window::SessionRoom room_;  // first, so that it goes last
  OutputConfig config_;
  std::string socket_;
  pid_t compositor_ = -1;
  pid_t program_ = -1;
  VirtualPointer pointer_;
  Rect window_;
  std::string title_;
  std::string appId_;
  bool ready_ = false;
  mutable std::string fault_;
};

inline window::Driver Drive(Session& session) {
  return window::Driver(std::make_unique<window::LogicalInput<Session>>(session));
}

}  // namespace wayland
