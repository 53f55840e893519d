// What a long session costs the toolkit-free Sketch: after an hour (or, for a
// quick run, ten minutes) of hand motion at 1,000 or 8,000 reports a second,
// a change of pixel ratio 1 -> 2 and back while the hand keeps moving at the
// real rate. Drawing the session is setup (draw_s); the time reported is
// from the change until the exact picture is in. The rest are counters:
//   setview_ms    the SetView call to ratio 2 (resample, start the redraw)
//   move_max_us   the longest Move while the redraw runs
//   poll_max_ms   the longest Poll: the swap and the catch-up of moves made
//   stall_ms      the longest a report waited past its due time, by whatever
//                 held the caller's thread (the calls above, or the system)
//   exact_ms      from the change until the exact picture is shown
//   back_ms       the SetView call back to ratio 1; back_catchup_reports the
//                 moves it had to draw, back_async 1 when that was too many
//                 to draw at once, back_exact_ms until exact again
//   repeat_share  reports at the position of the one before
//   log_bytes_per_report, log_mib, sketch_mib (Sketch::Bytes after the
//   session), sketch_redraw_mib (the most while redrawing), sketch_final_mib
//   start_rss_mib, peak_rss_mib, final_rss_mib: this process, Linux only
// Quick run: --benchmark_filter=min:10/
//
// BM_RedrawAgainstFloor draws the same session three times and reports, from
// one run, what the redraw at ratio 2 costs against the least any rasterizer
// could: one_thread_ms (the whole redraw on the caller's thread),
// four_threads_ms (on four threads), floor_ms (filling as many pixels as the
// union of each chain the redraw draws covers, in rows of that chain's box on
// a canvas of the same size), union_mpx (those pixels), and the ratios
// one_thread_over_floor, four_threads_over_floor and one_over_four.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "tests/support/client_area.h"
#include "tests/support/process_memory.h"
#include "window/sketch/redraw.h"
#include "window/sketch/sketch.h"
#include "window/sketch/stroke_tracking.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr double kDpi = 96.0;
constexpr double kWidthCm = client_area::kWidth * 2.54 / kDpi;
constexpr double kHeightCm = client_area::kHeight * 2.54 / kDpi;

// Deterministic on every standard library, unlike <random>'s distributions.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  // Uniform in [lo, hi).
  double Uniform(double lo, double hi) {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return lo + (hi - lo) * static_cast<double>(z >> 11) * 0x1p-53;
  }

 private:
  std::uint64_t state_;
};

// Folds v into [lo, hi] as a mirror would, so that a path that leaves the
// window comes back at the same speed.
double Fold(double v, double lo, double hi) {
  const double w = hi - lo;
  double m = std::fmod(v - lo, 2 * w);
  if (m < 0) m += 2 * w;
  return lo + (m <= w ? m : 2 * w - m);
}

// A hand drawing zig-zags and circles at 10-40 cm/s, strokes of 1.5-5 s each
// started by a left press, sampled `hz` times a second. Positions are what a
// pointer reports: whole device pixels at the window's ratio. Computed one
// report at a time, so an hour needs no memory.
class Hand {
 public:
  explicit Hand(double hz) : hz_(hz) {}

  // `sketch` is anything that takes Press(button) and Move(buttons, position).
  template <class Receiver>
  void Report(Receiver& sketch, double ratio) {
    if (left_ == 0) Begin(sketch);
    const double t = static_cast<double>(at_++) / hz_;
    --left_;
    const double s = speed_ * t;  // cm along the path
    double x = 0, y = 0;
    if (circle_) {
      const double a = phase_ + s / size_;
      x = cx_ + size_ * std::cos(a);
      y = cy_ + size_ * std::sin(a);
    } else {
      // Legs of `size_` cm at +-angle_ to the heading.
      const double u = std::fmod(s / size_, 2.0);
      const double across = ((u <= 1 ? u : 2 - u) - 0.5) * size_ * std::sin(angle_);
      const double along = s * std::cos(angle_);
      x = cx_ + along * std::cos(heading_) - across * std::sin(heading_);
      y = cy_ + along * std::sin(heading_) + across * std::cos(heading_);
    }
    constexpr double kMargin = 0.2;
    const auto device = [ratio](double cm, double extent) {
      const double px = Fold(cm, kMargin, extent - kMargin) * kDpi / 2.54;
      return CmFromLogical(std::round(px * ratio) / ratio, kDpi);
    };
    const CmPoint at{device(x, kWidthCm), device(y, kHeightCm)};
    if (at_ > 1 && at == last_) ++repeats_;
    last_ = at;
    sketch.Move(kLeftButton, at);
  }

  // Reports at the position of the one before in their stroke: at 8 kHz most
  // moves stay within a device pixel.
  long Repeats() const { return repeats_; }

 private:
  template <class Receiver>
  void Begin(Receiver& sketch) {
    sketch.Press(kLeftButton);
    circle_ = random_.Uniform(0, 1) < 0.5;
    speed_ = random_.Uniform(10, 40);
    left_ = static_cast<long>(std::lround(random_.Uniform(1.5, 5.0) * hz_));
    at_ = 0;
    phase_ = random_.Uniform(0, 2 * std::numbers::pi);
    heading_ = random_.Uniform(0, 2 * std::numbers::pi);
    angle_ = random_.Uniform(0.5, 1.3);
    if (circle_) {
      size_ = random_.Uniform(1.0, 6.0);  // radius; the circle fits the window
      cx_ = random_.Uniform(size_ + 0.3, kWidthCm - size_ - 0.3);
      cy_ = random_.Uniform(size_ + 0.3, kHeightCm - size_ - 0.3);
    } else {
      size_ = random_.Uniform(1.5, 6.0);  // one leg
      cx_ = random_.Uniform(2, kWidthCm - 2);
      cy_ = random_.Uniform(2, kHeightCm - 2);
    }
  }

  double hz_;
  SplitMix random_{20240601};
  long left_ = 0;
  long at_ = 0;
  long repeats_ = 0;
  CmPoint last_;
  bool circle_ = false;
  double speed_ = 0, size_ = 0, phase_ = 0, heading_ = 0, angle_ = 0, cx_ = 0, cy_ = 0;
};

// The window's thread while a redraw runs: every report handed over when it
// is due, a Poll when the sketch wakes it, sleeping in between.
struct Paced {
  double exact_s = 0;
  double move_max_s = 0;
  double poll_max_s = 0;
  double lag_max_s = 0;
  double bytes_max = 0;
};

Paced RunUntilExact(Sketch& sketch, Hand& hand, double ratio, double hz, Clock::time_point t0,
                    std::atomic<bool>& woken) {
  Paced paced;
  paced.bytes_max = static_cast<double>(sketch.Bytes());
  if (!sketch.Redrawing()) {
    paced.exact_s = Seconds(Clock::now() - t0);
    return paced;
  }
  const auto due = [&](long k) {
    return t0 + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(k) / hz));
  };
  for (long next = 1;;) {
    Clock::time_point now = Clock::now();
    while (due(next) <= now) {
      paced.lag_max_s = std::max(paced.lag_max_s, Seconds(now - due(next)));
      hand.Report(sketch, ratio);
      const Clock::time_point after = Clock::now();
      paced.move_max_s = std::max(paced.move_max_s, Seconds(after - now));
      now = after;
      ++next;
    }
    if (woken.exchange(false, std::memory_order_acquire)) {
      paced.bytes_max = std::max(paced.bytes_max, static_cast<double>(sketch.Bytes()));
      sketch.Poll();
      const Clock::time_point after = Clock::now();
      paced.poll_max_s = std::max(paced.poll_max_s, Seconds(after - now));
      if (!sketch.Redrawing()) {
        paced.exact_s = Seconds(after - t0);
        return paced;
      }
    }
    std::this_thread::sleep_until(due(next));
  }
}

// Each run's resident sizes its own: the heap a run before freed is handed
// back, and Linux lets a process reset its own peak.
void ResetPeakResident() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double Mib(double bytes) { return bytes / (1024.0 * 1024.0); }
double ResidentMib(const char* field) {
  const auto kib = ProcessMemoryKiB(field);
  return kib ? static_cast<double>(*kib) / 1024.0 : -1.0;
}

void BM_SessionThenNewRatio(benchmark::State& state) {
  const long minutes = static_cast<long>(state.range(0));
  const double hz = static_cast<double>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const SketchView one{client_area::kWidth, client_area::kHeight, {kDpi, kDpi, 1.0}};
  const SketchView two{client_area::kWidth, client_area::kHeight, {kDpi, kDpi, 2.0}};
  ResetPeakResident();
  state.counters["start_rss_mib"] = ResidentMib("VmRSS");
  for (auto _ : state) {
    std::atomic<bool> woken{false};
    SketchOptions options;
    options.threads = threads;
    options.wake = [&woken] { woken.store(true, std::memory_order_release); };
    Sketch sketch(options);
    sketch.SetView(one);
    Hand hand(hz);
    const long reports = minutes * 60 * static_cast<long>(hz);
    const auto drawStart = Clock::now();
    for (long i = 0; i < reports; ++i) hand.Report(sketch, 1.0);
    state.counters["draw_s"] = Seconds(Clock::now() - drawStart);
    const StrokeLog& log = sketch.Log();
    state.counters["reports"] = static_cast<double>(log.Reports());
    state.counters["repeat_share"] =
        static_cast<double>(hand.Repeats()) / static_cast<double>(log.Reports());
    state.counters["log_bytes_per_report"] =
        static_cast<double>(log.RecordBytes()) / static_cast<double>(log.Reports());
    state.counters["log_mib"] = Mib(static_cast<double>(log.Bytes()));
    state.counters["sketch_mib"] = Mib(static_cast<double>(sketch.Bytes()));

    const auto change = Clock::now();
    sketch.SetView(two);
    state.counters["setview_ms"] = 1e3 * Seconds(Clock::now() - change);
    const std::uint64_t reportsAtChange = log.Reports();
    const Paced up = RunUntilExact(sketch, hand, 2.0, hz, change, woken);
    state.SetIterationTime(up.exact_s);
    state.counters["exact_ms"] = 1e3 * up.exact_s;
    state.counters["move_max_us"] = 1e6 * up.move_max_s;
    state.counters["poll_max_ms"] = 1e3 * up.poll_max_s;
    state.counters["stall_ms"] = 1e3 * up.lag_max_s;
    state.counters["sketch_redraw_mib"] = Mib(up.bytes_max);

    // Back at once: the canvas kept at ratio 1 needs the moves made since.
    state.counters["back_catchup_reports"] = static_cast<double>(log.Reports() - reportsAtChange);
    const auto back = Clock::now();
    sketch.SetView(one);
    state.counters["back_ms"] = 1e3 * Seconds(Clock::now() - back);
    state.counters["back_async"] = sketch.Redrawing() ? 1 : 0;
    const Paced down = RunUntilExact(sketch, hand, 1.0, hz, back, woken);
    state.counters["back_exact_ms"] = 1e3 * down.exact_s;

    state.counters["sketch_final_mib"] = Mib(static_cast<double>(sketch.Bytes()));
    state.counters["peak_rss_mib"] = ResidentMib("VmHWM");
    state.counters["final_rss_mib"] = ResidentMib("VmRSS");
    benchmark::DoNotOptimize(sketch.Pixels().bits);
  }
  state.counters["threads"] =
      static_cast<double>(threads ? threads : std::thread::hardware_concurrency());
}
// The chains a redraw hands the rasterizer, each drawn alone on a blank
// canvas to count the pixels of its union; joined as the replay joins them,
// through the replay's own JoinedLines.
class UnionCounter {
 public:
  struct Chain {
    int left, top, width;
    long pixels;
  };

  UnionCounter(int width, int height, const CanvasScale& scale)
      : width_(width),
        pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kBackgroundPixel),
        surface_({pixels_.data(), width, height, width}, scale) {}

  void SetPenWidth(int width) { surface_.SetPenWidth(width); }
  void DrawChain(std::span<const CmPoint> points, RgbColor color) {
    surface_.DrawChain(points, color);
    const DeviceRect box = surface_.TakeDamage();
    long drawn = 0;
    for (int y = box.top; y < box.bottom; ++y) {
      std::uint32_t* row = pixels_.data() + static_cast<std::ptrdiff_t>(y) * width_;
      for (int x = box.left; x < box.right; ++x) {
        drawn += row[x] != kBackgroundPixel ? 1 : 0;
        row[x] = kBackgroundPixel;
      }
    }
    if (drawn == 0) return;
    chains.push_back({box.left, box.top, box.right - box.left, drawn});
    total += drawn;
  }

  std::vector<Chain> chains;
  long total = 0;

 private:
  int width_;
  std::vector<std::uint32_t> pixels_;
  SketchSurface surface_;
};

// Takes a hand's reports as the sketch's log hands them to the replay.
struct CountingReceiver {
  Stroke stroke;
  JoinedLines<UnionCounter> lines;
  void Press(int button) { MouseDown(stroke, button); }
  void Move(int buttons, CmPoint position) { MouseMove(stroke, lines, buttons, position); }
};

// The whole session's redraw at ratio 2, with `threads`, as the caller waits.
double RedrawSeconds(long reports, double hz, unsigned threads) {
  SketchOptions options;
  options.threads = threads;
  options.syncMoves = threads == 1 ? ~std::uint64_t{0} : 0;
  Sketch sketch(options);
  sketch.SetView({client_area::kWidth, client_area::kHeight, {kDpi, kDpi, 1.0}});
  Hand hand(hz);
  for (long i = 0; i < reports; ++i) hand.Report(sketch, 1.0);
  const auto start = Clock::now();
  sketch.SetView({client_area::kWidth, client_area::kHeight, {kDpi, kDpi, 2.0}});
  sketch.FinishRedraw();
  const double seconds = Seconds(Clock::now() - start);
  benchmark::DoNotOptimize(sketch.Pixels().bits);
  return seconds;
}

void BM_RedrawAgainstFloor(benchmark::State& state) {
  const long reports = state.range(0) * 60 * state.range(1);
  const double hz = static_cast<double>(state.range(1));
  const int width = DeviceExtent(client_area::kWidth, 2.0);
  const int height = DeviceExtent(client_area::kHeight, 2.0);
  for (auto _ : state) {
    const double one = RedrawSeconds(reports, hz, 1);
    const double four = RedrawSeconds(reports, hz, 4);

    UnionCounter counter(width, height, {kDpi, kDpi, 2.0});
    CountingReceiver receiver{{}, JoinedLines<UnionCounter>(counter)};
    ResetStroke(receiver.stroke);
    Hand hand(hz);
    for (long i = 0; i < reports; ++i) hand.Report(receiver, 1.0);
    receiver.lines.Flush();
    std::vector<std::uint32_t> canvas(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kBackgroundPixel);
    const auto start = Clock::now();
    for (const UnionCounter::Chain& chain : counter.chains) {
      long left = chain.pixels;
      for (int y = chain.top; left > 0; ++y) {
        const long run = std::min<long>(left, chain.width);
        std::uint32_t* row = canvas.data() + static_cast<std::ptrdiff_t>(y % height) * width;
        std::fill(row + chain.left, row + chain.left + run, PackPixel(kRawTraceColor));
        left -= run;
      }
    }
    const double floor = Seconds(Clock::now() - start);
    benchmark::DoNotOptimize(canvas.data());
    state.SetIterationTime(one);
    state.counters["one_thread_ms"] = 1e3 * one;
    state.counters["four_threads_ms"] = 1e3 * four;
    state.counters["floor_ms"] = 1e3 * floor;
    state.counters["union_mpx"] = static_cast<double>(counter.total) / 1e6;
    state.counters["chains"] = static_cast<double>(counter.chains.size());
    state.counters["one_thread_over_floor"] = one / floor;
    state.counters["four_threads_over_floor"] = four / floor;
    state.counters["one_over_four"] = one / four;
  }
}
BENCHMARK(BM_RedrawAgainstFloor)
    ->ArgNames({"min", "hz"})
    ->Args({10, 1000})
    ->Args({60, 1000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Threads 0: one a core.
void SessionArgs(benchmark::internal::Benchmark* b) {
  for (const long minutes : {10, 60}) {
    for (const long hz : {1000, 8000}) {
      for (const long threads : {4, 0}) b->Args({minutes, hz, threads});
    }
  }
}
BENCHMARK(BM_SessionThenNewRatio)
    ->ArgNames({"min", "hz", "threads"})
    ->Apply(SessionArgs)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
