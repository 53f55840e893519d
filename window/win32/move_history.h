#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Recovery of pointer positions that the system merged away. Windows sends
// one movement message for any number of moves made while the queue was busy
// and keeps the last 64 positions in a history (GetMouseMovePointsEx); the
// moves between two messages are read back from it here, free of the
// Windows API so that the rule can be tested anywhere.

// A pointer position in screen pixels, with the system's millisecond clock
// (which wraps after about 49.7 days).
struct MovePoint {
  int x = 0;
  int y = 0;
  std::uint32_t time = 0;
  friend bool operator==(const MovePoint&, const MovePoint&) = default;
};

// The system's pointer history, read the way GetMouseMovePointsEx reads it
// with display points: `at` names a position by its coordinates, each cut to
// 16 bits, and its time (0: the newest position with those coordinates).
// Fills `out` with that position and the ones before it, newest first, as
// many as fit and the history holds, and returns how many; -1 when the
// history does not hold `at`. Coordinates come back cut to 16 bits too.
class MoveHistorySource {
 public:
  virtual ~MoveHistorySource() = default;
  virtual int Read(const MovePoint& at, std::span<MovePoint> out) const = 0;
};

// Positions the system keeps.
inline constexpr int kMoveHistoryLength = 64;

// The positions reached after `previous` (the last report handled) and
// before `current` (the report in hand), oldest first, in screen pixels.
// None without a previous report or when the history has lost `current`;
// at most the history's length less one when it has lost `previous`.
std::vector<MovePoint> MissedMoves(const MoveHistorySource& history,
                                   const std::optional<MovePoint>& previous,
                                   const MovePoint& current);
