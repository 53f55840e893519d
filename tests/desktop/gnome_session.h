#pragma once

// The built program in a headless GNOME desktop of its own: private system
// and session buses, pipewire, gnome-shell on one virtual monitor and the
// desktop portal, with the program on Wayland or through Xwayland, told it
// runs on GNOME as a GNOME session tells it. Input comes through the
// compositor's remote-desktop interface, screenshots through the shell's
// screenshot interface, both over D-Bus; each exchange has a deadline, after
// which the session sends and waits for nothing more and Fault() says why.
// A QCoreApplication must exist while a session does.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/child_process.h"
#include "tests/desktop/session_room.h"
#include "tests/desktop/window_driver.h"
#include "tests/desktop/window_mirror.h"
#include "tests/desktop/x_resources.h"

namespace gnome {

using child::Clock;
using child::Spawn;
using window::Rect;
using window::Screenshot;
using window::SessionRoom;

// How long the desktop may take over one exchange (a D-Bus call, a
// screenshot, a command) before the session counts it as hung: far beyond
// what a busy machine needs, well within what a test may take to fail.
constexpr std::chrono::seconds kAnswerLimit{10};

struct SessionConfig {
  const char* name;
  int scale;      // the monitor's, 1 or 2
  bool xwayland;  // the program on X11 through Xwayland, else on Wayland
};

// What the shell reports of a window.
struct WindowInfo {
  std::string title;
  std::string wmClass;   // the Wayland app id, the X11 class
  bool x11 = false;      // an X11 client (through Xwayland)
  bool focused = false;  // whether it has the keyboard
};

class Session {
 public:
  // The monitor in logical pixels; odd, so that a centred window lands on
  // whole pixels.
  static constexpr int kWidth = 1281;
  static constexpr int kHeight = 1024;

  // The shell at times takes long over ending; nothing of it is kept.
  Session(const SessionConfig& config, const std::string& program)
      : room_("gnome", 1), config_(config) {
    if (!room_.Made()) return;
    if (!StartBuses() || !StartShell()) return;
    if (!Connect()) return;
    Start(program);
  }

  ~Session() {
    if (program_ > 0) child::Stop(program_);
    if (!connection_.empty())
      QDBusConnection::disconnectFromBus(QString::fromStdString(connection_));
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Whether the window is shown, all background.
  bool Ready() const { return ready_; }
  // Why the desktop stopped answering or a step failed, or nothing.
  const std::string& Fault() const { return fault_; }
  int Scale() const { return config_.scale; }
  const WindowInfo& Info() const { return info_; }
  // The client area in device pixels of the screen.
  const Rect& Window() const { return window_; }
  // Its size in logical pixels.
  int Width() const { return window_.width / config_.scale; }
  int Height() const { return window_.height / config_.scale; }

  // The pointer to a position in logical pixels of the client area. The
  // monitor's stream takes device pixels, which the compositor hands on to
  // the window divided by the scale: whole logical pixels arrive whole.
  // Remote-desktop input goes to logical pixels of the client area, whose
  // corner is the origin; the window receives the whole logical pixel sent.
  std::pair<int, int> Origin() const { return {0, 0}; }
  void MoveTo(int x, int y) {
    MoveToDevice(window_.x + x * config_.scale, window_.y + y * config_.scale);
  }
  void Button(bool down) {
    constexpr int kLeft = 0x110;  // BTN_LEFT
    Call(remote_, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton", {kLeft, down});
    // A pause after each, as a hand's. Without it, on a busy machine, the
    // window through Xwayland was handed a leave and an enter around each
    // move and no buttons at all (Qt's input log; 15 of 24 runs on two busy
    // cores, none of 18 with the pause), so the stroke went on unbroken.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A finger of the remote desktop's touch screen, at a position in
  // logical pixels of the client area as the pointer's. A pause after each,
  // as a touch screen reports at most every 8 ms or so: the shell hands the
  // window a finger's changes in frames, and when busy it put several moves
  // of one finger in one frame, of which the window takes the last (on two
  // busy cores 247 to 287 frames for 293 moves, in Wayland's log of the
  // program; with 5 ms one frame to a move, but a Debian 13 root on a machine
  // loaded with three other runs still drew one chord in place of two lines).
  void TouchDown(int id, int x, int y) {
    Touch("NotifyTouchDown",
          {QString::fromStdString(stream_), static_cast<uint>(id),
           double(window_.x + x * config_.scale), double(window_.y + y * config_.scale)});
  }
  void TouchMove(int id, int x, int y) {
    Touch("NotifyTouchMotion",
          {QString::fromStdString(stream_), static_cast<uint>(id),
           double(window_.x + x * config_.scale), double(window_.y + y * config_.scale)});
  }
  void TouchUp(int id) { Touch("NotifyTouchUp", {static_cast<uint>(id)}); }
  // The pointer in the monitor's bottom-right corner, out of the window and
  // of any screenshot of it.
  void ParkPointer() { MoveToDevice(kWidth * config_.scale - 1, kHeight * config_.scale - 1); }

  // A part of the screen in device pixels. The shell takes logical ones,
  // and a window need not start on a whole one: the part is cut from the
  // logical pixels that cover it.
  Screenshot Capture(const Rect& rect) const {
    if (!fault_.empty()) return {};
    const int s = config_.scale;
    const Rect logical{rect.x / s, rect.y / s, (rect.x + rect.width + s - 1) / s - rect.x / s,
                       (rect.y + rect.height + s - 1) / s - rect.y / s};
    const std::string file = room_.Dir() + "/shot-" + std::to_string(++shots_) + ".png";
    const QDBusMessage reply = Call(
        "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot", "ScreenshotArea",
        {logical.x, logical.y, logical.width, logical.height, false, QString::fromStdString(file)},
        "org.gnome.Shell.Screenshot");
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    QImage image(QString::fromStdString(file));
    std::filesystem::remove(file);
    const int left = rect.x - logical.x * s, top = rect.y - logical.y * s;
    if (image.width() < left + rect.width || image.height() < top + rect.height) {
      fault_ = "the shell's screenshot was no picture of the part asked for";
      return {};
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    Screenshot shot{rect.width, rect.height, {}};
    shot.pixels.reserve(static_cast<std::size_t>(shot.width * shot.height));
    for (int y = 0; y < shot.height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(top + y));
      for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(row[left + x] & 0xffffffu);
    }
    return shot;
  }
  Screenshot CaptureWindow() const { return Capture(window_); }

  // Waits until the program has drawn all the input sent so far; empty
  // then, otherwise why not.
  std::string WaitUntilDrawn(Screenshot& shot) const {
    if (!fault_.empty()) return fault_;
    const std::string why = window::WaitUntilCalm(
        program_, room_.ProgramDir() + "/output.log", [&] { return CaptureWindow(); }, shot);
    return fault_.empty() ? why : fault_;
  }

  // The title bar above the client area, in device pixels of the screen:
  // the rows that shade into one another around the one 10 logical pixels
  // above the client area, a quarter of the way along, away from the title
  // and the buttons. Nothing if the screen cannot be read.
  std::optional<Rect> TitleBar() const {
    const int s = config_.scale;
    constexpr int kSearch = 60;  // logical pixels above the client area
    const Rect band{window_.x, window_.y - kSearch * s, window_.width, kSearch * s};
    const Screenshot shot = Capture(band);
    if (shot.pixels.empty()) return std::nullopt;
    const int column = shot.width / 4;
    const auto near = [&](int y1, int y2) {
      const std::uint32_t a = shot.At(column, y1), b = shot.At(column, y2);
      for (int shift : {0, 8, 16}) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 8) return false;
      }
      return true;
    };
    int top = shot.height - 10 * s, bottom = top;
    while (top > 0 && near(top - 1, top)) --top;
    while (bottom + 1 < shot.height && near(bottom + 1, bottom)) ++bottom;
    return Rect{band.x, band.y + top, band.width, bottom + 1 - top};
  }

  // Where the title bar's close button is, in device pixels of the screen:
  // GNOME's button layout, "appmenu:close", puts it at the right end of the
  // title bar, which Qt draws on Wayland and the compositor through
  // Xwayland. Found on the screen, as a user finds it: the rightmost mark
  // in the title bar of another colour than the bar's on its row. Nothing
  // if there is none.
  std::optional<std::pair<int, int>> CloseButton() const {
    const auto bar = TitleBar();
    if (!bar) return std::nullopt;
    const Screenshot shot = Capture(*bar);
    if (shot.pixels.empty()) return std::nullopt;
    const int s = config_.scale, column = shot.width / 4;
    // From the right end, inside the frame's edge, to the first column with
    // a mark, then on through the mark; in the middle half of the rows,
    // where the buttons are and the rounded corners are not.
    const int quarter = shot.height / 4;
    const auto marked = [&](int x, int& first, int& last) {
      first = -1;
      for (int y = quarter; y < shot.height - quarter; ++y) {
        if (shot.At(x, y) == shot.At(column, y)) continue;
        if (first < 0) first = y;
        last = y;
      }
      return first >= 0;
    };
    int right = shot.width - 1 - 2 * s, first = 0, last = 0;
    while (right > shot.width / 2 && !marked(right, first, last)) --right;
    if (right <= shot.width / 2) return std::nullopt;
    int left = right, high = first, low = last;
    while (left - 1 > shot.width / 2 && marked(left - 1, first, last)) {
      --left;
      high = std::min(high, first);
      low = std::max(low, last);
    }
    return std::pair{bar->x + (left + right) / 2, bar->y + (high + low) / 2};
  }

  // Closes the window by a click on its close button, as a user does; the
  // program's exit status, or nothing if there was no button or the program
  // did not end.
  std::optional<int> CloseWindow() {
    const auto button = CloseButton();
    if (!button) {
      if (fault_.empty()) fault_ = "no close button at the title bar's right end";
      return std::nullopt;
    }
    MoveToDevice(button->first, button->second);
    Button(true);
    Button(false);
    if (!fault_.empty()) return std::nullopt;
    const auto status = child::WaitForExit(program_, 10);
    program_ = -1;
    return status;
  }
  // What the program printed, less two lines of the toolkit's own, left
  // out: Qt 6.8 complains, once the window has gone, that GNOME 48 ended
  // text input on it as on no window; Qt 6.11 asks the desktop portal for
  // its settings before it registers the program's name with it, which
  // xdg-desktop-portal 1.22 (Debian testing) then refuses, in any session.
  std::string ProgramOutput() const {
    std::istringstream lines(child::FileText(room_.ProgramDir() + "/output.log"));
    std::string output;
    const auto toolkits = [](const std::string& line) {
      return (line.rfind("qt.qpa.wayland.textinput: ", 0) == 0 &&
              line.find("Got leave event for surface 0x0") != std::string::npos) ||
             (line.rfind("qt.qpa.services: Failed to register with host portal", 0) == 0 &&
              line.find("Connection already associated with an application ID") !=
                  std::string::npos);
    };
    for (std::string line; std::getline(lines, line);) {
      if (!toolkits(line)) output += line + "\n";
    }
    return output;
  }

 private:
  using Arguments = QList<QVariant>;

  void Touch(const char* method, const Arguments& arguments) {
    Call(remote_, "org.gnome.Mutter.RemoteDesktop.Session", method, arguments);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }

  void MoveToDevice(int x, int y) {
    Call(remote_, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionAbsolute",
         {QString::fromStdString(stream_), double(x), double(y)});
  }

  // A method call on the session bus, within kAnswerLimit; a failure or no
  // answer becomes the fault, and after it nothing more is asked.
  QDBusMessage Call(const std::string& path, const char* interface, const char* method,
                    const Arguments& arguments,
                    const char* service = "org.gnome.Mutter.RemoteDesktop") const {
    if (!fault_.empty()) return {};
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, QString::fromStdString(path), interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = Bus().call(
        message, QDBus::Block, static_cast<int>(std::chrono::milliseconds(kAnswerLimit).count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
      fault_ = std::string(method) + " failed or got no answer within " +
               std::to_string(kAnswerLimit.count()) + " s: " + reply.errorMessage().toStdString();
    }
    return reply;
  }
  QDBusConnection Bus() const { return QDBusConnection(QString::fromStdString(connection_)); }

  static bool WaitFor(const std::string& file, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!std::filesystem::exists(file)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // A system bus (the shell will not start without one) and the session
  // bus, each on a socket in the session's own directory.
  bool StartBuses() {
    for (const char* type : {"system", "session"}) {
      const std::string socket = room_.Dir() + "/" + type + "-bus";
      const std::string config = room_.Dir() + "/" + type + ".conf";
      std::ofstream(config) << "<busconfig><type>" << type << "</type><listen>unix:path=" << socket
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                            << "</busconfig>\n";
      room_.Keep(Spawn({"dbus-daemon", "--nofork", "--config-file=" + config},
                               {"PATH=/usr/bin:/bin"}, room_.Dir() + "/" + type + "-bus.log"));
      if (!WaitFor(socket, std::chrono::seconds(10))) {
        fault_ = std::string("no ") + type + " bus started";
        return false;
      }
    }
    sessionBus_ = "unix:path=" + room_.Dir() + "/session-bus";
    return true;
  }

  std::vector<std::string> DesktopEnvironment() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + room_.Dir(),
            "XDG_RUNTIME_DIR=" + room_.Dir(),
            "XDG_CONFIG_HOME=" + room_.Dir() + "/config",
            "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_,
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + room_.Dir() + "/system-bus",
            "GSETTINGS_BACKEND=keyfile",
            "XDG_CURRENT_DESKTOP=GNOME",
            "XDG_SESSION_DESKTOP=gnome",
            "XDG_SESSION_TYPE=wayland",
            "XDG_DESKTOP_PORTAL_DIR=" + room_.Dir() + "/portals"};
  }

  // Pipewire carries the monitor's stream that pointer positions refer
  // to; the monitor's scale comes from the configuration a user's display
  // settings leave, read at start.
  bool StartShell() {
    const auto environment = DesktopEnvironment();
    room_.Keep(Spawn({"pipewire"}, environment, room_.Dir() + "/pipewire.log"));
    if (!WaitFor(room_.Dir() + "/pipewire-0", std::chrono::seconds(10))) {
      fault_ = "pipewire did not start";
      return false;
    }
    const int s = config_.scale;
    // Settings as a user's: no animations, so that what shows has settled,
    // and no hot corner: with it, GNOME Shell 50 toggled its overview at the
    // remote pointer's first move across the screen (not at a move to
    // (1, 1)), so the overview of the start went before it was waited for,
    // or came back over the window.
    std::filesystem::create_directories(room_.Dir() + "/config/glib-2.0/settings");
    std::ofstream(room_.Dir() + "/config/glib-2.0/settings/keyfile")
        << "[org/gnome/desktop/interface]\nenable-animations=false\nenable-hot-corners=false\n";
    std::ofstream(room_.Dir() + "/config/monitors.xml")
        << "<monitors version=\"2\"><configuration><logicalmonitor><x>0</x><y>0</y>"
        << "<scale>" << s << "</scale><primary>yes</primary><monitor><monitorspec>"
        << "<connector>Meta-0</connector><vendor>MetaVendor</vendor>"
        << "<product>MetaVirtualMonitor</product><serial>0x00</serial></monitorspec>"
        << "<mode><width>" << kWidth * s << "</width><height>" << kHeight * s
        << "</height><rate>60.000</rate></mode></monitor></logicalmonitor>"
        << "</configuration></monitors>\n";
    // Xwayland's sockets go where a booted system has made room for them.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
    const std::string size = std::to_string(kWidth * s) + "x" + std::to_string(kHeight * s);
    shell_ = room_.Keep(Spawn({"gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                               size, "--wayland-display", "wayland-gnome"},
                              environment, room_.Dir() + "/shell.log"));
    return true;
  }

  bool NameOwned(const char* name) const {
    QDBusMessage message = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    message << QString(name);
    const QDBusMessage reply = Bus().call(message, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
  }

  // Onto the session bus once the shell offers what the session uses. The
  // shell answers window lists only to the desktop portal's backends, and
  // screenshots only to some of them and the settings daemon's media keys
  // (GNOME Shell 50 no longer to the GTK backend): the session takes the
  // names of the GTK backend and of the media keys, which run nowhere here.
  bool Connect() {
    static std::atomic<int> connections{0};
    connection_ = "gnome-session-" + std::to_string(++connections);
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(sessionBus_),
                                                              QString::fromStdString(connection_));
    if (!bus.isConnected()) {
      fault_ = "no connection to the session bus";
      return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const std::regex display("Using public X11 display (:[0-9]+)");
    while (!NameOwned("org.gnome.Shell.Screenshot") || !NameOwned("org.gnome.Shell.Introspect") ||
           !NameOwned("org.gnome.Mutter.RemoteDesktop") || x11Display_.empty()) {
      std::smatch found;
      const std::string log = child::FileText(room_.Dir() + "/shell.log");
      if (std::regex_search(log, found, display)) x11Display_ = found[1];
      if (Clock::now() > deadline) {
        fault_ = "gnome-shell did not start within 30 s";
        return false;
      }
      if (waitpid(shell_, nullptr, WNOHANG) == shell_) {
        room_.Forget(shell_);
        fault_ = "gnome-shell ended at start:\n" + log;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const char* name :
         {"org.freedesktop.impl.portal.desktop.gtk", "org.gnome.SettingsDaemon.MediaKeys"}) {
      if (!Bus().registerService(name)) {
        fault_ = std::string(name) + " was taken";
        return false;
      }
    }
    if (!StartPortal()) return false;
    // Input: a remote-desktop session with a stream of the monitor.
    const QDBusMessage created = Call("/org/gnome/Mutter/RemoteDesktop",
                                      "org.gnome.Mutter.RemoteDesktop", "CreateSession", {});
    if (!fault_.empty()) return false;
    remote_ = created.arguments().value(0).value<QDBusObjectPath>().path().toStdString();
    const QDBusMessage id =
        Call(remote_, "org.freedesktop.DBus.Properties", "Get",
             {QString("org.gnome.Mutter.RemoteDesktop.Session"), QString("SessionId")});
    if (!fault_.empty()) return false;
    const QString sessionId = id.arguments().value(0).value<QDBusVariant>().variant().toString();
    const QDBusMessage cast = Call(
        "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
        {QVariantMap{{"remote-desktop-session-id", sessionId}}}, "org.gnome.Mutter.ScreenCast");
    if (!fault_.empty()) return false;
    const std::string castSession =
        cast.arguments().value(0).value<QDBusObjectPath>().path().toStdString();
    const QDBusMessage stream =
        Call(castSession, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
             {QString("Meta-0"), QVariantMap{}}, "org.gnome.Mutter.ScreenCast");
    if (!fault_.empty()) return false;
    stream_ = stream.arguments().value(0).value<QDBusObjectPath>().path().toStdString();
    Call(remote_, "org.gnome.Mutter.RemoteDesktop.Session", "Start", {});
    if (!fault_.empty()) return false;
    ParkPointer();
    if (!LeaveOverview()) return false;
    // The remote desktop's touch screen appears at its first touch, and a
    // program started before that has none: a tap on the bare desktop,
    // away from the window and the screen's edges.
    const int s = config_.scale;
    Call(remote_, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyTouchDown",
         {QString::fromStdString(stream_), 0u, double((kWidth - 100) * s),
          double((kHeight - 100) * s)});
    Call(remote_, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyTouchUp", {0u});
    return fault_.empty();
  }

  // The desktop portal with the backends a GNOME session gives it: the
  // GNOME one serves the settings a toolkit asks for (the title bar's
  // buttons, the colour scheme) from the desktop's. The session holds the
  // GTK backend's name (see Connect), and the portal is told of the others.
  bool StartPortal() {
    const std::string portals = room_.Dir() + "/portals";
    std::filesystem::create_directories(portals);
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/xdg-desktop-portal/portals", ignored)) {
      if (entry.path().filename() != "gtk.portal")
        std::filesystem::create_symlink(
            entry.path(), std::filesystem::path(portals) / entry.path().filename(), ignored);
    }
    auto environment = DesktopEnvironment();
    environment.push_back("WAYLAND_DISPLAY=wayland-gnome");
    const std::pair<const char*, const char*> servers[] = {
        {"xdg-desktop-portal-gnome", "org.freedesktop.impl.portal.desktop.gnome"},
        {"xdg-desktop-portal", "org.freedesktop.portal.Desktop"}};
    for (const auto& [server, name] : servers) {
      room_.Keep(Spawn({std::string("/usr/libexec/") + server}, environment,
                               room_.Dir() + "/" + server + ".log"));
      const auto deadline = Clock::now() + kAnswerLimit;
      while (!NameOwned(name)) {
        if (Clock::now() > deadline) {
          fault_ = std::string(server) + " did not start within " +
                   std::to_string(kAnswerLimit.count()) + " s:\n" +
                   child::FileText(room_.Dir() + "/" + server + ".log");
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

  bool OverviewActive() const {
    const QDBusMessage reply =
        Call("/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
             {QString("org.gnome.Shell"), QString("OverviewActive")}, "org.gnome.Shell");
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
  }
  // The shell shows its overview once it has started, as at a login; the
  // program's window shows on the desktop once that is left.
  bool LeaveOverview() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool shown = false;
    while (fault_.empty()) {
      if (OverviewActive()) {
        shown = true;
        Call("/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
             {QString("org.gnome.Shell"), QString("OverviewActive"),
              QVariant::fromValue(QDBusVariant(false))},
             "org.gnome.Shell");
      } else if (shown) {
        return true;
      }
      if (Clock::now() > deadline) {
        fault_ = "the shell's overview did not come and go within 30 s";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The program as GNOME starts it: on Wayland, or told to use X11 through
  // the Xwayland the compositor runs, whose resources say the scale as
  // GNOME's settings daemon would.
  void Start(const std::string& program) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                         "HOME=" + room_.ProgramDir(),
                                         "XDG_RUNTIME_DIR=" + room_.ProgramDir(),
                                         "LANG=C.UTF-8",
                                         "XDG_SESSION_TYPE=wayland",
                                         "XDG_CURRENT_DESKTOP=GNOME",
                                         "XDG_SESSION_DESKTOP=gnome",
                                         "WAYLAND_DISPLAY=" + room_.Dir() + "/wayland-gnome",
                                         "DISPLAY=" + x11Display_,
                                         "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_};
    std::string authority;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(room_.Dir(), ignored)) {
      if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0)
        authority = "XAUTHORITY=" + entry.path().string();
    }
    environment.push_back(authority);
    if (config_.xwayland) {
      environment.push_back("QT_QPA_PLATFORM=xcb");
      if (!window::SetXftDpi({"PATH=/usr/bin:/bin", "DISPLAY=" + x11Display_, authority},
                             96L * config_.scale, room_.Dir() + "/resources", kAnswerLimit)) {
        fault_ = "xrdb could not set Xft.dpi on Xwayland within " +
                 std::to_string(kAnswerLimit.count()) + " s";
        return;
      }
    }
    program_ =
        Spawn({program}, child::WithSanitizerSettings(environment), room_.ProgramDir() + "/output.log");
    FindWindow();
  }

  // The shell's list of windows, Form1's entry in it.
  std::optional<WindowInfo> FindForm1() const {
    const QDBusMessage reply = Call("/org/gnome/Shell/Introspect", "org.gnome.Shell.Introspect",
                                    "GetWindows", {}, "org.gnome.Shell.Introspect");
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    const QDBusArgument windows = reply.arguments().value(0).value<QDBusArgument>();
    std::optional<WindowInfo> found;
    windows.beginMap();
    while (!windows.atEnd()) {
      quint64 id = 0;
      QVariantMap properties;
      windows.beginMapEntry();
      windows >> id >> properties;
      windows.endMapEntry();
      if (properties["title"].toString() != "Form1") continue;
      found = WindowInfo{properties["title"].toString().toStdString(),
                         properties["wm-class"].toString().toStdString(),
                         properties["client-type"].toUInt() == 1, properties["has-focus"].toBool()};
    }
    windows.endMap();
    return found;
  }

  // The client area is where the screen shows the program's background:
  // the widest run of that colour on a row, and the rows above and below
  // that have it all along that run.
  static std::optional<Rect> BackgroundArea(const Screenshot& screen) {
    const auto background = [&](int x, int y) { return screen.At(x, y) == window::kBackground; };
    int bestY = -1, bestX = 0, bestLength = 0;
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width;) {
        int end = x;
        while (end < screen.width && background(end, y)) ++end;
        if (end - x > bestLength) bestY = y, bestX = x, bestLength = end - x;
        x = std::max(end, x + 1);
      }
    }
    if (bestY < 0) return std::nullopt;
    const auto fullRow = [&](int y) {
      for (int x = bestX; x < bestX + bestLength; ++x) {
        if (!background(x, y)) return false;
      }
      return true;
    };
    int top = bestY, bottom = bestY;
    while (top > 0 && fullRow(top - 1)) --top;
    while (bottom + 1 < screen.height && fullRow(bottom + 1)) ++bottom;
    return Rect{bestX, top, bestLength, bottom + 1 - top};
  }

  // Waits until the shell lists the window and the screen shows its client
  // area, all background, at the same place in three screenshots running:
  // through Xwayland the window first shows small and elsewhere, and only
  // then where the program asked, and input sent to where it was is lost.
  // After the first, whole screen, the screenshots are of the area found
  // and a margin, in which it must be all that is background.
  void FindWindow() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const int s = config_.scale, margin = 4 * s;
    int same = 0;
    while (Clock::now() < deadline && fault_.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (same > 0) {
        const Rect around{window_.x - margin, window_.y - margin, window_.width + 2 * margin,
                          window_.height + 2 * margin};
        const auto area = BackgroundArea(Capture(around));
        const bool unmoved = area && area->x == margin && area->y == margin &&
                             area->width == window_.width && area->height == window_.height;
        same = unmoved ? same + 1 : 0;
      } else if (FindForm1()) {
        const auto area = BackgroundArea(Capture({0, 0, kWidth * s, kHeight * s}));
        if (area && area->width >= 100 && area->width % s == 0 && area->height % s == 0) {
          window_ = *area;
          same = 1;
        }
      }
      if (same >= 3) {
        const auto info = FindForm1();
        if (!info) continue;
        // The overview shows a smaller picture of the window and takes the
        // input meant for it.
        if (OverviewActive()) {
          fault_ = "the shell's overview is shown over the window";
          return;
        }
        info_ = *info;
        ready_ = true;
        return;
      }
    }
  }

  SessionRoom room_;  // first, so that it goes last
  SessionConfig config_;
  std::string sessionBus_;
  std::string connection_;
  std::string x11Display_;
  std::string remote_;
  std::string stream_;
  pid_t shell_ = -1;
  pid_t program_ = -1;
  WindowInfo info_;
  Rect window_;
  bool ready_ = false;
  mutable int shots_ = 0;
  mutable std::string fault_;
};

inline window::Driver Drive(Session& session) {
  return window::Driver(std::make_unique<window::LogicalInput<Session>>(session));
}

}  // namespace gnome
