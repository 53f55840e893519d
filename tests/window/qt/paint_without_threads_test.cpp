// Painting when no thread can be started, as under a tight address-space
// limit: the window must still paint, exactly, and not wait for good on a
// thread pool that never runs. Started with a large stack limit (the test
// command's wrapper sets it), so that once the address space is limited here
// no thread fits, while images still do.
//
// Exit status 0 when the window painted its picture; a hang is a failure by
// the test's time limit.

#include <sys/resource.h>

#include <QApplication>
#include <QPixmap>
#include <QRegion>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/qt_input.h"
#include "window/qt/form1.h"

namespace {

long VmSizeKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7);
  }
  return -1;
}

// Room for images, none for a thread's stack.
bool LimitAddressSpace() {
  rlimit stack{};
  getrlimit(RLIMIT_STACK, &stack);
  const rlim_t headroom = rlim_t{64} << 20;
  if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur <= headroom) {
    std::fputs("the stack limit must be larger than 64 MiB\n", stderr);
    return false;
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VmSizeKiB()) * 1024 + headroom;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Form1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 2;
  QWindow* window = form.windowHandle();
  const auto send = [&](QEvent::Type type, Qt::MouseButtons held, Qt::MouseButton button,
                        QPointF at) {
    qt_handleMouseEvent(window, at, window->mapToGlobal(at), held, button, type, Qt::NoModifier, 0);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {50, 50});
  for (int i = 0; i < 300; ++i) {
    send(QEvent::MouseMove, Qt::LeftButton, Qt::NoButton, QPointF(50 + i * 1.7, 50 + (i % 40) * 3));
  }
  const QImage canvas = form.Canvas();
  if (!LimitAddressSpace()) return 2;

  // A region of many rectangles, as a burst of moves leaves it, and a tall one.
  QRegion staircase;
  for (int y = 0; y < 200; ++y) staircase += QRect(40 + y % 7, 40 + y, 300 + y % 5, 1);
  form.repaint(staircase);
  form.repaint(form.rect());
  // The picture as painted, read pixel by pixel: a conversion could itself
  // wait on the pool.
  const QImage shown = form.grab().toImage();
  const qreal ratio = canvas.devicePixelRatio();
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (shown.pixel(x, y) != canvas.pixel(x, y)) {
        std::fprintf(stderr, "pixel (%d, %d) at ratio %g differs from the canvas\n", x, y, ratio);
        return 1;
      }
    }
  }
  std::puts("painted without threads");
  return 0;
}
