// How soon a window answers input after it is moved to a monitor of twice
// the density: Form1 against a bare widget window of the same size and flags,
// each in a program of its own under Xvnc with two RandR monitors (96 and
// 192 dpi), alternated in one run. The window is moved by XMoveWindow and a
// short drag follows at once through XTest; the answer is the first pixel of
// that drag on the screen, polled there, the same for both windows.
//
//   move_answer [REPETITIONS]    runs itself as each window's program
//
// Prints each time and, per history, the median of ours over the bare
// window's. A history is a long drag before the move, away from the probe.

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "window/qt/form1.h"
// Xlib's macros after Qt's headers.
#include "tests/desktop/x11_session.h"

namespace {

constexpr QColor kBareBackground{224, 224, 224};
constexpr QColor kBareInk{224, 192, 224};

// The least a Qt window does to answer a drag: each position painted as a
// small square, the window's own size, title and opaque painting as Form1's.
class BareWindow : public QWidget {
 public:
  BareWindow() {
    setWindowTitle(QStringLiteral("Form1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBareBackground);
    setPalette(palette);
    resize(653, 634);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    points_.clear();
    points_.push_back(event->position().toPoint());
    update(Square(points_.back()));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton)) return;
    points_.push_back(event->position().toPoint());
    update(Square(points_.back()));
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), kBareBackground);
    for (const QPoint& p : points_) {
      const QRect square = Square(p);
      if (square.intersects(event->rect())) painter.fillRect(square, kBareInk);
    }
  }

 private:
  static QRect Square(QPoint p) { return {p.x() - 1, p.y() - 1, 3, 3}; }
  std::vector<QPoint> points_;
};

int RunWindow(int argc, char** argv, bool ours) {
  QApplication app(argc, argv);
  if (ours) {
    Form1 window;
    window.show();
    return QApplication::exec();
  }
  BareWindow window;
  // Where Form1 places itself: centred on the primary screen.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  window.move(available.x() + std::max(0, (available.width() - 653) / 2),
              available.y() + std::max(0, (available.height() - 634) / 2));
  window.show();
  return QApplication::exec();
}

constexpr x11::ScreenConfig kTwoMonitors{"two_monitors", 3840, 1600, 96, false, true};
// Where the window goes on the dense monitor. Qt's xcb platform keeps the
// window's device size there, so that it shows half as many logical pixels.
constexpr int kDenseX = 1480, kDenseY = 200;
// The probe's drag and the box watched for it, in the client area's device
// pixels. Qt may read input that comes right after the move at either ratio,
// so the box holds the drag read at 1 or at 2, and nothing of the history
// at either.
constexpr int kProbeX = 40, kProbeY = 40;
constexpr window::Rect kProbeBox{0, 0, 200, 150};
// The history's drag, in logical pixels (device pixels at ratio 1).
constexpr int kHistoryLeft = 230, kHistoryTop = 230, kHistorySide = 80;

// Milliseconds from the move to the probe's first pixel; negative if none
// came within five seconds or the window did not start.
double Measure(const std::string& self, bool ours, int history) {
  std::vector<std::string> command{self, ours ? "--ours" : "--bare"};
  x11::Session session(kTwoMonitors, command);
  if (!session.Ready()) return -1;
  Display* dpy = session.Dpy();
  const int x0 = session.X(), y0 = session.Y();
  if (history > 0) {
    XTestFakeMotionEvent(dpy, 0, x0 + kHistoryLeft, y0 + kHistoryTop, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    for (int i = 0; i < history; ++i) {
      const int phase = i % (2 * kHistorySide);
      const int x = kHistoryLeft + (phase < kHistorySide ? phase : 2 * kHistorySide - phase);
      const int y = kHistoryTop + (i / 7) % kHistorySide;
      XTestFakeMotionEvent(dpy, 0, x0 + x, y0 + y, CurrentTime);
      if (i % 500 == 0) XSync(dpy, False);
    }
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    window::Screenshot shot;
    session.WaitUntilDrawn({x0, y0, session.Width(), session.Height()}, shot);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const auto start = child::Clock::now();
  XMoveWindow(dpy, session.Form(), kDenseX, kDenseY);
  const int px = kDenseX + kProbeX, py = kDenseY + kProbeY;
  XTestFakeMotionEvent(dpy, 0, px, py, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  for (int step = 1; step <= 4; ++step) XTestFakeMotionEvent(dpy, 0, px + 4 * step, py, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
  const window::Rect box{kDenseX + kProbeBox.x, kDenseY + kProbeBox.y, kProbeBox.width,
                         kProbeBox.height};
  while (child::Clock::now() - start < std::chrono::seconds(5)) {
    const window::Screenshot shot = session.Capture(box);
    if (std::any_of(shot.pixels.begin(), shot.pixels.end(),
                    [](std::uint32_t p) { return p != window::kBackground; })) {
      return std::chrono::duration<double, std::milli>(child::Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--ours") == 0 || std::strcmp(argv[1], "--bare") == 0)) {
    return RunWindow(argc, argv, std::strcmp(argv[1], "--ours") == 0);
  }
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return 2;
  path[n] = '\0';
  bool failed = false;
  for (const int history : {0, 25000}) {
    std::vector<double> ours, bare;
    for (int r = 0; r < repetitions; ++r) {
      // Alternated, each first in turn, so that a drift of the machine's load
      // falls on both.
      for (const bool isOurs : {r % 2 == 0, r % 2 != 0}) {
        const double ms = Measure(path, isOurs, history);
        if (ms < 0) failed = true;
        (isOurs ? ours : bare).push_back(ms);
        std::printf("history %5d  %-4s %7.1f ms\n", history, isOurs ? "ours" : "bare", ms);
        std::fflush(stdout);
      }
    }
    std::printf("history %5d: median ours %.1f ms, bare %.1f ms, ours/bare %.2f\n", history,
                Median(ours), Median(bare), Median(ours) / Median(bare));
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}
