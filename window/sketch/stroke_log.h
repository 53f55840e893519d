#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "window/sketch/sketch_memory.h"
#include "window/sketch/stroke_tracking.h"

// Every stroke as it was tracked, so that the picture can be drawn again at
// any scale exactly as tracking drew it there: each left press, each move's
// position, and each change of the window's size, which clips what moves
// draw.
//
// Positions are kept bit for bit. Most come from a pointer on a grid of whole
// logical or device pixels, so a move is stored as its step on that grid from
// the one before: one byte for a step of up to 4 pixels, a few for a longer
// one; any other position is kept as its two floats. The log grows in chunks
// of kChunkBytes, never copied, up to a budget; each chunk says the stroke and
// the coder's state at its start, so that chunks replay on their own and in
// parallel.
//
// One thread writes; any number may read, at the same time, what was written
// before their reading began: a new chunk is published with its count, which
// readers load with acquire.

// The grid a run of positions lies on: a position is
// CmFromLogical(k / steps, dpi) for whole k. Ratio-free: the log replays at
// any scale.
struct LogGrid {
  double dpiX = 96.0;
  double dpiY = 96.0;
  double steps = 1.0;  // grid points per logical pixel
};

// What a reader needs to know to go on from a place in the log.
struct LogState {
  LogGrid grid;
  std::int64_t kx = 0;  // the last position on the grid
  std::int64_t ky = 0;
  double viewWidth = 0.0;  // the window, in logical pixels, clipping what is drawn
  double viewHeight = 0.0;
};

// A place in the log, with the state there. Reports counts the moves before it.
struct LogPosition {
  std::size_t chunk = 0;
  std::size_t offset = 0;
  std::uint64_t reports = 0;
  LogState state;
};

// What a reader is handed, in the order it was written.
class LogVisitor {
 public:
  virtual void Press() = 0;
  virtual void Move(CmPoint position) = 0;
  virtual void View(double width, double height) = 0;

 protected:
  ~LogVisitor() = default;
};

class StrokeLog {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
  // A day of drawing at 1,000 reports a second, at about 1.3 bytes a report.
  static constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;

  explicit StrokeLog(SketchMemory& memory = SystemMemory(), std::size_t budget = kDefaultBudget);
  ~StrokeLog();
  StrokeLog(const StrokeLog&) = delete;
  StrokeLog& operator=(const StrokeLog&) = delete;

  // Each takes the stroke as it was before the record, for the start of a new
  // chunk. A record that does not fit the budget or the memory closes the log
  // for good: it is then no longer Complete and keeps nothing more.
  void Press(const Stroke& before);
  // `grid` is the window's grid of whole device pixels, the first tried when
  // a position leaves the grid in use.
  void Move(CmPoint position, const Stroke& before, const LogGrid& grid);
  void View(double width, double height, const Stroke& before);

  bool Complete() const { return complete_; }
  // Closed because a record did not fit the budget, not for want of memory.
  bool Full() const { return full_; }
  LogPosition End() const;
  // The place and the stroke where chunk `chunk` starts (chunk < Chunks()).
  LogPosition ChunkStart(std::size_t chunk) const;
  const Stroke& ChunkStroke(std::size_t chunk) const;
  std::size_t Chunks() const { return chunks_.load(std::memory_order_acquire); }
  std::uint64_t Reports() const { return reports_; }
  // Memory held, and bytes of records written.
  std::size_t Bytes() const;
  std::uint64_t RecordBytes() const { return recordBytes_; }

  // Hands `visitor` every record from `from` up to `to` (both places this log
  // gave, `from` not after `to`). View is called first with the window's size
  // at `from`.
  void Read(const LogPosition& from, const LogPosition& to, LogVisitor& visitor) const;

 private:
  struct Chunk;
  // Room for a record of `bytes`, starting a new chunk when needed; null when
  // the log is closed or closes now.
  std::uint8_t* Reserve(std::size_t bytes, const Stroke& before);
  void Commit(std::uint8_t* end);

  SketchMemory& memory_;
  std::size_t capacity_ = 0;  // chunks the budget allows
  Chunk** table_ = nullptr;   // fixed, so readers never see it move
  std::atomic<std::size_t> chunks_{0};  // written by the writer only
  std::size_t used_ = 0;  // bytes of records in the last chunk
  LogState state_;
  std::uint64_t reports_ = 0;
  std::uint64_t recordBytes_ = 0;
  bool complete_ = true;
  bool full_ = false;
};
