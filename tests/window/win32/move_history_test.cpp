/*
 * Checks that MissedMoves recovers the pointer moves lying between two reports. Each table row
 * loads a list of moves into an in-memory history, passes it with the previous and current report
 * to MissedMoves, and compares the result point by point. A separate test overfills the history so
 * that the previous report has already dropped out of it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "window/win32/move_history.h"

namespace {

// A pointer history kept as Windows keeps it: the last 64 positions, each
// coordinate in 16 bits, found by position and, unless 0, time.
class FakeHistory final : public MoveHistorySource {
 public:
  explicit FakeHistory(const std::vector<MovePoint>& oldestFirst) {
    // Masking makes negative coordinates large positive ones: -10 is stored as 65526. The row with
    // a screen left of the primary still expects -11 and -6 back, so the sign has to survive the
    // round trip.
    for (const MovePoint& p : oldestFirst) points_.push_back({p.x & 0xffff, p.y & 0xffff, p.time});
    if (points_.size() > 64) points_.erase(points_.begin(), points_.end() - 64);
  }

  // Searches from the newest entry back, then copies the match itself and older entries, newest
  // first, until `out` is full or the history ends. Returns the number copied, or -1 when nothing
  // matches. `at` is compared unmasked, so a raw -10 finds nothing.
  int Read(const MovePoint& at, std::span<MovePoint> out) const override {
    for (auto i = points_.size(); i-- > 0;) {
      const MovePoint& p = points_[i];
      // With time 0 the newest visit to a position wins. In the "already past the report" row,
      // (13, 10) would then match time 105 instead of 103.
      if (p.x != at.x || p.y != at.y || (at.time != 0 && p.time != at.time)) continue;
      int count = 0;
      for (auto j = i + 1; j-- > 0 && static_cast<std::size_t>(count) < out.size();) {
        out[static_cast<std::size_t>(count++)] = points_[j];
      }
      return count;
    }
    return -1;
  }

 private:
  std::vector<MovePoint> points_;
};

struct HistoryCase {
  std::string name;
  std::vector<MovePoint> history;  // oldest first
  std::optional<MovePoint> previous;
  MovePoint current;
  // Expected result, oldest first, without the previous and current reports themselves.
  std::vector<MovePoint> missed;
};

const std::vector<HistoryCase> kCases = {
    {"merged moves come back oldest first",
     {{10, 10, 100}, {11, 10, 101}, {12, 11, 102}, {13, 12, 103}},
     MovePoint{10, 10, 100},
     {13, 12, 103},
     {{11, 10, 101}, {12, 11, 102}}},
    {"nothing from before the previous report",
     {{1, 1, 90}, {2, 1, 95}, {10, 10, 100}, {11, 10, 101}, {13, 12, 103}},
     MovePoint{10, 10, 100},
     {13, 12, 103},
     {{11, 10, 101}}},
    {"moves within the previous report's millisecond",
     {{9, 10, 100}, {10, 10, 100}, {11, 10, 100}, {12, 10, 100}, {13, 10, 101}},
     MovePoint{10, 10, 100},
     {13, 10, 101},
     {{11, 10, 100}, {12, 10, 100}}},
    {"previous position visited again since",
     {{10, 10, 100}, {11, 10, 101}, {10, 10, 102}, {12, 10, 103}},
     MovePoint{10, 10, 100},
     {12, 10, 103},
     {{11, 10, 101}, {10, 10, 102}}},
    {"history already past the report",
     {{10, 10, 100}, {11, 10, 101}, {13, 10, 103}, {14, 10, 104}, {13, 10, 105}},
     MovePoint{10, 10, 100},
     {13, 10, 103},
     {{11, 10, 101}}},
    {"clock wrapped between reports",
     {{10, 10, 0xfffffffeu}, {11, 10, 0xffffffffu}, {12, 10, 0}, {13, 10, 1}},
     MovePoint{10, 10, 0xfffffffeu},
     {13, 10, 1},
     {{11, 10, 0xffffffffu}, {12, 10, 0}}},
    {"screen left of and above the primary",
     {{-10, -5, 100}, {-11, -6, 101}, {-12, 3, 102}},
     MovePoint{-10, -5, 100},
     {-12, 3, 102},
     {{-11, -6, 101}}},
    {"report no longer in the history",
     {{10, 10, 100}, {11, 10, 101}},
     MovePoint{10, 10, 100},
     {13, 10, 103},
     {}},
    {"no previous report",
     {{10, 10, 100}, {11, 10, 101}, {12, 10, 102}},
     std::nullopt,
     {12, 10, 102},
     {}},
};

class MissedMovesTest : public testing::TestWithParam<HistoryCase> {};

TEST_P(MissedMovesTest, RecoversTheMovesBetweenReports) {
  const HistoryCase& c = GetParam();
  const std::vector<MovePoint> missed = MissedMoves(FakeHistory(c.history), c.previous, c.current);
  // Fatal on a mismatch, so the loop below cannot index past either vector.
  ASSERT_EQ(missed.size(), c.missed.size());
  for (std::size_t i = 0; i < missed.size(); ++i) {
    EXPECT_EQ(missed[i], c.missed[i])
        << "move " << i << ": (" << missed[i].x << ", " << missed[i].y << ") at " << missed[i].time;
  }
}

INSTANTIATE_TEST_SUITE_P(Histories, MissedMovesTest, testing::ValuesIn(kCases),
                         [](const auto& row) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must stay unique after the replacement.
                           std::string name = row.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// More moves since the previous report than the history holds: the 63 that
// it still has before the report, oldest first.
TEST(MissedMoves, FullHistoryGivesItsNewestMoves) {
  // 101 points go in and the fake keeps the last 64, i = 37 to 100. The last is the current
  // report, which leaves 37 to 99; point i has time i + 1, hence (37, 74, 38) first.
  std::vector<MovePoint> history{{0, 0, 1}};
  for (int i = 1; i <= 100; ++i) history.push_back({i, 2 * i, static_cast<std::uint32_t>(1 + i)});
  const std::vector<MovePoint> missed =
      MissedMoves(FakeHistory(history), MovePoint{0, 0, 1}, history.back());
  ASSERT_EQ(missed.size(), 63u);
  EXPECT_EQ(missed.front(), (MovePoint{37, 74, 38}));
  EXPECT_EQ(missed.back(), (MovePoint{99, 198, 100}));
}

}  // namespace
