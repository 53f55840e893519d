#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "window/raster/capsule_fill.h"
#include "window/sketch_surface.h"

// Where the sketch's big memory comes from: canvases and the chunks of the
// stroke log. A seam, so that tests can refuse any one allocation and see the
// picture and the process survive it.
class SketchMemory {
 public:
  virtual ~SketchMemory() = default;
  // `bytes` of memory aligned for any scalar, or null when it cannot be had.
  // Never throws.
  virtual void* Allocate(std::size_t bytes) = 0;
  virtual void Free(void* memory, std::size_t bytes) = 0;
};

// The process's own heap.
SketchMemory& SystemMemory();

// Memory from `memory` up to `budget` bytes held at once, for the canvases
// of one sketch, which threads have and free at the same time.
class BudgetMemory final : public SketchMemory {
 public:
  BudgetMemory(SketchMemory& memory, std::size_t budget) : memory_(memory), budget_(budget) {}
  void* Allocate(std::size_t bytes) override;
  void Free(void* memory, std::size_t bytes) override;
  std::size_t Budget() const { return budget_; }
  // Whether a block was refused for the budget since the last call.
  bool TakeOverBudget() { return over_.exchange(false); }

 private:
  SketchMemory& memory_;
  const std::size_t budget_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> over_{false};
};

// A canvas of packed 0xffRRGGBB pixels that owns its memory. Empty (null
// bits) when it could not be had or was moved from.
class CanvasBuffer {
 public:
  CanvasBuffer() = default;
  // A canvas filled with `fill`, or an empty one when the memory cannot be had
  // or the size is not positive.
  CanvasBuffer(SketchMemory& memory, int width, int height, std::uint32_t fill);
  ~CanvasBuffer();
  CanvasBuffer(CanvasBuffer&& other) noexcept;
  CanvasBuffer& operator=(CanvasBuffer&& other) noexcept;
  CanvasBuffer(const CanvasBuffer&) = delete;
  CanvasBuffer& operator=(const CanvasBuffer&) = delete;

  bool IsEmpty() const { return pixels_.bits == nullptr; }
  const PixelCanvas& Pixels() const { return pixels_; }
  std::size_t Bytes() const { return bytes_; }

 private:
  SketchMemory* memory_ = nullptr;
  PixelCanvas pixels_;
  std::size_t bytes_ = 0;
};
