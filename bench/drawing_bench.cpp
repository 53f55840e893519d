// The drawing path without the toolkit's event loop: one report, a realistic
// stroke, memory over a long stroke, and QPainter drawing the same lines.
//
// BM_WorstCaseRatios prints, from one run, ours against QPainter on the same
// reports' lines (qpainter_over_ours) and ours against the floor, a fill of
// exactly the pixels of each chain's union (ours_over_floor).

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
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

// A report's chains as the surface receives them: the raw line as a chain of
// two points, each curve segment as one chain.
struct ChainRecorder {
  struct Chain {
    std::vector<CmPoint> points;
    RgbColor color;
    int width;
  };
  int width = 1;
  std::vector<Chain> chains;
  void SetPenWidth(int w) { width = w; }
  void SetSolidLines() {}
  void DrawLine(CmPoint from, CmPoint to, RgbColor c) { chains.push_back({{from, to}, c, width}); }
  void DrawChain(std::span<const CmPoint> points, RgbColor c) {
    chains.push_back({{points.begin(), points.end()}, c, width});
  }
};

// A row's run of one colour.
struct Run {
  int row, from, to;
  std::uint32_t pixel;
};

// Worst-case reports three ways in each iteration, on canvases of the same
// size: ours (the whole report, curves included), QPainter drawing the same
// lines (aliased, round caps, the pen set per line) and the floor, which
// fills each chain's union once as the runs it consists of.
void BM_WorstCaseRatios(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0));
  constexpr int kWarmUp = 8;
  constexpr int kReports = 64;
  const auto points = WorstCaseStroke(kWarmUp + kReports);
  Stroke start;
  ChainRecorder recorder;
  for (int i = 0; i < kWarmUp; ++i) TrackMove(start, recorder, points[static_cast<std::size_t>(i)]);
  recorder.chains.clear();
  Stroke recording = start;
  for (int i = kWarmUp; i < kWarmUp + kReports; ++i)
    TrackMove(recording, recorder, points[static_cast<std::size_t>(i)]);

  // QPainter's lines, in device pixels.
  std::vector<RecordedLine> lines;
  for (const ChainRecorder::Chain& chain : recorder.chains) {
    for (std::size_t k = 1; k < chain.points.size(); ++k) {
      const auto device = [ratio](CmPoint p) {
        return QPointF(DeviceFromCm(p.x, 96.0, ratio), DeviceFromCm(p.y, 96.0, ratio));
      };
      lines.push_back({device(chain.points[k - 1]), device(chain.points[k]),
                       QColor(chain.color.red, chain.color.green, chain.color.blue), chain.width});
    }
  }
  // Each chain's union, drawn alone on a blank canvas and read back as runs.
  std::vector<Run> runs;
  long unionPixels = 0;
  {
    Canvas scratch(ratio);
    const auto* bits = reinterpret_cast<const std::uint32_t*>(scratch.image.constBits());
    const int stride = static_cast<int>(scratch.image.bytesPerLine() / 4);
    const std::uint32_t background = scratch.image.pixel(0, 0);
    for (const ChainRecorder::Chain& chain : recorder.chains) {
      scratch.image.fill(QColor::fromRgb(client_area::kBackground));
      scratch.surface.SetPenWidth(chain.width);
      scratch.surface.DrawChain(chain.points, chain.color);
      const DeviceRect box = scratch.surface.TakeDamage();
      for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
          if (bits[y * stride + x] == background) continue;
          int end = x;
          while (end + 1 < box.right && bits[y * stride + end + 1] != background) ++end;
          runs.push_back({y, x, end, PackPixel(chain.color)});
          unionPixels += end - x + 1;
          x = end;
        }
      }
    }
  }

  Canvas ours(ratio);
  Canvas theirs(ratio);
  Canvas floor(ratio);
  QPainter painter(&theirs.image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  auto* floorBits = reinterpret_cast<std::uint32_t*>(floor.image.bits());
  const auto floorStride = static_cast<std::ptrdiff_t>(floor.image.bytesPerLine() / 4);
  using Clock = std::chrono::steady_clock;
  double oursSeconds = 0, theirsSeconds = 0, floorSeconds = 0;
  long passes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Stroke stroke = start;
    for (int i = kWarmUp; i < kWarmUp + kReports; ++i)
      TrackMove(stroke, ours.surface, points[static_cast<std::size_t>(i)]);
    const auto t1 = Clock::now();
    for (const RecordedLine& line : lines) {
      painter.setPen(QPen(line.color, line.width * ratio, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(line.from, line.to);
    }
    const auto t2 = Clock::now();
    for (const Run& run : runs) {
      std::uint32_t* row = floorBits + run.row * floorStride;
      std::fill(row + run.from, row + run.to + 1, run.pixel);
    }
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(floorBits);
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    theirsSeconds += std::chrono::duration<double>(t2 - t1).count();
    floorSeconds += std::chrono::duration<double>(t3 - t2).count();
    ++passes;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double perReport = 1e6 / (static_cast<double>(passes) * kReports);
  state.counters["ours_us"] = oursSeconds * perReport;
  state.counters["qpainter_us"] = theirsSeconds * perReport;
  state.counters["floor_us"] = floorSeconds * perReport;
  state.counters["qpainter_over_ours"] = theirsSeconds / oursSeconds;
  state.counters["ours_over_floor"] = oursSeconds / floorSeconds;
  state.counters["union_px"] = static_cast<double>(unionPixels) / kReports;
  state.SetLabel(std::to_string(lines.size() / kReports) + " lines per report");
}
BENCHMARK(BM_WorstCaseRatios)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
