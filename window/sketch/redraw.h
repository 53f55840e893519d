#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <thread>

#include "window/sketch/sketch_memory.h"
#include "window/sketch/stroke_log.h"
#include "window/sketch/stroke_tracking.h"

// Drawing the log again: the replay of a stretch of it onto a canvas, and the
// redraw of a whole picture at a new scale on other threads.

// No line is drawn in the background colour, so a pixel still in it was not
// drawn: what lets runs drawn apart be laid over each other.
inline constexpr std::uint32_t kBackgroundPixel = PackPixel(kBackgroundColor);

// A canvas's shape: its size in device pixels, its scale and the box of what
// has been drawn on it.
struct CanvasShape {
  int width = 0;
  int height = 0;
  CanvasScale scale;
  DeviceRect drawn;
};

// A canvas of the sketch. An exact one is what replaying the log up to
// `position`, from `stroke`, draws.
struct SketchCanvas {
  CanvasBuffer buffer;
  CanvasScale scale;
  DeviceRect drawn;
  bool exact = false;
  LogPosition position;
  Stroke stroke;
  std::optional<CanvasShape> Shape() const;
};

// The window's device pixels for a view: every pixel it touches.
int DeviceExtent(double logical, double ratio);

// The part of `canvas` that a window of `width` x `height` logical pixels
// covers at `ratio`: lines drawn through it are clipped to the window.
PixelCanvas ClipToView(const PixelCanvas& canvas, double ratio, double width, double height);

// Hands the surface consecutive lines of one colour and width that join end
// to start as one chain: the same pixels, as chains draw what their lines
// draw one at a time, for less work a line. The raw trace of a fast pointer
// is mostly such lines, one a report, with no curve between them.
// `Surface` is any with SetPenWidth and DrawChain: the sketch's own, or one
// that measures what chains a replay hands on.
template <class Surface = SketchSurface>
class JoinedLines {
 public:
  explicit JoinedLines(Surface& surface) : surface_(surface) {}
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
  bool Misses(const CmBox& box) const requires CullingSurface<Surface> {
    return surface_.Misses(box);
  }
  void Flush() {
    if (count_ > 1) surface_.DrawChain(std::span<const CmPoint>(points_, count_), color_);
    count_ = 0;
  }

 private:
  Surface& surface_;
  int width_ = -1;
  CmPoint points_[kChainPoints];
  std::size_t count_ = 0;
  RgbColor color_;
};

// Draws what the log hands it as tracking drew it, clipped to the window of
// the time and to the canvas's rows from `top` up to `bottom`: bands drawn
// apart are the picture drawn whole. With `settled` (of the band), it draws
// beneath what that counts as settled.
class Replay final : public LogVisitor {
 public:
  Replay(const PixelCanvas& canvas, const CanvasScale& scale, const Stroke& stroke, int top = 0,
         int bottom = std::numeric_limits<int>::max(), const SettledTiles* settled = nullptr)
      : canvas_(canvas), scale_(scale), stroke_(stroke), top_(top), bottom_(bottom) {
    surface_.DrawBeneath(settled);
  }
  void Press() override { ResetStroke(stroke_); }
  void Move(CmPoint position) override { TrackMove(stroke_, lines_, position); }
  void View(double width, double height) override;
  const Stroke& StrokeNow() const { return stroke_; }
  // What was drawn since the last call.
  DeviceRect Drawn();

 private:
  PixelCanvas canvas_;
  CanvasScale scale_;
  Stroke stroke_;
  int top_;
  int bottom_;
  SketchSurface surface_;
  JoinedLines<> lines_{surface_};
};

// A stretch of the log, from a place with the stroke there up to another;
// once replayed, `stroke` is the stroke at its end.
struct Stretch {
  LogPosition from;
  Stroke stroke;
  LogPosition to;
};

// Replays the stretch onto rows `top` up to `bottom` of `canvas` and gives
// the box drawn. With `room` (SettledTiles::RoomFor the band) it draws the
// chunks latest first, each beneath what the later ones settled, so that
// what later strokes cover is not drawn; the pixels are the same. A cancel
// stops it between chunks; `givingWay` offers the core every few moves.
DeviceRect ReplayStretch(const StrokeLog& log, const PixelCanvas& canvas, const CanvasScale& scale,
                         Stretch& stretch, int top, int bottom, std::uint16_t* room,
                         const std::atomic<bool>* cancel, bool givingWay);

// A redraw on other threads: the log from the base canvas's position to `to`,
// cut into bands of rows, one a thread, each replaying the whole stretch
// latest first (ReplayStretch) clipped to its band. So the redraw holds one
// canvas however many threads draw, each thread decoding the whole log for
// its share of what is drawn. Without memory to count what is settled, it
// draws in order: cut at a chunk start into two runs, the first drawn into
// the base canvas and the second into a layer laid over it afterwards, each
// run cut into bands; without memory for the layer, one run. Its canvases
// are had and filled on its own thread, so that the window's thread does not
// wait for the memory. The owner sets the fields, starts `thread` on Run (or
// calls it), and takes `canvas` once `done`.
struct Redraw {
  // Threads at most: more gain little, as each decodes the whole log.
  static constexpr std::size_t kMostRuns = 8;

  SketchCanvas canvas;  // empty until the redraw makes it
  int width = 0;
  int height = 0;
  LogPosition to;
  std::size_t runs = 1;  // threads to draw on
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  std::atomic<std::size_t> bytes{0};
  std::thread thread;

  // Draws, then calls `wake` (if any) once `done`. Short of memory the
  // canvas is left empty: a half-drawn picture is never handed over. A band
  // that gets no thread of its own is drawn on this one; nothing throws.
  void Run(SketchMemory& memory, const StrokeLog& log, const std::function<void()>& wake) noexcept;

 private:
  void Draw(SketchMemory& memory, const StrokeLog& log);
};
