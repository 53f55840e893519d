#include "window/sketch/redraw.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <thread>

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

// Replays, and every tenth of a millisecond or so offers the core to a
// thread that waits for it. A redraw at the least priority is still picked
// to run while a thread just woken there is not yet due (Linux 7.3: the
// window's thread after a busy stretch), and then runs until the scheduler
// looks again at its next tick, up to 4 ms later at 250 Hz: measured in the
// window's answer after a move. The clock is read every 128 moves, which
// take a tenth of a millisecond or two where they draw and a few
// microseconds where what they would draw is settled.
class GivingWay final : public LogVisitor {
 public:
  explicit GivingWay(LogVisitor& replay) : replay_(replay) {}
  void Press() override { replay_.Press(); }
  void Move(CmPoint position) override {
    replay_.Move(position);
    if (++moves_ % kMovesATurn != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - turn_ < kTurn) return;
    turn_ = now;
    std::this_thread::yield();
  }
  void View(double width, double height) override { replay_.View(width, height); }

 private:
  static constexpr unsigned kMovesATurn = 128;
  static constexpr std::chrono::microseconds kTurn{100};
  LogVisitor& replay_;
  unsigned moves_ = 0;
  std::chrono::steady_clock::time_point turn_ = std::chrono::steady_clock::now();
};

}  // namespace

DeviceRect ReplayStretch(const StrokeLog& log, const PixelCanvas& canvas, const CanvasScale& scale,
                         Stretch& stretch, int top, int bottom, std::uint16_t* room,
                         const std::atomic<bool>* cancel, bool givingWay) {
  const auto cancelled = [cancel] {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
  };
  const auto read = [&](const LogPosition& from, const LogPosition& to, Replay& replay) {
    if (givingWay) {
      GivingWay turns(replay);
      log.Read(from, to, turns);
    } else {
      log.Read(from, to, replay);
    }
  };
  const LogPosition& from = stretch.from;
  const LogPosition& to = stretch.to;
  if (room == nullptr) {
    Replay replay(canvas, scale, stretch.stroke, top, bottom);
    // A chunk at a time, so that a cancel is heard soon.
    for (LogPosition at = from; !cancelled();) {
      const bool last = at.chunk >= to.chunk;
      const LogPosition next = last ? to : log.ChunkStart(at.chunk + 1);
      read(at, next, replay);
      if (last) break;
      at = next;
    }
    stretch.stroke = replay.StrokeNow();
    return replay.Drawn();
  }
  PixelCanvas band = canvas;
  bottom = std::min(bottom, canvas.height);
  band.bits += static_cast<std::ptrdiff_t>(top) * canvas.stride;
  band.height = std::max(0, bottom - top);
  SettledTiles settled(room, band.width, band.height);
  const auto inBand = [top](DeviceRect box) {
    if (!box.IsEmpty()) box.top -= top, box.bottom -= top;
    return box;
  };
  // Latest first, a chunk at a time: the chunk, replayed from its own start,
  // goes beneath what the chunks after it settled.
  DeviceRect drawn;
  Stroke last = stretch.stroke;
  for (std::size_t c = to.chunk + 1; c-- > from.chunk && !cancelled();) {
    const bool first = c == from.chunk;
    Replay replay(canvas, scale, first ? stretch.stroke : log.ChunkStroke(c), top, bottom,
                  &settled);
    read(first ? from : log.ChunkStart(c), c == to.chunk ? to : log.ChunkStart(c + 1), replay);
    const DeviceRect now = replay.Drawn();
    settled.Settle(band, inBand(now));
    drawn.Unite(now);
    if (c == to.chunk) last = replay.StrokeNow();
  }
  ReleaseSettled(band, inBand(drawn));
  stretch.stroke = last;
  return drawn;
}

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

void Replay::View(double width, double height) {
  lines_.Flush();
  PixelCanvas band = ClipToView(canvas_, scale_.devicePixelRatio, width, height);
  const int top = std::min(top_, band.height);
  band.bits += static_cast<std::ptrdiff_t>(top) * band.stride;
  band.height = std::max(0, std::min(band.height, bottom_) - top);
  surface_.Attach(band, scale_, top);
}

DeviceRect Replay::Drawn() {
  lines_.Flush();
  return surface_.TakeDamage();
}

void Redraw::Run(SketchMemory& memory, const StrokeLog& log,
                 const std::function<void()>& wake) noexcept {
  if (canvas.buffer.IsEmpty())
    canvas.buffer = CanvasBuffer(memory, width, height, kBackgroundPixel);
  if (!canvas.buffer.IsEmpty()) Draw(memory, log);
  bytes = canvas.buffer.Bytes();
  done.store(true, std::memory_order_release);
  // Without memory to post the wake, the owner polls at its next call.
  try {
    if (wake) wake();
  } catch (...) {
  }
}

void Redraw::Draw(SketchMemory& memory, const StrokeLog& log) {
  const PixelCanvas& whole = canvas.buffer.Pixels();
  const std::size_t threads = std::clamp<std::size_t>(runs, 1, kMostRuns);
  const auto rows = static_cast<std::size_t>(whole.height);
  // Each band draws the chunks latest first where it has tiles to count
  // what is settled: then one run of the whole stretch, cut into bands.
  const std::size_t roomPerPart =
      SettledTiles::RoomFor(whole.width, static_cast<int>((rows + threads - 1) / threads));
  const std::size_t roomBytes = roomPerPart * threads * sizeof(std::uint16_t);
  auto* room = static_cast<std::uint16_t*>(memory.Allocate(roomBytes));
  // Without them, in order: the second run starts at the chunk start halfway
  // through the chunks after the base's position, if there is one.
  const std::size_t later = to.chunk - std::min(to.chunk, canvas.position.chunk);
  const std::size_t split = canvas.position.chunk + 1 + later / 2;
  CanvasBuffer layer;
  if (room == nullptr && threads >= 2 && later >= 1) {
    layer = CanvasBuffer(memory, whole.width, whole.height, kBackgroundPixel);
  }
  bytes += layer.Bytes();
  const std::size_t runCount = layer.IsEmpty() ? 1 : 2;
  const std::size_t bands = threads / runCount;
  const std::size_t parts = runCount * bands;
  // Fixed room: nothing here allocates but the threads themselves.
  std::array<DeviceRect, kMostRuns> drawn;
  Stroke stroke = canvas.stroke;
  const auto part = [&](std::size_t p) {
    const std::size_t run = p / bands;
    const std::size_t band = p % bands;
    const bool head = run == 0;
    Stretch stretch{head ? canvas.position : log.ChunkStart(split),
                    head ? canvas.stroke : log.ChunkStroke(split),
                    run + 1 < runCount ? log.ChunkStart(split) : to};
    const PixelCanvas& target = head ? whole : layer.Pixels();
    drawn[p] =
        ReplayStretch(log, target, canvas.scale, stretch, static_cast<int>(rows * band / bands),
                      static_cast<int>(rows * (band + 1) / bands),
                      room ? room + p * roomPerPart : nullptr, &cancel, true);
    if (run + 1 == runCount && band == 0) stroke = stretch.stroke;
  };
  std::array<std::thread, kMostRuns> workers;
  std::size_t started = 1;
  for (; started < parts; ++started) {
    try {
      workers[started] = std::thread(part, started);
    } catch (...) {
      break;  // no thread, or no memory for one: the parts left are drawn here
    }
  }
  part(0);
  for (std::size_t p = started; p < parts; ++p) part(p);
  for (std::size_t p = 1; p < started; ++p) workers[p].join();
  if (room != nullptr) memory.Free(room, roomBytes);
  for (std::size_t p = bands; p < parts; ++p) Overlay(whole, layer.Pixels(), drawn[p]);
  for (std::size_t p = 0; p < parts; ++p) canvas.drawn.Unite(drawn[p]);
  canvas.stroke = stroke;
  canvas.position = to;
}
