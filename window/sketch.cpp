#include "sketch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kBackgroundPixel = PackPixel(kBackgroundColor);
// Larger than any screen; a size beyond it is a fault of the caller's.
constexpr int kLargestExtent = 1 << 16;

int CeilExtent(double v) {
  if (!(v > 0)) return 0;  // also NaN
  return v >= kLargestExtent ? kLargestExtent : static_cast<int>(std::ceil(v));
}

// The part of `canvas` that a window of `width` x `height` logical pixels
// covers at `ratio`: lines drawn through it are clipped to the window.
PixelCanvas ClipToView(const PixelCanvas& canvas, double ratio, double width, double height) {
  PixelCanvas clipped = canvas;
  clipped.width = std::min(canvas.width, DeviceExtent(width, ratio));
  clipped.height = std::min(canvas.height, DeviceExtent(height, ratio));
  return clipped;
}

// Hands the surface consecutive lines of one colour and width that join end
// to start as one chain: the same pixels, as chains draw what their lines
// draw one at a time, for less work a line. The raw trace of a fast pointer
// is mostly such lines, one a report, with no curve between them.
class JoinedLines {
 public:
  explicit JoinedLines(SketchSurface& surface) : surface_(surface) {}
  void SetPenWidth(int width) {
    if (width == width_) return;
    Flush();
    width_ = width;
    surface_.SetPenWidth(width);
  }
  void SetSolidLines() {}
  void DrawLine(CmPoint from, CmPoint to, RgbColor color) {
    if (count_ == 0 || count_ == kChainPoints || !(color == color_) ||
        !(points_[count_ - 1] == from)) {
      Flush();
      points_[count_++] = from;
      color_ = color;
    }
    points_[count_++] = to;
  }
  void DrawChain(std::span<const CmPoint> points, RgbColor color) {
    Flush();
    surface_.DrawChain(points, color);
  }
  void Flush() {
    if (count_ > 1) surface_.DrawChain(std::span<const CmPoint>(points_, count_), color_);
    count_ = 0;
  }

 private:
  SketchSurface& surface_;
  int width_ = -1;
  CmPoint points_[kChainPoints];
  std::size_t count_ = 0;
  RgbColor color_;
};

// Draws what the log hands it as tracking drew it, clipped to the window of
// the time.
class Replay final : public LogVisitor {
 public:
  Replay(const PixelCanvas& canvas, const CanvasScale& scale, const Stroke& stroke)
      : canvas_(canvas), scale_(scale), stroke_(stroke) {}
  void Press() override { ResetStroke(stroke_); }
  void Move(CmPoint position) override { TrackMove(stroke_, lines_, position); }
  void View(double width, double height) override {
    lines_.Flush();
    surface_.Attach(ClipToView(canvas_, scale_.devicePixelRatio, width, height), scale_);
  }
  const Stroke& StrokeNow() const { return stroke_; }
  DeviceRect Drawn() {
    lines_.Flush();
    return surface_.TakeDamage();
  }

 private:
  PixelCanvas canvas_;
  CanvasScale scale_;
  Stroke stroke_;
  SketchSurface surface_;
  JoinedLines lines_{surface_};
};

// Lays `over` on `under` wherever it was drawn on: no line is drawn in the
// background colour, so a pixel still in it was not drawn.
void Overlay(const PixelCanvas& under, const PixelCanvas& over, const DeviceRect& box) {
  for (int y = std::max(0, box.top); y < std::min(box.bottom, over.height); ++y) {
    const std::uint32_t* from = over.bits + y * over.stride;
    std::uint32_t* to = under.bits + y * under.stride;
    for (int x = std::max(0, box.left); x < std::min(box.right, over.width); ++x) {
      if (from[x] != kBackgroundPixel) to[x] = from[x];
    }
  }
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
      const double sx = PixelsPerCm(view.scale.dpiX, ratio) / PixelsPerCm(old.dpiX, old.devicePixelRatio);
      const double sy = PixelsPerCm(view.scale.dpiY, ratio) / PixelsPerCm(old.dpiY, old.devicePixelRatio);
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

std::optional<CanvasShape> Sketch::Canvas::Shape() const {
  if (buffer.IsEmpty()) return std::nullopt;
  return CanvasShape{buffer.Pixels().width, buffer.Pixels().height, scale, drawn};
}

// A redraw on other threads: the log from the base canvas's position to `to`,
// cut at chunk starts into runs that draw at the same time, each into its own
// canvas but the first; laid over each other in order, they are the serial
// drawing. Its canvases are had and filled on its own thread, so that the
// window's thread does not wait for the memory.
struct Sketch::Job {
  Canvas canvas;  // empty until the job makes it
  int width = 0;
  int height = 0;
  LogPosition to;
  std::size_t runs = 1;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<std::size_t> bytes{0};
  std::thread thread;

  void Run(SketchMemory& memory, const StrokeLog& log, const std::function<void()>& wake) {
    if (canvas.buffer.IsEmpty()) canvas.buffer = CanvasBuffer(memory, width, height, kBackgroundPixel);
    try {
      if (!canvas.buffer.IsEmpty()) Draw(memory, log);
    } catch (const std::bad_alloc&) {
      canvas.buffer = {};  // half drawn: the resampled picture stays
    }
    bytes = canvas.buffer.Bytes();
    done.store(true, std::memory_order_release);
    if (wake) wake();
  }

  void Draw(SketchMemory& memory, const StrokeLog& log) {
    const PixelCanvas& base = canvas.buffer.Pixels();
    std::vector<CanvasBuffer> layers;
    for (std::size_t r = 1; r < runs; ++r) {
      CanvasBuffer layer(memory, base.width, base.height, kBackgroundPixel);
      if (layer.IsEmpty()) break;  // fewer runs, then
      bytes += layer.Bytes();
      layers.push_back(std::move(layer));
    }
    // Later runs start at chunk starts after the base's position, spread evenly.
    const std::size_t first = canvas.position.chunk + 1;
    const std::size_t later = to.chunk + 1 - first;
    std::vector<std::size_t> starts;
    for (std::size_t r = 1; r <= layers.size(); ++r) {
      starts.push_back(first + later * r / (layers.size() + 1));
    }
    const std::size_t count = layers.size() + 1;
    std::vector<DeviceRect> drawn(count);
    std::vector<Stroke> strokes(count);
    const auto run = [&](std::size_t r) {
      const bool head = r == 0;
      const LogPosition from = head ? canvas.position : log.ChunkStart(starts[r - 1]);
      const LogPosition end = r + 1 < count ? log.ChunkStart(starts[r]) : to;
      Replay replay(head ? base : layers[r - 1].Pixels(), canvas.scale,
                    head ? canvas.stroke : log.ChunkStroke(starts[r - 1]));
      // A chunk at a time, so that a cancel is heard soon.
      for (LogPosition at = from; !cancel.load(std::memory_order_relaxed);) {
        const bool last = at.chunk >= end.chunk;
        const LogPosition next = last ? end : log.ChunkStart(at.chunk + 1);
        log.Read(at, next, replay);
        if (last) break;
        at = next;
      }
      drawn[r] = replay.Drawn();
      strokes[r] = replay.StrokeNow();
    };
    // Room made first: once a worker runs, nothing here may throw.
    std::vector<std::thread> workers;
    std::vector<std::size_t> here;
    workers.reserve(count);
    here.reserve(count);
    for (std::size_t r = 1; r < count; ++r) {
      try {
        workers.emplace_back(run, r);
      } catch (const std::system_error&) {
        here.push_back(r);  // no thread to be had: this one draws it after its own
      }
    }
    run(0);
    for (const std::size_t r : here) run(r);
    for (std::thread& worker : workers) worker.join();
    for (std::size_t r = 1; r < count; ++r) Overlay(base, layers[r - 1].Pixels(), drawn[r]);
    for (const DeviceRect& box : drawn) canvas.drawn.Unite(box);
    canvas.stroke = strokes.back();
    canvas.position = to;
  }
};

Sketch::Sketch(SketchOptions options)
    : options_(std::move(options)), memory_(*options_.memory),
      log_(memory_, options_.logBudget) {
  ResetStroke(stroke_);
}

Sketch::~Sketch() { CancelJob(); }

void Sketch::SetView(const SketchView& view) {
  // The same view again still plans when the canvas is not what it should
  // be: a canvas that memory refused before may be had now.
  if (viewSet_ && view == view_ && PlanCanvas(shown_.Shape(), view_).step == CanvasPlan::Step::kKeep) {
    return;
  }
  const bool resized = !viewSet_ || view.width != view_.width || view.height != view_.height;
  view_ = view;
  viewSet_ = true;
  if (resized) {
    log_.View(view.width, view.height, stroke_);
    if (!log_.Complete()) ShortOfMemory();
  }
  Plan();
}

void Sketch::Plan() {
  const CanvasPlan plan = PlanCanvas(shown_.Shape(), view_);
  if (plan.step == CanvasPlan::Step::kCopy && CopyInto(shown_, plan.width, plan.height)) {
    damage_.Unite({0, 0, plan.width, plan.height});
  }
  if (plan.step == CanvasPlan::Step::kRedraw) ChangeScale(plan.width, plan.height);
  live_.Attach(ClipToView(shown_.buffer.Pixels(), shown_.scale.devicePixelRatio, view_.width,
                          view_.height),
               shown_.scale);
}

bool Sketch::CopyInto(Canvas& canvas, int width, int height) {
  CanvasBuffer next(memory_, width, height, kBackgroundPixel);
  if (next.IsEmpty()) {
    // The old canvas stays, and drawing clips to what it covers.
    ShortOfMemory();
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

Sketch::Canvas Sketch::Resample(const Canvas& from, int width, int height) const {
  Canvas out;
  out.buffer = CanvasBuffer(memory_, width, height, kBackgroundPixel);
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
  const int rows = std::min(dst.height, CeilExtent(from.drawn.bottom / fy));
  const int columns = std::min(dst.width, CeilExtent(from.drawn.right / fx));
  for (int y = 0; y < rows; ++y) {
    const int sy = static_cast<int>(y * fy + 0.5);
    if (sy >= src.height) break;
    const std::uint32_t* row = src.bits + sy * src.stride;
    std::uint32_t* out_row = dst.bits + y * dst.stride;
    for (int x = 0; x < columns; ++x) {
      const int sx = static_cast<int>(x * fx + 0.5);
      if (sx >= src.width) break;
      out_row[x] = row[sx];
    }
  }
  out.drawn = {0, 0, columns, rows};
  return out;
}

void Sketch::ChangeScale(int width, int height) {
  CancelJob();
  Canvas old = std::move(shown_);
  if (old.exact) {
    old.position = log_.End();
    old.stroke = stroke_;
  }
  // Where the exact picture at the new scale starts from: the canvas kept
  // there, grown to the planned size, or a blank one at the log's start.
  Canvas base;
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
  const bool complete = log_.Complete();
  if (complete && log_.Reports() - base.position.reports <= options_.syncMoves) {
    if (base.buffer.IsEmpty()) base.buffer = CanvasBuffer(memory_, width, height, kBackgroundPixel);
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
      ShortOfMemory();
      shown_ = std::move(old);
      shown_.exact = shown_.exact && complete;
    }
    if (complete) StartJob(std::move(base), width, height);
  }
  if (old.exact && !old.buffer.IsEmpty() && complete) kept_ = std::move(old);
  damage_.Unite({0, 0, shown_.buffer.Pixels().width, shown_.buffer.Pixels().height});
}

void Sketch::CatchUp(Canvas& canvas) {
  const LogPosition end = log_.End();
  Replay replay(canvas.buffer.Pixels(), canvas.scale, canvas.stroke);
  log_.Read(canvas.position, end, replay);
  canvas.drawn.Unite(replay.Drawn());
  canvas.position = end;
  canvas.stroke = replay.StrokeNow();
  canvas.exact = true;
}

void Sketch::StartJob(Canvas base, int width, int height) {
  std::unique_ptr<Job> job(new (std::nothrow) Job);
  if (!job) {
    ShortOfMemory();
    return;
  }
  job->to = log_.End();
  job->width = width;
  job->height = height;
  const unsigned cores = options_.threads ? options_.threads
                                          : std::min(8u, std::thread::hardware_concurrency());
  const std::size_t later = job->to.chunk - std::min(job->to.chunk, base.position.chunk);
  job->runs = std::min<std::size_t>(std::max(1u, cores), later + 1);
  job->canvas = std::move(base);
  Job& started = *job;
  try {
    started.thread = std::thread([this, &started] { started.Run(memory_, log_, options_.wake); });
  } catch (const std::system_error&) {
    // No thread to be had: the redraw runs here and now.
    started.Run(memory_, log_, {});
  }
  job_ = std::move(job);
  if (!job_->thread.joinable()) Poll();
}

void Sketch::Poll() {
  if (!job_ || !job_->done.load(std::memory_order_acquire)) return;
  if (job_->thread.joinable()) job_->thread.join();
  if (job_->canvas.buffer.IsEmpty()) {
    // No memory for the exact picture: the resampled one stays.
    ShortOfMemory();
    job_.reset();
    return;
  }
  shown_ = std::move(job_->canvas);
  job_.reset();
  CatchUp(shown_);
  damage_.Unite({0, 0, shown_.buffer.Pixels().width, shown_.buffer.Pixels().height});
  Plan();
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
  if (button & kLeftButton) {
    log_.Press(stroke_);
    if (!log_.Complete()) ShortOfMemory();
  }
  MouseDown(stroke_, button);
}

void Sketch::Move(int buttons, CmPoint position) {
  if (!TracksMove(buttons)) return;
  // Logged first, with the stroke as it was before the move.
  const bool complete = log_.Complete();
  log_.Move(position, stroke_,
            {view_.scale.dpiX, view_.scale.dpiY, view_.scale.devicePixelRatio});
  if (complete && !log_.Complete()) ShortOfMemory();
  TrackMove(stroke_, live_, position);
  const DeviceRect damage = live_.TakeDamage();
  shown_.drawn.Unite(damage);
  damage_.Unite(damage);
}

DeviceRect Sketch::TakeDamage() { return std::exchange(damage_, {}); }

std::size_t Sketch::Bytes() const {
  std::size_t bytes = log_.Bytes() + shown_.buffer.Bytes() + kept_.buffer.Bytes();
  if (job_) bytes += job_->bytes.load();
  return bytes;
}

void Sketch::ShortOfMemory() {
  if (warned_) return;
  warned_ = true;
  std::fputs(
      "smoothing-sketch: memory is short; the picture is kept, but what is drawn may not "
      "all be kept at another screen scale\n",
      stderr);
}
