#include "window/sketch/redraw.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Lays `over` on `under` wherever it was drawn on.
void Overlay(const PixelCanvas& under, const PixelCanvas& over, const DeviceRect& box) {
  for (int y = std::max(0, box.top); y < std::min(box.bottom, over.height); ++y) {
    const std::uint32_t* from = over.bits + y * over.stride;
    std::uint32_t* to = under.bits + y * under.stride;
    for (int x = std::max(0, box.left); x < std::min(box.right, over.width); ++x) {
      if (from[x] != kBackgroundPixel) to[x] = from[x];
    }
  }
}

}  // namespace

PixelCanvas ClipToView(const PixelCanvas& canvas, double ratio, double width, double height) {
  PixelCanvas clipped = canvas;
  clipped.width = std::min(canvas.width, DeviceExtent(width, ratio));
  clipped.height = std::min(canvas.height, DeviceExtent(height, ratio));
  return clipped;
}

std::optional<CanvasShape> SketchCanvas::Shape() const {
  if (buffer.IsEmpty()) return std::nullopt;
  return CanvasShape{buffer.Pixels().width, buffer.Pixels().height, scale, drawn};
}

void JoinedLines::SetPenWidth(int width) {
  if (width == width_) return;
  Flush();
  width_ = width;
  surface_.SetPenWidth(width);
}

void JoinedLines::DrawLine(CmPoint from, CmPoint to, RgbColor color) {
  if (count_ == 0 || count_ == kChainPoints || !(color == color_) ||
      !(points_[count_ - 1] == from)) {
    Flush();
    points_[count_++] = from;
    color_ = color;
  }
  points_[count_++] = to;
}

void JoinedLines::DrawChain(std::span<const CmPoint> points, RgbColor color) {
  Flush();
  surface_.DrawChain(points, color);
}

void JoinedLines::Flush() {
  if (count_ > 1) surface_.DrawChain(std::span<const CmPoint>(points_, count_), color_);
  count_ = 0;
}

void Replay::View(double width, double height) {
  lines_.Flush();
  surface_.Attach(ClipToView(canvas_, scale_.devicePixelRatio, width, height), scale_);
}

DeviceRect Replay::Drawn() {
  lines_.Flush();
  return surface_.TakeDamage();
}

void Redraw::Run(SketchMemory& memory, const StrokeLog& log, const std::function<void()>& wake) {
  if (canvas.buffer.IsEmpty())
    canvas.buffer = CanvasBuffer(memory, width, height, kBackgroundPixel);
  try {
    if (!canvas.buffer.IsEmpty()) Draw(memory, log);
  } catch (const std::bad_alloc&) {
    canvas.buffer = {};  // half drawn: the resampled picture stays
  }
  bytes = canvas.buffer.Bytes();
  done.store(true, std::memory_order_release);
  if (wake) wake();
}

void Redraw::Draw(SketchMemory& memory, const StrokeLog& log) {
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
