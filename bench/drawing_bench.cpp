// The drawing path without the toolkit's event loop: one report, a realistic
// stroke, memory over a long stroke, and QPainter drawing the same lines.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/client_area.h"
#include "tests/support/process_memory.h"
#include "tests/support/stroke_paths.h"
#include "window/sketch/sketch.h"
#include "window/sketch/stroke_tracking.h"

namespace {

struct Canvas {
  explicit Canvas(double ratio)
      : image(static_cast<int>(std::ceil(client_area::kWidth * ratio)),
              static_cast<int>(std::ceil(client_area::kHeight * ratio)), QImage::Format_RGB32),
        surface({reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height(),
                 image.bytesPerLine() / 4},
                {96.0, 96.0, ratio}) {
    image.fill(QColor::fromRgb(client_area::kBackground));
  }
  QImage image;
  SketchSurface surface;
};

// Reports that each draw the raw line and a segment for every ring.
void BM_WorstCaseReport(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0));
  Canvas canvas(ratio);
  Stroke stroke;
  const auto points = WorstCaseStroke(2048);
  for (int i = 0; i < 8; ++i)
    TrackMove(stroke, canvas.surface, points[static_cast<std::size_t>(i)]);
  std::size_t i = 8;
  for (auto _ : state) {
    TrackMove(stroke, canvas.surface, points[i]);
    i = i + 1 < points.size() ? i + 1 : 8;
  }
  state.SetLabel("501 lines per report");
}
BENCHMARK(BM_WorstCaseReport)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same 501 lines per report with QPainter: aliased, round caps, the pen
// set before each line.
struct RecordedLine {
  QPointF from;
  QPointF to;
  QColor color;
  int width;
};

struct LineRecorder {
  double ratio;
  int width = 1;
  std::vector<RecordedLine> lines;
  void SetPenWidth(int w) { width = w; }
  void SetSolidLines() {}
  void DrawLine(CmPoint from, CmPoint to, RgbColor c) {
    const auto device = [this](CmPoint p) {
      return QPointF(DeviceFromCm(p.x, 96.0, ratio), DeviceFromCm(p.y, 96.0, ratio));
    };
    lines.push_back({device(from), device(to), QColor(c.red, c.green, c.blue), width});
  }
};

void BM_WorstCaseReportQPainter(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0));
  // One full report's lines: the raw line and five segments.
  const auto points = WorstCaseStroke(16);
  LineRecorder recorder{ratio, 1, {}};
  Stroke stroke;
  for (const CmPoint p : points) {
    recorder.lines.clear();
    TrackMove(stroke, recorder, p);
  }
  Canvas canvas(ratio);
  QPainter painter(&canvas.image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (auto _ : state) {
    for (const RecordedLine& line : recorder.lines) {
      QPen pen(line.color, line.width * ratio, Qt::SolidLine, Qt::RoundCap);
      painter.setPen(pen);
      painter.drawLine(line.from, line.to);
    }
  }
  state.SetLabel(std::to_string(recorder.lines.size()) + " lines per report");
}
BENCHMARK(BM_WorstCaseReportQPainter)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Ten seconds of drawing at 1,000 reports a second; mean and 99th percentile
// of the cost of one report.
void BM_RealisticStroke(benchmark::State& state) {
  const auto points = RealisticStroke(10000);
  std::vector<double> costs(points.size());
  double mean = 0, p99 = 0;
  for (auto _ : state) {
    Canvas canvas(1.0);
    Stroke stroke;
    ResetStroke(stroke);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      TrackMove(stroke, canvas.surface, points[i]);
      costs[i] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    double sum = 0;
    for (const double c : costs) sum += c;
    mean = sum / static_cast<double>(costs.size());
    std::nth_element(costs.begin(),
                     costs.begin() + static_cast<std::ptrdiff_t>(costs.size() * 99 / 100),
                     costs.end());
    p99 = costs[costs.size() * 99 / 100];
  }
  state.counters["mean_us"] = mean;
  state.counters["p99_us"] = p99;
}
BENCHMARK(BM_RealisticStroke)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(1);

// What a change of pixel ratio costs after ten seconds of drawing: every
// stroke redrawn from the log at ratio 2, on this thread.
void BM_RedrawAtNewRatio(benchmark::State& state) {
  SketchOptions options;
  options.threads = 1;
  options.syncMoves = ~std::uint64_t{0};
  for (auto _ : state) {
    state.PauseTiming();
    Sketch sketch(options);
    sketch.SetView({client_area::kWidth, client_area::kHeight, {96.0, 96.0, 1.0}});
    sketch.Press(kLeftButton);
    for (const CmPoint p : RealisticStroke(10000)) sketch.Move(kLeftButton, p);
    state.ResumeTiming();
    sketch.SetView({client_area::kWidth, client_area::kHeight, {96.0, 96.0, 2.0}});
    benchmark::DoNotOptimize(sketch.Pixels().bits);
  }
}
BENCHMARK(BM_RedrawAtNewRatio)->Unit(benchmark::kMillisecond);

// Peak resident size after 1,000 and after 1,000,000 reports of one stroke.
void BM_MemoryOverLongStroke(benchmark::State& state) {
  long after1k = 0, after1m = 0;
  for (auto _ : state) {
    Canvas canvas(1.0);
    Stroke stroke;
    const auto points = RealisticStroke(1000);
    for (const CmPoint p : points) TrackMove(stroke, canvas.surface, p);
    after1k = ProcessMemoryKiB("VmHWM").value_or(-1);
    for (int round = 1; round < 1000; ++round) {
      for (const CmPoint p : points) TrackMove(stroke, canvas.surface, p);
    }
    after1m = ProcessMemoryKiB("VmHWM").value_or(-1);
  }
  state.counters["peak_kib_1k"] = static_cast<double>(after1k);
  state.counters["peak_kib_1m"] = static_cast<double>(after1m);
}
BENCHMARK(BM_MemoryOverLongStroke)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
