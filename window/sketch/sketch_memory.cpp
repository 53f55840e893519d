/*
 * Gives out pixel memory from the heap, optionally under a byte budget, to canvases that each own
 * one block. A refusal comes back as null and ends as an empty canvas. Blocks return to the source
 * they came from with their size, so that source must outlive its canvases.
 */
#include "window/sketch/sketch_memory.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace {

class HeapMemory final : public SketchMemory {
 public:
  void* Allocate(std::size_t bytes) override { return ::operator new(bytes, std::nothrow); }
  void Free(void* memory, std::size_t) override { ::operator delete(memory); }
};

}  // namespace

SketchMemory& SystemMemory() {
  static HeapMemory heap;
  return heap;
}

void* BudgetMemory::Allocate(std::size_t bytes) {
  // Counted first, so that two threads cannot both take the last room.
  const std::size_t before = held_.fetch_add(bytes);
  // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
  // wrapping. With a budget of 100 and 60 held, 40 fits and 41 is refused.
  if (bytes > budget_ || before > budget_ - bytes) {
    held_.fetch_sub(bytes);
    over_ = true;
    return nullptr;
  }
  void* memory = memory_.Allocate(bytes);
  // The source's own refusal returns the count but leaves over_ alone, which reports the budget
  // only.
  if (!memory) held_.fetch_sub(bytes);
  return memory;
}

void BudgetMemory::Free(void* memory, std::size_t bytes) {
  // Freed before it is uncounted, so the count never falls below what is held.
  memory_.Free(memory, bytes);
  held_.fetch_sub(bytes);
}

CanvasBuffer::CanvasBuffer(SketchMemory& memory, int width, int height, std::uint32_t fill) {
  if (width <= 0 || height <= 0) return;
  // A size whose bytes do not fit the address space cannot be had either.
  const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t)) return;
  const std::size_t bytes = static_cast<std::size_t>(pixels) * sizeof(std::uint32_t);
  auto* bits = static_cast<std::uint32_t*>(memory.Allocate(bytes));
  if (!bits) return;
  std::fill_n(bits, static_cast<std::size_t>(pixels), fill);
  memory_ = &memory;
  pixels_ = {bits, width, height, width};
  bytes_ = bytes;
}

CanvasBuffer::~CanvasBuffer() {
  if (pixels_.bits) memory_->Free(pixels_.bits, bytes_);
}

CanvasBuffer::CanvasBuffer(CanvasBuffer&& other) noexcept
    : memory_(other.memory_), pixels_(std::exchange(other.pixels_, {})),
      bytes_(std::exchange(other.bytes_, 0)) {}

CanvasBuffer& CanvasBuffer::operator=(CanvasBuffer&& other) noexcept {
  if (this != &other) {
    // Must precede the new memory_: the old block belongs to the old source.
    if (pixels_.bits) memory_->Free(pixels_.bits, bytes_);
    memory_ = other.memory_;
    pixels_ = std::exchange(other.pixels_, {});
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}
