/*
 * Opens the sketch window under Qt: the environment is checked before QApplication exists, the
 * screens after it, and a failed check returns 1.
 */
#include <QApplication>
#include <QScreen>

#include <vector>

#include "app/display_check.h"
#include "app/out_of_memory.h"
#include "window/qt/form1.h"

int main(int argc, char* argv[]) {
  EndOnOutOfMemory();
  if (!CheckDisplay(argc, argv) || !CheckScaleSettings()) return 1;
  WatchToolkitStart();
  QApplication app(argc, argv);
  StartedToolkit();
  if (!CheckScreenColours(QGuiApplication::primaryScreen()->depth())) return 1;
  std::vector<double> ratios;
  for (const QScreen* screen : QGuiApplication::screens()) ratios.push_back(screen->devicePixelRatio());
  // A scale setting of 4 passes alone, yet on a screen whose own scale is 3 the ratio is 12, above
  // 8.
  if (!CheckScreenScales(ratios)) return 1;
  // Desktops match the window to its menu entry, smoothing-sketch.desktop, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("smoothing-sketch"));
  Form1 window;
  window.show();
  return QApplication::exec();
}
