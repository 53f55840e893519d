#include <QApplication>

#include "display_check.h"
#include "form1.h"

int main(int argc, char* argv[]) {
  if (!CheckDisplay(argc, argv)) return 1;
  QApplication app(argc, argv);
  // Desktops match the window to its menu entry, smoothing-sketch.desktop, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("smoothing-sketch"));
  Form1 window;
  window.show();
  return QApplication::exec();
}
