#pragma once

// The built program under its own Xorg, with the dummy video driver for a
// screen and the inputtest input driver for a pen, an eraser, a touch screen
// and an absolute mouse that reach Qt as real XInput 2 devices (XTest can
// only fake the core pointer). Include GoogleTest, where it is used, before
// this header: Xlib's macros (None, Bool) break its headers.

#include "tests/desktop/x11_session.h"
// After Xlib, which x11_session.h brings.
#include <X11/extensions/XInput2.h>
// XTest's header brings XInput 1's event macros, which this header's pens
// would call; nothing here uses them.
#undef ProximityIn
#undef ProximityOut
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xorg/xf86-input-inputtest-protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/desktop/child_process.h"
#include "tests/desktop/window_driver.h"
#include "tests/desktop/window_mirror.h"

namespace xorg_input {

using child::Clock;
using window::Rect;
using window::Screenshot;

// A screen as the bare X server's sessions have it; its `xftDpi` is both the
// physical density and the desktop's font setting that gives Qt its ratio.
using x11::ScreenConfig;

// A position on the screen in device pixels, as Qt receives it.
struct Point {
  double x = 0, y = 0;
};

// One inputtest device's socket. The driver takes one client per server
// start, so the connection lasts as long as the session.
class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (fd_ >= 0) close(fd_);
  }

  // The socket appears while the server starts and is served once the
  // device is on; both are waited for.
  bool Connect(const std::string& path, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) return Fail("no socket");
      if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      close(fd_);
      fd_ = -1;
      if (Clock::now() >= deadline) return Fail("cannot connect to " + path);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xf86ITEventClientVersion version{};
    version.header.length = sizeof version;
    version.header.type = XF86IT_EVENT_CLIENT_VERSION;
    version.major = XF86IT_PROTOCOL_VERSION_MAJOR;
    version.minor = XF86IT_PROTOCOL_VERSION_MINOR;
    xf86ITResponseServerVersion reply{};
    if (!Write(&version, sizeof version, deadline) || !Read(&reply, sizeof reply, deadline)) {
      return Fail("no version from " + path);
    }
    if (reply.header.type != XF86IT_RESPONSE_SERVER_VERSION ||
        reply.major != XF86IT_PROTOCOL_VERSION_MAJOR) {
      return Fail("unexpected version reply from " + path);
    }
    return true;
  }

  // Events from different devices are handled in the order of their
  // sockets' reads, not of sending: before this device's first event after
  // another's, that one's are waited for.
  void Join(Device** lastUsed) { lastUsed_ = lastUsed; }

  // A button pressed or released at `valuators`.
  void SendButton(int button, bool press, const xf86ITValuatorData& valuators) {
    xf86ITEventButton event{};
    event.header.length = sizeof event;
    event.header.type = XF86IT_EVENT_BUTTON;
    event.is_absolute = 1;
    event.button = button;
    event.is_press = press;
    event.valuators = valuators;
    Send(&event, sizeof event);
  }

  // An absolute motion to `valuators`.
  void SendMotion(const xf86ITValuatorData& valuators) {
    xf86ITEventMotion motion{};
    motion.header.length = sizeof motion;
    motion.header.type = XF86IT_EVENT_MOTION;
    motion.is_absolute = 1;
    motion.valuators = valuators;
    Send(&motion, sizeof motion);
  }

  void Send(const void* event, std::size_t size) {
    if (lastUsed_) {
      if (*lastUsed_ && *lastUsed_ != this) (*lastUsed_)->Sync();
      *lastUsed_ = this;
    }
    if (error_.empty() && !Write(event, size, Clock::now() + std::chrono::seconds(10))) {
      Fail("the server stopped taking events");
    }
  }

  // Waits until the server has processed the events of every device so far:
  // the last one used, since switching waited for the others.
  void Settle() {
    if (lastUsed_ && *lastUsed_) (*lastUsed_)->Sync();
  }

  // Waits until the server has processed every event sent so far.
  bool Sync() {
    if (!error_.empty() || fd_ < 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    xf86ITEventWaitForSync sync{};
    sync.header.length = sizeof sync;
    sync.header.type = XF86IT_EVENT_WAIT_FOR_SYNC;
    xf86ITResponseSyncFinished done{};
    if (!Write(&sync, sizeof sync, deadline) || !Read(&done, sizeof done, deadline) ||
        done.header.type != XF86IT_RESPONSE_SYNC_FINISHED) {
      return Fail("the server did not finish its input within 10 s");
    }
    return true;
  }

  // Empty while all is well.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }
  bool Wait(short events, Clock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd_, events, 0};
      const int polled = poll(&ready, 1, static_cast<int>(left));
      if (polled > 0) return (ready.revents & events) != 0;
      if (polled == 0) return false;
    }
  }
  bool Write(const void* data, std::size_t size, Clock::time_point deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      if (!Wait(POLLOUT, deadline)) return false;
      const ssize_t n = send(fd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Read(void* data, std::size_t size, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      if (!Wait(POLLIN, deadline)) return false;
      const ssize_t n = recv(fd_, bytes, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::string error_;
  Device** lastUsed_ = nullptr;
};

// Valuators as the driver takes them.
class Valuators {
 public:
  Valuators& Set(int axis, double value) {
    const auto i = static_cast<std::size_t>(axis);
    data_.mask[i / 8] = static_cast<std::uint8_t>(data_.mask[i / 8] | (1u << (i % 8)));
    data_.valuators[i] = value;
    return *this;
  }
  const xf86ITValuatorData& Data() const { return data_; }

 private:
  xf86ITValuatorData data_{};
};

// Axes 0 and 1 of every device here run from 0 to 65535 over the screen.
// The server places a value v at v * width / 65536 (the axis maximum plus
// one); the valuators are sent as whole numbers, so that place is exact in
// the 1/65536 pixels of its events.
inline int AxisValue(double position, int screenSize, double scale) {
  return static_cast<int>(std::lround(std::clamp(position * scale / screenSize, 0.0, 65535.0)));
}
inline double ServerPosition(int value, int screenSize) {
  return static_cast<double>(value) * screenSize / 65536.0;
}

// An absolute pointer with buttons, a touch screen's contacts or a pen: each
// sends positions in screen device pixels, aimed so that Qt receives them
// within a fiftieth of a pixel, and returns exactly what Qt receives.
class Mouse {
 public:
  Mouse(Device& device, int width, int height) : device_(device), width_(width), height_(height) {}

  // Qt takes the mouse's position from the server: the value's place.
  Point Place(double x, double y) const {
    return {ServerPosition(AxisValue(x, width_, 65536.0), width_),
            ServerPosition(AxisValue(y, height_, 65536.0), height_)};
  }
  Point MoveTo(double x, double y) {
    x_ = AxisValue(x, width_, 65536.0);
    y_ = AxisValue(y, height_, 65536.0);
    device_.SendMotion(Position().Data());
    return {ServerPosition(x_, width_), ServerPosition(y_, height_)};
  }
  void Press(int button = 1) { Button(button, true); }
  void Release(int button = 1) { Button(button, false); }

 private:
  Valuators Position() const {
    Valuators v;
    v.Set(0, x_).Set(1, y_);
    return v;
  }
  void Button(int button, bool press) { device_.SendButton(button, press, Position().Data()); }

  Device& device_;
  int width_, height_;
  int x_ = 0, y_ = 0;
};

// Touch points by id, 0 to 4. Qt takes their positions from the server, in
// 1/65536 pixels.
class Touchscreen {
 public:
  Touchscreen(Device& device, int width, int height)
      : device_(device), width_(width), height_(height) {}

  Point Down(int id, double x, double y) { return Send(id, XI_TouchBegin, x, y); }
  Point Move(int id, double x, double y) { return Send(id, XI_TouchUpdate, x, y); }
  // Lifted where it last was.
  void Up(int id) {
    const auto [x, y] = last_[Slot(id)];
    xf86ITEventTouch event{};
    event.header.length = sizeof event;
    event.header.type = XF86IT_EVENT_TOUCH;
    event.touchid = static_cast<std::uint32_t>(id);
    event.touch_type = XI_TouchEnd;
    Valuators v;
    v.Set(0, x).Set(1, y);
    event.valuators = v.Data();
    device_.Send(&event, sizeof event);
  }

 private:
  static std::size_t Slot(int id) { return static_cast<std::size_t>(id) % 5; }
  Point Send(int id, int type, double x, double y) {
    const int vx = AxisValue(x, width_, 65536.0);
    const int vy = AxisValue(y, height_, 65536.0);
    last_[Slot(id)] = {vx, vy};
    xf86ITEventTouch event{};
    event.header.length = sizeof event;
    event.header.type = XF86IT_EVENT_TOUCH;
    event.touchid = static_cast<std::uint32_t>(id);
    event.touch_type = static_cast<std::uint32_t>(type);
    Valuators v;
    // Axis 4 is the contact's pressure, 0 to 2047.
    v.Set(0, vx).Set(1, vy).Set(4, 1024);
    event.valuators = v.Data();
    device_.Send(&event, sizeof event);
    return {ServerPosition(vx, width_), ServerPosition(vy, height_)};
  }

  Device& device_;
  int width_, height_;
  std::pair<int, int> last_[5] = {};
};

// A pen (or the eraser end, a device of its own): tip, two barrel buttons,
// pressure, proximity. Qt places a tablet by its valuators, not by the
// server's pointer: v / 65535 of the screen (the server puts its pointer at
// v / 65536, a fraction of a pixel short on the right and at the bottom).
class Pen {
 public:
  Pen(Device& device, int width, int height) : device_(device), width_(width), height_(height) {}

  // XInput 2 has no proximity events, and Qt ignores the older ones: it
  // learns of proximity from the device property that the wacom driver
  // updates, which is done here as that driver does it.
  void Attach(Display* dpy, int deviceId, std::uint32_t tool) {
    dpy_ = dpy;
    deviceId_ = deviceId;
    tool_ = tool;
  }

  // Moves hovering or with the tip down, whichever it is.
  Point MoveTo(double x, double y) {
    x_ = AxisValue(x, width_, 65535.0);
    y_ = AxisValue(y, height_, 65535.0);
    device_.SendMotion(Axes().Data());
    return Place();
  }
  // Pressure from 0 to 1, sent alone: Qt reports it as a move to where the
  // pen already is.
  void SetPressure(double pressure) {
    pressure_ = pressure;
    device_.SendMotion(Valuators().Set(4, Pressure()).Data());
  }
  void TipDown(double pressure = 0.5) {
    pressure_ = pressure;
    Button(1, true);
  }
  void TipUp() {
    pressure_ = 0;
    Button(1, false);
  }
  // Buttons 2 and 3: the lower and the upper barrel button.
  void BarrelDown(int button = 2) { Button(button, true); }
  void BarrelUp(int button = 2) { Button(button, false); }
  Point ProximityIn(double x, double y) {
    x_ = AxisValue(x, width_, 65535.0);
    y_ = AxisValue(y, height_, 65535.0);
    Announce(true);
    Proximity(true);
    return Place();
  }
  // Buttons held stay held, as the server keeps them.
  void ProximityOut() {
    Proximity(false);
    Announce(false);
  }

 private:
  // Axis 4 is the pressure, 0 to 1000.
  double Pressure() const { return std::round(pressure_ * 1000.0); }
  Valuators Axes() const {
    Valuators v;
    v.Set(0, x_).Set(1, y_).Set(4, Pressure());
    return v;
  }
  // In Qt's own order of operations: normalised, then scaled.
  Point Place() const { return {x_ / 65535.0 * width_, y_ / 65535.0 * height_}; }
  void Button(int button, bool press) { device_.SendButton(button, press, Axes().Data()); }
  // "Wacom Serial IDs": the tablet, the last tool's serial number and id,
  // then the tool in proximity, zeros when none is.
  void Announce(bool in) {
    if (!dpy_) return;
    device_.Settle();
    const std::uint32_t kTablet = 0x357, kSerial = 0x5e71a1;
    const std::uint32_t ids[5] = {kTablet, kSerial, tool_, in ? kSerial : 0, in ? tool_ : 0};
    XIChangeProperty(dpy_, deviceId_, XInternAtom(dpy_, "Wacom Serial IDs", False), XA_INTEGER, 32,
                     PropModeReplace,
                     reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(ids)), 5);
    XSync(dpy_, False);
  }
  void Proximity(bool in) {
    xf86ITEventProximity event{};
    event.header.length = sizeof event;
    event.header.type = XF86IT_EVENT_PROXIMITY;
    event.is_prox_in = in;
    event.valuators = Axes().Data();
    device_.Send(&event, sizeof event);
  }

  Device& device_;
  int width_, height_;
  int x_ = 0, y_ = 0;
  double pressure_ = 0;
  Display* dpy_ = nullptr;
  int deviceId_ = 0;
  std::uint32_t tool_ = 0;
};

// One Xorg with the program running in it: the X11 session's, on a server
// of its own configuration with the devices connected before the program
// starts.
class Session : public x11::Session {
 public:
  Session(const ScreenConfig& config, const std::string& program)
      : Session(config, std::vector<std::string>{program}) {}
  // The program as a command line, with `environment` added to the test's own.
  Session(const ScreenConfig& config, const std::vector<std::string>& command,
          const std::vector<std::string>& environment = {})
      : x11::Session(config),
        config_(config),
        mouse_(mouseDevice_, config.width, config.height),
        touch_(touchDevice_, config.width, config.height),
        pen_(penDevice_, config.width, config.height),
        eraser_(eraserDevice_, config.width, config.height) {
    for (Device* device : {&mouseDevice_, &touchDevice_, &penDevice_, &eraserDevice_}) {
      device->Join(&lastUsed_);
    }
    if (!StartServerWithDevices()) return;
    // The pointer starts in the middle of the screen, where the window will
    // be; the pens start away from the screen.
    mouse_.MoveTo(0.5, 0.5);
    pen_.ProximityOut();
    eraser_.ProximityOut();
    if (!SyncInput()) return;
    StartProgram(command, environment);
    if (!Ready()) Fail("no window named Form1 appeared");
  }

  // Why not, or what went wrong with the input since; empty while all is well.
  std::string Error() const {
    if (!error_.empty()) return error_;
    for (const Device* device : {&mouseDevice_, &touchDevice_, &penDevice_, &eraserDevice_}) {
      if (!device->Error().empty()) return device->Error();
    }
    return "";
  }

  // The devices, in screen device pixels.
  Mouse& Pointer() { return mouse_; }
  Touchscreen& Touch() { return touch_; }
  Pen& Stylus() { return pen_; }
  Pen& Eraser() { return eraser_; }

  // Waits until the server has handled all input sent so far.
  bool SyncInput() {
    bool all = true;
    for (Device* device : {&mouseDevice_, &touchDevice_, &penDevice_, &eraserDevice_}) {
      all = device->Sync() && all;
    }
    return all;
  }

  std::string ServerLog() const { return child::FileText(Folder() + "/xorg.log"); }

  using x11::Session::WaitUntilDrawn;
  // The client area once the program has drawn all the input sent so far;
  // otherwise why not (with the last capture).
  std::string WaitUntilDrawn(Screenshot& shot) {
    SyncInput();
    return WaitUntilDrawn({X(), Y(), Width(), Height()}, shot);
  }

 private:
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
  }

  // The server's configuration: one screen of the dummy driver at exactly
  // the size asked for, and the inputtest devices. No devices are added from
  // the system, and the system's configuration folder is not read.
  std::string Configuration(const std::string& modeline) const {
    const int width = config_.width, height = config_.height;
    const auto mm = [&](int pixels) {
      return std::to_string(std::lround(pixels * 25.4 / config_.xftDpi));
    };
    const std::string name = modeline.substr(0, modeline.find(' '));
    // Room for the frame buffer, in KiB.
    const std::string videoRam = std::to_string(width * height * 4 / 1024 + 1024);
    std::string text =
        "Section \"ServerFlags\"\n"
        "  Option \"AutoAddDevices\" \"false\"\n"
        "  Option \"AutoEnableDevices\" \"false\"\n"
        "  Option \"AutoAddGPU\" \"false\"\n"
        "  Option \"DontVTSwitch\" \"true\"\n"
        "EndSection\n"
        "Section \"Device\"\n"
        "  Identifier \"card\"\n"
        "  Driver \"dummy\"\n"
        "  VideoRam " +
        videoRam +
        "\n"
        "EndSection\n"
        "Section \"Monitor\"\n"
        "  Identifier \"monitor\"\n"
        "  HorizSync 5.0-1000.0\n"
        "  VertRefresh 5.0-200.0\n"
        "  Modeline " +
        modeline +
        "\n"
        "  DisplaySize " +
        mm(width) + " " + mm(height) +
        "\n"
        "EndSection\n"
        "Section \"Screen\"\n"
        "  Identifier \"screen\"\n"
        "  Device \"card\"\n"
        "  Monitor \"monitor\"\n"
        "  DefaultDepth 24\n"
        "  SubSection \"Display\"\n"
        "    Depth 24\n"
        "    Modes " +
        name +
        "\n"
        "    Virtual " +
        std::to_string(width) + " " + std::to_string(height) +
        "\n"
        "  EndSubSection\n"
        "EndSection\n";
    // Qt takes a device for a pen when its name says so and it has pressure,
    // and for an eraser when its name says so.
    const struct {
      const char* name;
      const char* socket;
      const char* options;
      const char* role;
    } devices[] = {
        {"sketch test stylus", "pen",
         "  Option \"DeviceType\" \"PointerAbsoluteProximity\"\n"
         "  Option \"PointerHasPressure\" \"true\"\n"
         "  Option \"PointerButtonCount\" \"3\"\n",
         ""},
        {"sketch test eraser", "eraser",
         "  Option \"DeviceType\" \"PointerAbsoluteProximity\"\n"
         "  Option \"PointerHasPressure\" \"true\"\n"
         "  Option \"PointerButtonCount\" \"3\"\n",
         ""},
        {"sketch test touchscreen", "touch",
         "  Option \"DeviceType\" \"Touch\"\n"
         "  Option \"TouchCount\" \"5\"\n",
         ""},
        {"sketch test mouse", "mouse",
         "  Option \"DeviceType\" \"PointerAbsolute\"\n"
         "  Option \"PointerButtonCount\" \"7\"\n",
         " \"CorePointer\""},
        // Never connected; it only spares the server looking for a keyboard
        // driver of the system's.
        {"sketch test keyboard", "keyboard", "  Option \"DeviceType\" \"Keyboard\"\n",
         " \"CoreKeyboard\""},
    };
    std::string layout =
        "Section \"ServerLayout\"\n"
        "  Identifier \"layout\"\n"
        "  Screen \"screen\"\n";
    for (const auto& device : devices) {
      text += std::string("Section \"InputDevice\"\n  Identifier \"") + device.name +
              "\"\n  Driver \"inputtest\"\n  Option \"SocketPath\" \"" + Folder() + "/" +
              device.socket + "\"\n" + device.options + "EndSection\n";
      layout += std::string("  InputDevice \"") + device.name + "\"" + device.role + "\n";
    }
    return text + layout + "EndSection\n";
  }

  bool StartServerWithDevices() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The dummy driver refuses reduced-blanking modes, and modes past its
    // 300 MHz clock: cvt's ordinary timings at 30 Hz fit screens up to
    // 2560 x 1600 and more.
    const std::optional<std::string> cvt =
        child::Output({"cvt", std::to_string(config_.width), std::to_string(config_.height), "30"},
                      Environment(""), deadline);
    const std::size_t line = cvt ? cvt->find("Modeline ") : std::string::npos;
    if (line == std::string::npos) return Fail("cvt gave no mode"), false;
    const std::string modeline = cvt->substr(line + 9, cvt->find('\n', line) - (line + 9));
    {
      std::FILE* file = std::fopen((Folder() + "/xorg.conf").c_str(), "w");
      if (!file) return Fail("cannot write the configuration"), false;
      const std::string text = Configuration(modeline);
      std::fputs(text.c_str(), file);
      std::fclose(file);
    }
    // The server reads the system's folder instead of one without a file.
    // (The distribution's snippets are read whatever the options say; they
    // are for hot-plugged devices and real outputs, which this server lacks.)
    std::filesystem::create_directory(Folder() + "/xorg.conf.d");
    if (std::FILE* file = std::fopen((Folder() + "/xorg.conf.d/none.conf").c_str(), "w")) {
      std::fputs("# Nothing: the system's own snippets are not for this server.\n", file);
      std::fclose(file);
    }
    // Without a VT of its own: it neither switches nor claims one, so it
    // runs beside a desktop or in a container without consoles in use.
    const std::string fault = StartServer(
        {"Xorg", "-config", Folder() + "/xorg.conf", "-configdir", Folder() + "/xorg.conf.d",
         "-logfile", Folder() + "/xorg.log", "-noreset", "-nolisten", "tcp", "-novtswitch",
         "-sharevts", "-dpi", std::to_string(config_.xftDpi)},
        Folder() + "/server-output.log");
    if (!fault.empty()) {
      return Fail(fault + "; its log:\n" + ServerLog() +
                  child::FileText(Folder() + "/server-output.log")),
             false;
    }
    for (const auto& [device, socket] : {std::pair<Device*, const char*>{&mouseDevice_, "mouse"},
                                         {&touchDevice_, "touch"},
                                         {&penDevice_, "pen"},
                                         {&eraserDevice_, "eraser"}}) {
      if (!device->Connect(Folder() + "/" + socket, deadline)) return Fail(device->Error()), false;
    }
    // Tool ids as the wacom driver reports a pen's tip and its eraser end.
    const int pen = DeviceId("sketch test stylus"), eraser = DeviceId("sketch test eraser");
    if (!pen || !eraser) return Fail("the server has no pen devices"), false;
    pen_.Attach(Dpy(), pen, 0x802);
    eraser_.Attach(Dpy(), eraser, 0x80a);
    return true;
  }

  int DeviceId(const char* name) const {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(Dpy(), XIAllDevices, &count);
    int id = 0;
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(devices[i].name, name) == 0) id = devices[i].deviceid;
    }
    if (devices) XIFreeDeviceInfo(devices);
    return id;
  }

  ScreenConfig config_;
  std::string error_;
  Device mouseDevice_, touchDevice_, penDevice_, eraserDevice_;
  Device* lastUsed_ = nullptr;
  Mouse mouse_;
  Touchscreen touch_;
  Pen pen_;
  Pen eraser_;
};

// The absolute mouse for window::Driver, aimed at the middle of each device
// pixel. Measured with Qt 6.4.2 at ratios 1 and 2: the mouse's events carry
// only the whole device pixel of the server's place (Qt's xcb plugin cuts
// the rest); the window divides by the ratio exactly. (Qt 6.4's widgets
// round mouse events further, to whole logical pixels; the program reads
// them at the window, as for XTest's pointer.)
class MouseInput : public window::Backend {
 public:
  explicit MouseInput(Session& session) : session_(session) {}

  std::pair<int, int> Origin() const override { return {session_.X(), session_.Y()}; }
  void MoveTo(int x, int y, bool) override { session_.Pointer().MoveTo(x + 0.5, y + 0.5); }
  void Button(bool down) override {
    if (down) {
      session_.Pointer().Press();
    } else {
      session_.Pointer().Release();
    }
  }
  window::Logical Received(int x, int y) const override {
    const Point place = session_.Pointer().Place(session_.X() + x + 0.5, session_.Y() + y + 0.5);
    return {(std::floor(place.x) - session_.X()) / Ratio(),
            (std::floor(place.y) - session_.Y()) / Ratio()};
  }
  double Ratio() const override { return session_.Ratio(); }

 private:
  Session& session_;
};

inline window::Driver Drive(Session& session) {
  return window::Driver(std::make_unique<MouseInput>(session));
}

}  // namespace xorg_input
