#include "window/sketch/sketch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// The redraw's threads, and the workers they start, which inherit it, give
// way to the window's thread and the display server: on a machine with few
// cores to spare, a redraw at full priority delays the window's answer to
// the input that comes with a new ratio. A redraw runs on what the rest of
// the machine leaves, and the resampled picture shows meanwhile. On Linux
// the idle policy, per thread: a thread that wakes where one runs takes the
// core from it at once (the replay offers it too, for when the scheduler
// picks the redraw first). At nice 19 it takes the core only if the
// scheduler finds it due: under Linux 7.3 two such threads ran on to the
// next tick while the window's thread waited 4.9 ms for a core. Nice 19
// where the policy is refused; elsewhere they run as they are.
void GiveWayToTheWindow() {
#ifdef __linux__
  const sched_param unused{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &unused) != 0) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  }
#endif
}

// Larger than any screen; a size beyond it is a fault of the caller's.
constexpr int kLargestExtent = 1 << 16;

int CeilExtent(double v) {
  if (!(v > 0)) return 0;  // also NaN
  return v >= kLargestExtent ? kLargestExtent : static_cast<int>(std::ceil(v));
}

Stroke FreshStroke() {
  Stroke stroke;
  ResetStroke(stroke);
  return stroke;
}

}  // namespace

int DeviceExtent(double logical, double ratio) { return CeilExtent(logical * ratio); }

CanvasPlan PlanCanvas(const std::optional<CanvasShape>& canvas, const SketchView& view) {
  const double ratio = view.scale.devicePixelRatio;
  int width = std::max(1, DeviceExtent(view.width, ratio));
  int height = std::max(1, DeviceExtent(view.height, ratio));
  if (!canvas || !(canvas->scale == view.scale)) {
    if (canvas && !canvas->drawn.IsEmpty()) {
      // What was drawn, at the new scale.
      const CanvasScale& old = canvas->scale;
      const double sx =
          PixelsPerCm(view.scale.dpiX, ratio) / PixelsPerCm(old.dpiX, old.devicePixelRatio);
      const double sy =
          PixelsPerCm(view.scale.dpiY, ratio) / PixelsPerCm(old.dpiY, old.devicePixelRatio);
      width = std::max(width, CeilExtent(canvas->drawn.right * sx));
      height = std::max(height, CeilExtent(canvas->drawn.bottom * sy));
    }
    return {CanvasPlan::Step::kRedraw, width, height};
  }
  width = std::max(width, canvas->drawn.right);
  height = std::max(height, canvas->drawn.bottom);
  if (canvas->width >= width && canvas->height >= height) {
    // Shrinks only when that at least halves it, so that a window made
    // smaller step by step is not copied at every step.
    const auto area = std::int64_t{canvas->width} * canvas->height;
    if (area <= 2 * std::int64_t{width} * height) {
      return {CanvasPlan::Step::kKeep, canvas->width, canvas->height};
    }
  }
  return {CanvasPlan::Step::kCopy, width, height};
}

Sketch::Sketch(SketchOptions options)
    : options_(std::move(options)),
      memory_(*options_.memory),
      canvasMemory_(memory_, options_.canvasBudget),
      log_(memory_, options_.logBudget) {
  ResetStroke(stroke_);
}

Sketch::~Sketch() { CancelJob(); }

void Sketch::SetView(const SketchView& view) {
  PollIfDone();
  // The same view again still plans when the canvas is not what it should
  // be: a canvas that memory refused before may be had now.
  if (viewSet_ && view == view_ &&
      PlanCanvas(shown_.Shape(), view_).step == CanvasPlan::Step::kKeep) {
    return;
  }
  const bool resized = !viewSet_ || view.width != view_.width || view.height != view_.height;
  view_ = view;
  viewSet_ = true;
  if (resized) {
    log_.View(view.width, view.height, stroke_);
    if (!log_.Complete()) LogClosed();
  }
  Plan();
}

void Sketch::Plan() {
  const CanvasPlan plan = PlanCanvas(shown_.Shape(), view_);
  if (plan.step == CanvasPlan::Step::kCopy && CopyInto(shown_, plan.width, plan.height)) {
    damage_.Unite({0, 0, plan.width, plan.height});
  }
  if (plan.step == CanvasPlan::Step::kRedraw) ChangeScale(plan.width, plan.height);
  live_.Attach(
      ClipToView(shown_.buffer.Pixels(), shown_.scale.devicePixelRatio, view_.width, view_.height),
      shown_.scale);
}

bool Sketch::CopyInto(SketchCanvas& canvas, int width, int height) {
  CanvasBuffer next(canvasMemory_, width, height, kBackgroundPixel);
  if (next.IsEmpty()) {
    // The old canvas stays, and drawing clips to what it covers.
    CanvasRefused();
    return false;
  }
  const PixelCanvas& from = canvas.buffer.Pixels();
  const PixelCanvas& to = next.Pixels();
  // Beyond what was drawn there is only background.
  const int rows = std::min({from.height, to.height, canvas.drawn.bottom});
  const int columns = std::min({from.width, to.width, canvas.drawn.right});
  for (int y = 0; y < rows; ++y) {
    std::copy_n(from.bits + y * from.stride, std::max(0, columns), to.bits + y * to.stride);
  }
  canvas.buffer = std::move(next);
  return true;
}

SketchCanvas Sketch::Resample(const SketchCanvas& from, int width, int height) {
  SketchCanvas out;
  out.buffer = CanvasBuffer(canvasMemory_, width, height, kBackgroundPixel);
  out.scale = view_.scale;
  if (out.buffer.IsEmpty() || from.buffer.IsEmpty()) return out;
  const PixelCanvas& src = from.buffer.Pixels();
  const PixelCanvas& dst = out.buffer.Pixels();
  // Source pixels per pixel here, along each axis.
  const CanvasScale& was = from.scale;
  const double fx = PixelsPerCm(was.dpiX, was.devicePixelRatio) /
                    PixelsPerCm(view_.scale.dpiX, view_.scale.devicePixelRatio);
  const double fy = PixelsPerCm(was.dpiY, was.devicePixelRatio) /
                    PixelsPerCm(view_.scale.dpiY, view_.scale.devicePixelRatio);
  // Pixel i here shows source pixel nearest(i), on each axis. Only those that
  // show what was drawn are copied: beyond it both canvases hold background.
  const auto nearest = [](int i, double f) { return static_cast<int>(i * f + 0.5); };
  // The first i below `count` whose source lies at or past `source`.
  const auto first = [&](int source, double f, int count) {
    int i = std::clamp(CeilExtent((source - 0.5) / f), 0, count);
    while (i > 0 && nearest(i - 1, f) >= source) --i;
    while (i < count && nearest(i, f) < source) ++i;
    return i;
  };
  const DeviceRect& drawn = from.drawn;
  const int left = first(drawn.left, fx, dst.width);
  const int right = first(std::min(drawn.right, src.width), fx, dst.width);
  const int top = first(drawn.top, fy, dst.height);
  const int bottom = first(std::min(drawn.bottom, src.height), fy, dst.height);
  if (left >= right || top >= bottom) return out;
  // A row that shows the same source row as the one above is a copy of it,
  // made once the rows above are done; the source columns of a block are
  // looked up once for all rows. Fixed room: memory may be short.
  constexpr int kBlock = 256;
  int columns[kBlock];
  for (int x0 = left; x0 < right; x0 += kBlock) {
    const int n = std::min(kBlock, right - x0);
    for (int i = 0; i < n; ++i) columns[i] = nearest(x0 + i, fx);
    for (int y = top; y < bottom; ++y) {
      const int sy = nearest(y, fy);
      if (y > top && sy == nearest(y - 1, fy)) continue;
      const std::uint32_t* row = src.bits + sy * src.stride;
      std::uint32_t* to = dst.bits + y * dst.stride + x0;
      for (int i = 0; i < n; ++i) to[i] = row[columns[i]];
    }
  }
  for (int y = top + 1; y < bottom; ++y) {
    if (nearest(y, fy) != nearest(y - 1, fy)) continue;
    std::copy_n(dst.bits + (y - 1) * dst.stride + left, right - left,
                dst.bits + y * dst.stride + left);
  }
  out.drawn = {left, top, right, bottom};
  return out;
}

void Sketch::ChangeScale(int width, int height) {
  CancelJob();
  SketchCanvas old = std::move(shown_);
  if (old.exact) {
    old.position = log_.End();
    old.stroke = stroke_;
  }
  const bool complete = log_.Complete();
  const bool keepOld = old.exact && !old.buffer.IsEmpty() && complete;
  // A kept canvas of a third scale gives way to the one left, before the
  // canvases of the new scale are had.
  if (keepOld && !(kept_.scale == view_.scale)) kept_ = {};
  // Where the exact picture at the new scale starts from: the canvas kept
  // there, grown to the planned size, or a blank one at the log's start.
  SketchCanvas base;
  if (!kept_.buffer.IsEmpty() && kept_.scale == view_.scale) {
    base = std::move(kept_);
    const PixelCanvas& was = base.buffer.Pixels();
    if (was.width < width || was.height < height) {
      CopyInto(base, std::max(width, was.width), std::max(height, was.height));
    }
  } else {
    base.scale = view_.scale;
    base.exact = true;
    base.stroke = log_.Chunks() > 0 ? log_.ChunkStroke(0) : FreshStroke();
    base.position = log_.Chunks() > 0 ? log_.ChunkStart(0) : log_.End();
  }
  if (complete && log_.Reports() - base.position.reports <= options_.syncMoves) {
    if (base.buffer.IsEmpty())
      base.buffer = CanvasBuffer(canvasMemory_, width, height, kBackgroundPixel);
    if (!base.buffer.IsEmpty()) {
      CatchUp(base);
      shown_ = std::move(base);
    }
  }
  if (shown_.buffer.IsEmpty()) {
    // The old picture, resampled, until the exact one is ready; without
    // memory for that, the old picture as it is.
    shown_ = Resample(old, width, height);
    if (shown_.buffer.IsEmpty()) {
      CanvasRefused();
      shown_ = std::move(old);
      shown_.exact = shown_.exact && complete;
    }
    if (complete) StartJob(std::move(base), width, height);
  }
  if (keepOld) kept_ = std::move(old);
  damage_.Unite({0, 0, shown_.buffer.Pixels().width, shown_.buffer.Pixels().height});
}

void Sketch::CatchUp(SketchCanvas& canvas) {
  const PixelCanvas& pixels = canvas.buffer.Pixels();
  Stretch stretch{canvas.position, canvas.stroke, log_.End()};
  // Latest first where the tiles can be had and there is more than a chunk:
  // what later strokes cover is then not drawn.
  const std::size_t room = stretch.to.chunk > stretch.from.chunk
                               ? SettledTiles::RoomFor(pixels.width, pixels.height)
                               : 0;
  auto* tiles =
      room ? static_cast<std::uint16_t*>(canvasMemory_.Allocate(room * sizeof(std::uint16_t)))
           : nullptr;
  canvas.drawn.Unite(
      ReplayStretch(log_, pixels, canvas.scale, stretch, 0, pixels.height, tiles, nullptr, false));
  if (tiles) canvasMemory_.Free(tiles, room * sizeof(std::uint16_t));
  canvas.position = stretch.to;
  canvas.stroke = stretch.stroke;
  canvas.exact = true;
}

void Sketch::StartJob(SketchCanvas base, int width, int height) {
  std::unique_ptr<Redraw> job(new (std::nothrow) Redraw);
  if (!job) {
    ShortOfMemory();
    return;
  }
  job->to = log_.End();
  job->width = width;
  job->height = height;
  const unsigned cores =
      options_.threads ? options_.threads : std::min(8u, std::thread::hardware_concurrency());
  job->runs = std::max(1u, cores);
  job->canvas = std::move(base);
  Redraw& started = *job;
  try {
    started.thread = std::thread([this, &started] {
      GiveWayToTheWindow();
      started.Run(canvasMemory_, log_, options_.wake);
    });
  } catch (...) {
    // No thread, or no memory for one: the redraw runs here and now.
    started.Run(canvasMemory_, log_, {});
  }
  job_ = std::move(job);
  if (!job_->thread.joinable()) Poll();
}

void Sketch::Poll() {
  if (!job_ || !job_->done.load(std::memory_order_acquire)) return;
  if (job_->thread.joinable()) job_->thread.join();
  if (job_->canvas.buffer.IsEmpty()) {
    // No memory for the exact picture: the resampled one stays.
    CanvasRefused();
    job_.reset();
    return;
  }
  shown_ = std::move(job_->canvas);
  job_.reset();
  CatchUp(shown_);
  damage_.Unite({0, 0, shown_.buffer.Pixels().width, shown_.buffer.Pixels().height});
  Plan();
}

void Sketch::PollIfDone() {
  if (job_ && job_->done.load(std::memory_order_acquire)) Poll();
}

void Sketch::FinishRedraw() {
  if (!job_) return;
  if (job_->thread.joinable()) job_->thread.join();
  Poll();
}

void Sketch::CancelJob() {
  if (!job_) return;
  job_->cancel = true;
  if (job_->thread.joinable()) job_->thread.join();
  job_.reset();
}

void Sketch::Press(int button) {
  PollIfDone();
  if (button & kLeftButton) {
    log_.Press(stroke_);
    if (!log_.Complete()) LogClosed();
  }
  MouseDown(stroke_, button);
}

void Sketch::Move(int buttons, CmPoint position) {
  if (!TracksMove(buttons)) return;
  // Logged first, with the stroke as it was before the move.
  const bool complete = log_.Complete();
  log_.Move(position, stroke_, {view_.scale.dpiX, view_.scale.dpiY, view_.scale.devicePixelRatio});
  if (complete && !log_.Complete()) LogClosed();
  TrackMove(stroke_, live_, position);
  const DeviceRect damage = live_.TakeDamage();
  shown_.drawn.Unite(damage);
  damage_.Unite(damage);
}

void Sketch::Take(const PointerMeaning& meaning) {
  switch (meaning.kind) {
    case PointerMeaning::Kind::kNothing: return;
    case PointerMeaning::Kind::kPress: Press(meaning.button); return;
    case PointerMeaning::Kind::kMove: Move(meaning.buttons, meaning.position); return;
  }
}

DeviceRect Sketch::TakeDamage() { return std::exchange(damage_, {}); }

std::size_t Sketch::Bytes() const {
  std::size_t bytes = log_.Bytes() + shown_.buffer.Bytes() + kept_.buffer.Bytes();
  if (job_) bytes += job_->bytes.load();
  return bytes;
}

// Fixed lines, written without allocating: memory may be short.
void Sketch::ShortOfMemory() {
  if (warnedMemory_) return;
  warnedMemory_ = true;
  std::fputs(
      "smoothing-sketch: memory is short; the picture is kept, but what is drawn may not "
      "all be kept at another screen scale\n",
      stderr);
}

void Sketch::LogClosed() {
  if (!log_.Full()) {
    ShortOfMemory();
    return;
  }
  if (warnedLog_) return;
  warnedLog_ = true;
  std::fprintf(stderr,
               "smoothing-sketch: the log of strokes has reached its budget of %u MiB; drawing "
               "goes on, but at another screen scale the picture is enlarged or shrunk, not "
               "drawn again\n",
               static_cast<unsigned>(options_.logBudget >> 20));
}

void Sketch::CanvasRefused() {
  if (!canvasMemory_.TakeOverBudget()) {
    ShortOfMemory();
    return;
  }
  if (warnedCanvas_) return;
  warnedCanvas_ = true;
  std::fprintf(stderr,
               "smoothing-sketch: the window at this size and scale needs more than the "
               "pictures' budget of %u MiB; the picture is kept, drawing goes on where it "
               "reaches, and the rest shows background\n",
               static_cast<unsigned>(canvasMemory_.Budget() >> 20));
}
