// The whole path through Qt: move reports delivered through the toolkit's
// normal input path into Form1 on the offscreen platform, repaints included.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPaintEvent>
#include <QWindow>

#include <chrono>
#include <cstdlib>

#include "tests/support/qt_input.h"
#include "tests/support/stroke_paths.h"
#include "window/qt/form1.h"

namespace {

// Adds up the area of every region the window repaints.
class PaintMeter : public QObject {
 public:
  double area = 0;

 protected:
  // Runs before the form handles the event, and returning false passes it on, so the form still
  // paints. The rectangles of a QRegion never overlap, so their areas add up without counting a
  // pixel twice.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
        area += static_cast<double>(r.width()) * r.height();
      }
    }
    return false;
  }
};

void BM_ReportsThroughQt(benchmark::State& state) {
  const int reports = 100000;
  const auto points = RealisticStroke(reports);
  double perSecond = 0, areaPerReport = 0, windowArea = 0;
  for (auto _ : state) {
    Form1 form;
    form.show();
    QCoreApplication::processEvents();
    // Created after the events of the first show have run, so paints handled there stay out of the
    // sum.
    PaintMeter meter;
    form.installEventFilter(&meter);
    QWindow* window = form.windowHandle();
    const auto send = [&](QEvent::Type type, Qt::MouseButtons held, Qt::MouseButton button,
                          QPointF at, int time) {
      qt_handleMouseEvent(window, at, window->mapToGlobal(at), held, button, type, Qt::NoModifier,
                          time);
    };
    // Centimetres to logical pixels at 96 to the inch: 2.54 cm gives 96.
    const auto logical = [](CmPoint p) {
      return QPointF(static_cast<double>(p.x) * 96.0 / 2.54,
                     static_cast<double>(p.y) * 96.0 / 2.54);
    };
    // The benchmark's own time also covers building and showing the form; this clock starts once
    // that is done.
    const auto start = std::chrono::steady_clock::now();
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, logical(points[0]), 0);
    for (int i = 0; i < reports; ++i) {
      send(QEvent::MouseMove, Qt::LeftButton, Qt::NoButton,
           logical(points[static_cast<std::size_t>(i)]), i);
      // A frame's worth of reports from an 8,000 Hz mouse between repaints.
      if (i % 128 == 127) QCoreApplication::processEvents();
    }
    // 100,000 reports leave 32 after the last full batch of 128; their repaints must fall inside
    // the time and the area.
    QCoreApplication::processEvents();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Overwritten on each pass, so the counters describe the last of the three.
    perSecond = reports / seconds;
    areaPerReport = meter.area / reports;
    windowArea = static_cast<double>(form.width()) * form.height();
  }
  state.counters["reports_per_s"] = perSecond;
  state.counters["repaint_px_per_report"] = areaPerReport;
  state.counters["window_px"] = windowArea;
}
BENCHMARK(BM_ReportsThroughQt)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform plugin when constructed; a value already
  // set in the environment wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
