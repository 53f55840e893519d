#include "window/win32/move_history.h"

#include <algorithm>
#include <array>

namespace {

// The history holds 16-bit coordinates; a screen left of or above the
// primary one has negative ones, which come back as 32768 and up.
int FromHistory(int coordinate) {
  const int low = coordinate & 0xffff;
  return low > 0x7fff ? low - 0x10000 : low;
}

// Whether `a` is earlier than `b` on a clock that wraps.
bool Earlier(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

std::vector<MovePoint> MissedMoves(const MoveHistorySource& history,
                                   const std::optional<MovePoint>& previous,
                                   const MovePoint& current) {
  if (!previous) return {};
  std::array<MovePoint, kMoveHistoryLength> read{};
  const MovePoint at{current.x & 0xffff, current.y & 0xffff, current.time};
  const int count = std::min(history.Read(at, read), kMoveHistoryLength);
  std::vector<MovePoint> missed;
  // read[0] is the current report itself.
  for (std::size_t i = 1; i < static_cast<std::size_t>(std::max(count, 0)); ++i) {
    const MovePoint point{FromHistory(read[i].x), FromHistory(read[i].y), read[i].time};
    // Time stamps are milliseconds, so several moves share one: the previous
    // report is found by its position among the moves of its millisecond.
    if (Earlier(point.time, previous->time)) break;
    if (point.time == previous->time && point.x == previous->x && point.y == previous->y) break;
    missed.push_back(point);
  }
  std::reverse(missed.begin(), missed.end());
  return missed;
}
