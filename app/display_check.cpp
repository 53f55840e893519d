#include "app/display_check.h"

#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

void Say(const std::string& line) {
  std::fputs(("smoothing-sketch: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// A scale the window can be drawn at; Qt reads these variables as numbers.
bool ScaleFits(const std::string& text) {
  char* end = nullptr;
  const double scale = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(scale) && scale > 0 && scale <= kLargestScale;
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
    const auto copy = [](const char* from) { return std::string(from ? from : ""); };
    gHeld.push_back({type, copy(context.file), copy(context.function), copy(context.category),
                     context.line, text});
    return;
  }
  // Qt's own reason comes in its first complaint; its fatal words end in
  // advice that does not apply.
  const QString reason = gHeld.empty() ? text.section(QLatin1Char('\n'), 0, 0) : gHeld.front().text;
  Say("cannot open the window: " + reason.trimmed().toStdString());
  std::_Exit(1);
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
  char largest[16];
  std::snprintf(largest, sizeof largest, "%g", kLargestScale);
  if (const char* factor = std::getenv("QT_SCALE_FACTOR"); factor && *factor && !ScaleFits(factor)) {
    Say(std::string("QT_SCALE_FACTOR=") + factor + " is no scale to draw the window at (above 0, at most " +
        largest + ")");
    return false;
  }
  // "2;1.5" or "HDMI-1=2;DP-1=1.5", separated by ';' or ','.
  if (const char* factors = std::getenv("QT_SCREEN_SCALE_FACTORS"); factors && *factors) {
    std::string all = factors;
    for (std::size_t start = 0; start <= all.size();) {
      const std::size_t end = std::min(all.find_first_of(";,", start), all.size());
      std::string entry = all.substr(start, end - start);
      if (const std::size_t equals = entry.rfind('='); equals != std::string::npos) {
        entry = entry.substr(equals + 1);
      }
      if (!entry.empty() && !ScaleFits(entry)) {
        Say("QT_SCREEN_SCALE_FACTORS=" + all + " holds no scale to draw the window at (above 0, at most " +
            largest + ")");
        return false;
      }
      start = end + 1;
    }
  }
  return true;
}

void WatchToolkitStart() { gPrevious = qInstallMessageHandler(WhileStarting); }

void StartedToolkit() {
  qInstallMessageHandler(gPrevious);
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
