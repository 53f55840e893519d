#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "window/sketch/pointer_input.h"
#include "window/sketch/redraw.h"
#include "window/sketch/sketch_memory.h"
#include "window/sketch/stroke_log.h"
#include "window/sketch/stroke_tracking.h"

// The one sketch both windows show: the stroke in progress, the log of every
// stroke, and the canvas of device pixels that the window copies to the
// screen. A window hands it the window's size and scale and every press and
// move, and copies its pixels where it says they changed; nothing else.
//
// What is kept: every line is clipped to the window as it was when the line
// was drawn, and kept there at any later size or scale. The canvas covers the
// window and what was drawn; a window made smaller keeps what it hid.
//
// A new scale never blocks the window: the old picture, resampled, is shown at
// once, and the exact picture is drawn again from the log on other threads,
// then swapped in, moves made meanwhile included. The canvas of the scale
// left is kept, so that going back costs what was drawn since.
//
// Short of memory the sketch keeps what it has: a canvas that cannot grow
// stays, a log that cannot grow stops (a new scale is then resampled), and a
// redraw that cannot run, or get a thread, leaves the resampled picture or
// draws on fewer threads. Canvases have a budget of bytes, the shown, the
// kept and a redraw's together, so that no window size or scale makes one
// the machine cannot hold; the log has its own. One line on standard error
// says which ran out, once for each.

// The window as the sketch sees it: its size in logical pixels and how
// centimetres map to its device pixels.
struct SketchView {
  double width = 0.0;
  double height = 0.0;
  CanvasScale scale;
  friend bool operator==(const SketchView&, const SketchView&) = default;
};

// What to do with the canvas for a view: keep it, copy it into one of the
// planned size at the same scale (to grow it, or to shrink it once that at
// least halves it), or draw it again at a new scale. The planned size covers
// the window and what was drawn.
struct CanvasPlan {
  enum class Step { kKeep, kCopy, kRedraw };
  Step step = Step::kKeep;
  int width = 0;
  int height = 0;
  friend bool operator==(const CanvasPlan&, const CanvasPlan&) = default;
};
CanvasPlan PlanCanvas(const std::optional<CanvasShape>& canvas, const SketchView& view);

struct SketchOptions {
  SketchMemory* memory = &SystemMemory();
  // Called from another thread when a redraw is ready for Poll; the window
  // posts it to its own thread.
  std::function<void()> wake;
  // Threads for a redraw; 0 for one per core, up to eight.
  unsigned threads = 0;
  // A redraw of at most this many moves runs at once, on the caller's thread.
  std::uint64_t syncMoves = 20000;
  std::size_t logBudget = StrokeLog::kDefaultBudget;
  // The shown canvas, the kept one and a redraw's, together: three of a
  // window filling a screen of 7680 x 4320 device pixels fit.
  std::size_t canvasBudget = kDefaultCanvasBudget;
  static constexpr std::size_t kDefaultCanvasBudget = std::size_t{1} << 30;
};

class Sketch {
 public:
  explicit Sketch(SketchOptions options = {});
  ~Sketch();
  Sketch(const Sketch&) = delete;
  Sketch& operator=(const Sketch&) = delete;

  // The window's size or scale, whenever either may have changed.
  void SetView(const SketchView& view);
  // A button press, as MouseDown takes it; a left press starts a stroke.
  void Press(int button);
  // A movement report with `buttons` held, as MouseMove takes it.
  void Move(int buttons, CmPoint position);
  // What a pointer event meant, as PointerInput read it.
  void Take(const PointerMeaning& meaning);
  // On the window's thread, after a wake: swaps in a finished redraw.
  void Poll();
  // Blocks until a redraw under way is done, then polls.
  void FinishRedraw();
  bool Redrawing() const { return job_ != nullptr; }

  // The picture, at Scale(); null bits before the first canvas could be had.
  const PixelCanvas& Pixels() const { return shown_.buffer.Pixels(); }
  const CanvasScale& Scale() const { return shown_.scale; }
  // The device-pixel box of Pixels() drawn into; beyond it only background.
  const DeviceRect& Drawn() const { return shown_.drawn; }
  // The device-pixel box of Pixels() changed since the last call.
  DeviceRect TakeDamage();
  const StrokeLog& Log() const { return log_; }
  // Memory held for canvases, the log included.
  std::size_t Bytes() const;

 private:

  void Plan();
  void ChangeScale(int width, int height);
  // `canvas` in one of that size at its scale, what was drawn copied; false,
  // and the canvas as it was, without memory for it.
  bool CopyInto(SketchCanvas& canvas, int width, int height);
  // `from` resampled to the view's scale, not exact; empty without memory.
  SketchCanvas Resample(const SketchCanvas& from, int width, int height);
  // Draws the log from the canvas's position to its end into it.
  void CatchUp(SketchCanvas& canvas);
  // Draws the exact picture from `base`, made `width` x `height` when empty.
  void StartJob(SketchCanvas base, int width, int height);
  void CancelJob();
  // A redraw done, for when the window's wake could not be posted: at the
  // next press or view, not at every move, which stays cheap.
  void PollIfDone();
  // What ran out, said once each.
  void ShortOfMemory();
  void LogClosed();
  void CanvasRefused();

  SketchOptions options_;
  SketchMemory& memory_;
  BudgetMemory canvasMemory_;  // before the canvases, which free into it
  SketchView view_;
  bool viewSet_ = false;
  Stroke stroke_;
  StrokeLog log_;
  SketchCanvas shown_;
  SketchSurface live_;  // on shown_, clipped to the window
  SketchCanvas kept_;  // exact, at the scale left
  std::unique_ptr<Redraw> job_;
  DeviceRect damage_;
  bool warnedMemory_ = false;
  bool warnedLog_ = false;
  bool warnedCanvas_ = false;
};
