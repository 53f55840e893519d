#include "window/sketch/stroke_log.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

// Records, each starting with a byte whose low two bits say what it is:
//   0  a step of dx, dy in -4..3 on the grid: ((dx + 4) + 8 (dy + 4)) << 2
//   1  a longer step: zigzag varints dx, dy follow
//   2  a control record, its code in the upper bits:
//        0 press
//        1 a position off every grid: its x and y floats, 4 bytes each
//        2 a new grid and a position on it: dpiX, dpiY, steps as doubles,
//          then k for x and y as zigzag varints
//        3 the window's size: width and height as doubles

namespace {

constexpr std::uint8_t kLongStep = 1;
// The short step of dx = dy = 0.
constexpr std::uint8_t kStill = (4 + 8 * 4) << 2;
constexpr std::uint8_t kPress = (0 << 2) | 2;
constexpr std::uint8_t kRawPosition = (1 << 2) | 2;
constexpr std::uint8_t kNewGrid = (2 << 2) | 2;
constexpr std::uint8_t kView = (3 << 2) | 2;
// The longest record: a new grid, three doubles and two 64-bit varints.
constexpr std::size_t kLongestRecord = 1 + 3 * 8 + 2 * 10;

std::uint8_t* PutVarint(std::uint8_t* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

const std::uint8_t* GetVarint(const std::uint8_t* in, std::uint64_t& value) {
  value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *in++;
    value |= std::uint64_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) return in;
  }
}

std::uint64_t ZigZag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t UnZigZag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

// Fixed-width values, least significant byte first on every processor.
template <class T>
std::uint8_t* PutBits(std::uint8_t* out, T value) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  auto bits = std::bit_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i, bits >>= 8) *out++ = static_cast<std::uint8_t>(bits);
  return out;
}
template <class T>
const std::uint8_t* GetBits(const std::uint8_t* in, T& value) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= U{in[i]} << (8 * i);
  value = std::bit_cast<T>(bits);
  return in + sizeof(T);
}

float OnGridValue(std::int64_t k, double steps, double dpi) {
  return CmFromLogical(static_cast<double>(k) / steps, dpi);
}

// Whether `v` is exactly a point of the grid, and which.
bool OnGrid(float v, double steps, double dpi, std::int64_t& k) {
  const double scaled = static_cast<double>(v) * dpi / 2.54 * steps;
  if (!(std::abs(scaled) < 0x1p40)) return false;  // also NaN
  k = std::llround(scaled);
  return std::bit_cast<std::uint32_t>(OnGridValue(k, steps, dpi)) ==
         std::bit_cast<std::uint32_t>(v);
}

bool OnGrid(CmPoint p, const LogGrid& grid, std::int64_t& kx, std::int64_t& ky) {
  return grid.steps > 0 && OnGrid(p.x, grid.steps, grid.dpiX, kx) &&
         OnGrid(p.y, grid.steps, grid.dpiY, ky);
}

}  // namespace

struct StrokeLog::Chunk {
  struct Header {
    Stroke stroke;
    LogState state;
    std::uint64_t reports = 0;
    std::size_t used = 0;  // set when the next chunk starts
  } header;
  static constexpr std::size_t kData = kChunkBytes - sizeof(Header);
  std::uint8_t data[kData];
};

StrokeLog::StrokeLog(SketchMemory& memory, std::size_t budget)
    : memory_(memory), capacity_(budget / kChunkBytes) {
  if (capacity_ > 0) table_ = new (std::nothrow) Chunk*[capacity_]();
  if (!table_) {
    capacity_ = 0;
    complete_ = false;
  }
}

StrokeLog::~StrokeLog() {
  const std::size_t chunks = chunks_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < chunks; ++i) memory_.Free(table_[i], sizeof(Chunk));
  delete[] table_;
}

std::uint8_t* StrokeLog::Reserve(std::size_t bytes, const Stroke& before) {
  if (!complete_) return nullptr;
  // Only this thread writes the count: its own loads need no order.
  const std::size_t chunks = chunks_.load(std::memory_order_relaxed);
  if (chunks > 0 && used_ + bytes <= Chunk::kData) return table_[chunks - 1]->data + used_;
  if (chunks >= capacity_) {
    complete_ = false;
    full_ = true;
    return nullptr;
  }
  void* memory = memory_.Allocate(sizeof(Chunk));
  if (!memory) {
    complete_ = false;
    return nullptr;
  }
  auto* chunk = new (memory) Chunk;
  chunk->header.stroke = before;
  chunk->header.state = state_;
  chunk->header.reports = reports_;
  if (chunks > 0) table_[chunks - 1]->header.used = used_;
  table_[chunks] = chunk;
  // Published after its header and the table's entry, for readers that
  // acquire the count.
  chunks_.store(chunks + 1, std::memory_order_release);
  used_ = 0;
  return chunk->data;
}

void StrokeLog::Commit(std::uint8_t* end) {
  const std::uint8_t* data = table_[chunks_.load(std::memory_order_relaxed) - 1]->data;
  recordBytes_ += static_cast<std::uint64_t>(end - (data + used_));
  used_ = static_cast<std::size_t>(end - data);
}

void StrokeLog::Press(const Stroke& before) {
  std::uint8_t* out = Reserve(1, before);
  if (!out) return;
  *out++ = kPress;
  Commit(out);
}

void StrokeLog::View(double width, double height, const Stroke& before) {
  std::uint8_t* out = Reserve(1 + 2 * 8, before);
  if (!out) return;
  *out++ = kView;
  out = PutBits(out, width);
  out = PutBits(out, height);
  Commit(out);
  state_.viewWidth = width;
  state_.viewHeight = height;
}

void StrokeLog::Move(CmPoint position, const Stroke& before, const LogGrid& grid) {
  std::uint8_t* out = Reserve(kLongestRecord, before);
  if (!out) return;
  std::int64_t kx = 0, ky = 0;
  if (OnGrid(position, state_.grid, kx, ky)) {
    const std::int64_t dx = kx - state_.kx;
    const std::int64_t dy = ky - state_.ky;
    if (dx >= -4 && dx <= 3 && dy >= -4 && dy <= 3) {
      *out++ = static_cast<std::uint8_t>(((dx + 4) + 8 * (dy + 4)) << 2);
    } else {
      *out++ = kLongStep;
      out = PutVarint(PutVarint(out, ZigZag(dx)), ZigZag(dy));
    }
  } else {
    // The window's device pixels, or whole logical pixels, which some
    // platforms round positions to.
    const LogGrid logical{grid.dpiX, grid.dpiY, 1.0};
    const LogGrid* next = OnGrid(position, grid, kx, ky)      ? &grid
                          : OnGrid(position, logical, kx, ky) ? &logical
                                                              : nullptr;
    if (next) {
      *out++ = kNewGrid;
      out = PutBits(PutBits(PutBits(out, next->dpiX), next->dpiY), next->steps);
      out = PutVarint(PutVarint(out, ZigZag(kx)), ZigZag(ky));
      state_.grid = *next;
    } else {
      *out++ = kRawPosition;
      out = PutBits(PutBits(out, position.x), position.y);
      kx = state_.kx;
      ky = state_.ky;
    }
  }
  Commit(out);
  state_.kx = kx;
  state_.ky = ky;
  ++reports_;
}

// The writer's own view: End is asked on the writing thread.
LogPosition StrokeLog::End() const {
  const std::size_t chunks = chunks_.load(std::memory_order_relaxed);
  return {chunks > 0 ? chunks - 1 : 0, used_, reports_, state_};
}

LogPosition StrokeLog::ChunkStart(std::size_t chunk) const {
  const Chunk::Header& header = table_[chunk]->header;
  return {chunk, 0, header.reports, header.state};
}

const Stroke& StrokeLog::ChunkStroke(std::size_t chunk) const {
  return table_[chunk]->header.stroke;
}

std::size_t StrokeLog::Bytes() const {
  return chunks_.load(std::memory_order_relaxed) * sizeof(Chunk) + capacity_ * sizeof(Chunk*);
}

void StrokeLog::Read(const LogPosition& from, const LogPosition& to, LogVisitor& visitor) const {
  LogState state = from.state;
  visitor.View(state.viewWidth, state.viewHeight);
  // The last position decoded on the grid.
  CmPoint last;
  bool haveLast = false;
  const std::size_t chunks = chunks_.load(std::memory_order_acquire);
  for (std::size_t c = from.chunk; c < chunks && c <= to.chunk; ++c) {
    const Chunk& chunk = *table_[c];
    const std::uint8_t* in = chunk.data + (c == from.chunk ? from.offset : 0);
    const std::uint8_t* end = chunk.data + (c == to.chunk ? to.offset : chunk.header.used);
    while (in < end) {
      const std::uint8_t tag = *in++;
      if ((tag & 3) == 0 || tag == kLongStep) {
        if (tag == kLongStep) {
          std::uint64_t dx = 0, dy = 0;
          in = GetVarint(GetVarint(in, dx), dy);
          state.kx += UnZigZag(dx);
          state.ky += UnZigZag(dy);
        } else if (tag == kStill) {
          // A fast pointer reports where it already was, often.
          if (haveLast) {
            visitor.Move(last);
            continue;
          }
        } else {
          state.kx += ((tag >> 2) & 7) - 4;
          state.ky += (tag >> 5) - 4;
        }
        last = {OnGridValue(state.kx, state.grid.steps, state.grid.dpiX),
                OnGridValue(state.ky, state.grid.steps, state.grid.dpiY)};
        haveLast = true;
        visitor.Move(last);
      } else if (tag == kPress) {
        visitor.Press();
      } else if (tag == kRawPosition) {
        CmPoint p;
        in = GetBits(GetBits(in, p.x), p.y);
        haveLast = false;
        visitor.Move(p);
      } else if (tag == kNewGrid) {
        std::uint64_t kx = 0, ky = 0;
        in = GetBits(GetBits(GetBits(in, state.grid.dpiX), state.grid.dpiY), state.grid.steps);
        in = GetVarint(GetVarint(in, kx), ky);
        state.kx = UnZigZag(kx);
        state.ky = UnZigZag(ky);
        last = {OnGridValue(state.kx, state.grid.steps, state.grid.dpiX),
                OnGridValue(state.ky, state.grid.steps, state.grid.dpiY)};
        haveLast = true;
        visitor.Move(last);
      } else {  // kView
        in = GetBits(GetBits(in, state.viewWidth), state.viewHeight);
        visitor.View(state.viewWidth, state.viewHeight);
      }
    }
  }
}
