#include "app/display_check.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app/out_of_memory.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

void Say(const std::string& line) {
  std::fputs(("smoothing-sketch: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// A setting's number, as Qt reads these variables; NaN when it is none.
double ScaleOf(const std::string& text) {
  char* end = nullptr;
  const double scale = std::strtod(text.c_str(), &end);
  return end != text.c_str() ? scale : std::nan("");
}

// A scale the window can be drawn at.
bool ScaleFits(double scale) {
  return std::isfinite(scale) && scale >= kSmallestScale && scale <= kLargestScale;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string Bounds() {
  return "(at least " + Number(kSmallestScale) + ", at most " + Number(kLargestScale) + ")";
}

QtMessageHandler gPrevious = nullptr;
struct Held {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};
std::vector<Held> gHeld;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    // The context holds bare C pointers that may be null, so the texts are copied, with null
    // becoming empty.
    const auto copy = [](const char* from) { return std::string(from ? from : ""); };
    gHeld.push_back({type, copy(context.file), copy(context.function), copy(context.category),
                     context.line, text});
    return;
  }
  // Qt's own reason comes in its first complaint; its fatal words end in
  // advice that does not apply.
  const QString reason = gHeld.empty() ? text.section(QLatin1Char('\n'), 0, 0) : gHeld.front().text;
  Say("cannot open the window: " + reason.trimmed().toStdString());
  // Ends the process here, without destructors or exit handlers, because returning from a fatal
  // message would let Qt abort.
  std::_Exit(1);
}

xcb_connection_t* gConnection = nullptr;

// Qt says the X11 connection broke, then exits with status 1. When xcb
// closed it for want of memory, or the heap has nothing left to give (a
// request made without the memory it needed may have broken it), that is
// what the program says instead.
void AfterStart(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (gConnection) {
    const int error = xcb_connection_has_error(gConnection);
    if (error == XCB_CONN_CLOSED_MEM_INSUFFICIENT) EndOutOfMemory();
    if (error != 0) {
      if (!HeapGives()) EndOutOfMemory();
      // Qt exits once it has said so.
      ToolkitEnding();
    }
  }
  if (gPrevious) gPrevious(type, context, text);
}

// GLib, under Qt's event loop on Linux, aborts when its allocator fails; it
// says so in an error of its own, through the default log handler. Looked
// up, not linked: only a Qt built with GLib brings it.
using GlibLogFunc = void (*)(const char* domain, int level, const char* message, void* data);
using GlibSetDefaultHandler = GlibLogFunc (*)(GlibLogFunc handler, void* data);
constexpr int kGlibLevelError = 1 << 2;
GlibLogFunc gGlibPrevious = nullptr;

void OnGlibMessage(const char* domain, int level, const char* message, void* data) {
  if ((level & kGlibLevelError) && message && std::strstr(message, "failed to allocate")) {
    EndOutOfMemory();
  }
  if (gGlibPrevious) gGlibPrevious(domain, level, message, data);
}

}  // namespace

bool CheckDisplay(int argc, char** argv) {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return true;
    }
  }
  Say("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  return false;
}

bool CheckScaleSettings() {
  double factor = 1.0;
  const char* factorText = std::getenv("QT_SCALE_FACTOR");
  if (factorText && *factorText) {
    factor = ScaleOf(factorText);
    if (!ScaleFits(factor)) {
      Say(std::string("QT_SCALE_FACTOR=") + factorText + " is no scale to draw the window at " +
          Bounds());
      return false;
    }
  }
  // "2;1.5" or "HDMI-1=2;DP-1=1.5", separated by ';' or ','.
  const char* factors = std::getenv("QT_SCREEN_SCALE_FACTORS");
  if (!factors || !*factors) return true;
  const std::string all = factors;
  double least = 1.0, most = 1.0;
  bool any = false;
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find_first_of(";,", start), all.size());
    std::string entry = all.substr(start, end - start);
    if (const std::size_t equals = entry.rfind('='); equals != std::string::npos) {
      entry = entry.substr(equals + 1);
    }
    if (!entry.empty()) {
      const double scale = ScaleOf(entry);
      if (!ScaleFits(scale)) {
        Say("QT_SCREEN_SCALE_FACTORS=" + all + " holds no scale to draw the window at " + Bounds());
        return false;
      }
      least = any ? std::min(least, scale) : scale;
      most = any ? std::max(most, scale) : scale;
      any = true;
    }
    start = end + 1;
  }
  // Qt multiplies the two.
  for (const double product : {factor * least, factor * most}) {
    if (any && !ScaleFits(product)) {
      Say(std::string("QT_SCALE_FACTOR=") + (factorText && *factorText ? factorText : "1") +
          " and QT_SCREEN_SCALE_FACTORS=" + all + " make a scale of " + Number(product) +
          ", none to draw the window at " + Bounds());
      return false;
    }
  }
  return true;
}

bool CheckScreenScales(const std::vector<double>& ratios) {
  for (const double ratio : ratios) {
    if (!ScaleFits(ratio)) {
      Say("a screen's scale of " + Number(ratio) +
          " (the screen's own times QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS) is none to draw "
          "the window at " + Bounds());
      return false;
    }
  }
  return true;
}

namespace {

std::atomic<bool> gStarted{false};

// Waits for the toolkit's start from a thread of its own, and ends the
// program when it is not done in time. The line is written without
// allocating: the start may be stuck for want of memory.
void WatchTheClock() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(kToolkitStartSeconds);
  while (!gStarted) {
    if (steady_clock::now() >= deadline) {
      // Stuck for want of memory, it says so.
      if (!HeapGives()) EndOutOfMemory();
      static const char kLine[] =
          "smoothing-sketch: cannot open the window: the toolkit did not start within 20 "
          "seconds\n";
      static_assert(kToolkitStartSeconds == 20, "the line names the limit");
      (void)!write(2, kLine, sizeof kLine - 1);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace

void WatchToolkitStart() {
  // GLib cannot say that it is out of memory: formatting its error allocates,
  // fails and raises the same error again, until the stack overflows. Its
  // event loop, the only part of it the toolkit uses, is left out (a
  // setting of the user's own stands).
  setenv("QT_NO_GLIB", "1", 0);
  gPrevious = qInstallMessageHandler(WhileStarting);
  // Short of memory there may be no thread to watch with; the start goes on.
  try {
    std::thread(WatchTheClock).detach();
  } catch (const std::exception&) {
  }
}

void StartedToolkit() {
  gStarted = true;
  if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    gConnection = x11->connection();
  }
  qInstallMessageHandler(AfterStart);
  if (const auto setDefault = reinterpret_cast<GlibSetDefaultHandler>(
          dlsym(RTLD_DEFAULT, "g_log_set_default_handler"))) {
    gGlibPrevious = setDefault(OnGlibMessage, nullptr);
  }
  for (const Held& held : gHeld) {
    const QMessageLogContext context(held.file.c_str(), held.line, held.function.c_str(),
                                     held.category.c_str());
    qt_message_output(held.type, context, held.text);
  }
  gHeld.clear();
}

bool CheckScreenColours(int depth) {
  if (depth >= 16) return true;
  Say("the screen has " + std::to_string(depth) +
      "-bit colour; the window needs 16 bits or more");
  return false;
}
