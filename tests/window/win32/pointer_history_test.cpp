#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "window/win32/pointer_history.h"

namespace {

// Frames of pointer 1 unless told, at x = the frame id (mod 10000), so that a wrong frame
// shows in the failure.
PointerFrame F(std::uint32_t frame, std::uint32_t pointer = 1) {
  return {pointer, frame, 1, static_cast<double>(frame % 10000), 0.0};
}

// A pointer history read as GetPointerInfoHistory reads it: newest first, as
// many frames as fit and it holds. Like the real call it may claim more
// frames than it wrote, and it leaves the rest of the buffer as it likes:
// here, frames that must never be drawn.
class FakeSource final : public PointerHistorySource {
 public:
  FakeSource(std::vector<PointerFrame> newestFirst, bool fails, bool claimsAll)
      : frames_(std::move(newestFirst)), fails_(fails), claimsAll_(claimsAll) {}

  int Read(std::uint32_t pointer, std::span<PointerFrame> out) const override {
    asked_ = out.size();
    std::size_t written = 0;
    for (; written < out.size() && written < frames_.size() && !fails_; ++written) {
      out[written] = frames_[written];
    }
    for (std::size_t i = written; i < out.size(); ++i) out[i] = {pointer, 7, 1, -1.0, -1.0};
    if (fails_) return -1;
    return static_cast<int>(claimsAll_ ? frames_.size() : written);
  }

  std::size_t Asked() const { return asked_; }

 private:
  std::vector<PointerFrame> frames_;
  bool fails_;
  bool claimsAll_;
  mutable std::size_t asked_ = 0;
};

// What happened to the rule before the update under test.
struct Step {
  enum Kind { kUpdate, kSeen, kForget } kind;
  PointerFrame frame;
};

struct HistoryCase {
  std::string name;
  std::vector<Step> before;
  std::vector<PointerFrame> history;  // newest first, as the source gives it
  PointerFrame current;
  std::uint32_t merged;                // frames in the update, itself included
  std::vector<PointerFrame> expected;  // oldest first
  std::size_t asked;                   // frames asked of the source; 0: not read
  bool fails = false;
  bool claimsAll = false;
};

const std::vector<HistoryCase> kCases = {
    {"merged frames replayed newest first",
     {},
     {F(10), F(9), F(8), F(7)},
     F(10),
     4,
     {F(7), F(8), F(9)},
     4},
    {"frame in hand replayed as a merged one", {}, {F(10), F(9)}, F(10), 2, {F(9)}, 2},
    {"repeated frame drawn twice", {}, {F(10), F(9), F(9), F(8), F(8)}, F(10), 5, {F(8), F(9)}, 5},
    {"frames of an earlier update drawn again",
     {{Step::kUpdate, F(8)}},
     {F(10), F(9), F(8), F(7)},
     F(10),
     4,
     {F(9)},
     4},
    {"frame of a press drawn again as a move",
     {{Step::kSeen, F(8)}},
     {F(10), F(9), F(8)},
     F(10),
     3,
     {F(9)},
     3},
    {"one pointer's last frame stopping another's",
     {{Step::kSeen, F(9, 2)}},
     {F(10), F(9), F(8)},
     F(10),
     3,
     {F(8), F(9)},
     3},
    {"frames of another pointer drawn",
     {},
     {F(10), F(9, 2), F(9), F(8, 3), F(8)},
     F(10),
     5,
     {F(8), F(9)},
     5},
    {"history shorter than asked for read past its end", {}, {F(10), F(9)}, F(10), 6, {F(9)}, 6},
    // Past the buffer: the AddressSanitizer build sees the read.
    {"count of all frames trusted past the buffer",
     {},
     {F(10), F(9), F(8), F(6), F(5), F(4)},
     F(10),
     3,
     {F(8), F(9)},
     3,
     false,
     true},
    {"history beyond the update's frames read",
     {},
     {F(10), F(9), F(8), F(6), F(5)},
     F(10),
     3,
     {F(8), F(9)},
     3},
    {"failed read drawn as frames", {}, {F(10), F(9)}, F(10), 2, {}, 2, true},
    {"history read for an update of one frame", {}, {F(10), F(9)}, F(10), 1, {}, 0},
    {"counter wrap taken for old frames",
     {{Step::kSeen, F(0xfffffffdu)}},
     {F(1), F(0), F(0xffffffffu), F(0xfffffffeu), F(0xfffffffdu)},
     F(1),
     5,
     {F(0xfffffffeu), F(0xffffffffu), F(0)},
     5},
    {"gone pointer's frames stopping a new one of its id",
     {{Step::kSeen, F(50)}, {Step::kForget, F(50)}},
     {F(10), F(9)},
     F(10),
     2,
     {F(9)},
     2},
    {"unbounded read for a huge update",
     {},
     {F(10), F(9)},
     F(10),
     50000,
     {F(9)},
     kPointerHistoryLength},
};

class PointerHistoryTest : public testing::TestWithParam<HistoryCase> {};

TEST_P(PointerHistoryTest, ReplaysTheMergedFramesOnce) {
  const HistoryCase& c = GetParam();
  PointerHistory rule;
  const FakeSource none({}, true, false);
  for (const Step& step : c.before) {
    switch (step.kind) {
      case Step::kUpdate: EXPECT_TRUE(rule.Merged(none, step.frame, 1).empty()); break;
      case Step::kSeen: rule.Seen(step.frame); break;
      case Step::kForget: rule.Forget(step.frame.pointer); break;
    }
  }
  const FakeSource source(c.history, c.fails, c.claimsAll);
  const std::vector<PointerFrame> frames = rule.Merged(source, c.current, c.merged);
  EXPECT_EQ(source.Asked(), c.asked);
  ASSERT_EQ(frames.size(), c.expected.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], c.expected[i])
        << "frame " << i << ": " << frames[i].frame << " of pointer " << frames[i].pointer;
  }
}

std::string RowName(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Histories, PointerHistoryTest, testing::ValuesIn(kCases),
                         [](const auto& row) { return RowName(row.param.name); });

// The update in hand becomes the last frame handled: the next update's
// history, which may reach back over it, replays only what came after.
TEST(PointerHistory, NextUpdateStartsAfterThisOne) {
  PointerHistory rule;
  const FakeSource first({F(10), F(9), F(8)}, false, false);
  ASSERT_EQ(rule.Merged(first, F(10), 3), (std::vector<PointerFrame>{F(8), F(9)}));
  const FakeSource second({F(13), F(12), F(11), F(10), F(9)}, false, false);
  EXPECT_EQ(rule.Merged(second, F(13), 5), (std::vector<PointerFrame>{F(11), F(12)}));
}

struct ScreenCase {
  std::string name;
  int himetricX, himetricY, pixelX, pixelY;
  std::optional<DeviceMapping> mapping;
  ScreenPosition expected;
};

// A pen's area of 200 x 100 mm on a screen of 2000 x 1000 pixels: a
// himetric unit (0.01 mm) is a tenth of a pixel.
constexpr DeviceMapping kTablet{{0, 0, 20000, 10000}, {0, 0, 2000, 1000}};

const std::vector<ScreenCase> kScreenCases = {
    {"sub-pixel position lost", 12345, 6789, 1234, 679, kTablet, {1234.5, 678.9}},
    {"screen's offset left out",
     12345,
     6789,
     3154,
     679,
     DeviceMapping{{0, 0, 20000, 10000}, {1920, 0, 3920, 1000}},
     {3154.5, 678.9}},
    {"screen left of the primary mapped wrong",
     12345,
     6789,
     -766,
     679,
     DeviceMapping{{0, 0, 20000, 10000}, {-2000, 0, 0, 1000}},
     {-765.5, 678.9}},
    {"device area's origin left out",
     12445,
     6889,
     1234,
     679,
     DeviceMapping{{100, 100, 20100, 10100}, {0, 0, 2000, 1000}},
     {1234.5, 678.9}},
    {"truncated pixel position taken for a miss", 12345, 6789, 1234, 678, kTablet, {1234.5, 678.9}},
    {"mapping two pixels off trusted",
     12345,
     6789,
     1234,
     679,
     DeviceMapping{{0, 0, 20000, 10000}, {2, 0, 2002, 1000}},
     {1234, 679}},
    {"no mapping read as no position", 12345, 6789, 1234, 679, std::nullopt, {1234, 679}},
    {"empty device area divided by",
     12345,
     6789,
     1234,
     679,
     DeviceMapping{{0, 0, 0, 10000}, {0, 0, 2000, 1000}},
     {1234, 679}},
    {"empty screen area mapped onto",
     12345,
     6789,
     1234,
     679,
     DeviceMapping{{0, 0, 20000, 10000}, {0, 0, 2000, 0}},
     {1234, 679}},
    {"mapping that misses the pixel trusted",
     6789,
     12345,
     1234,
     679,
     DeviceMapping{{0, 0, 10000, 20000}, {0, 0, 2000, 1000}},
     {1234, 679}},
};

class ToScreenTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ToScreenTest, RefinesThePixelPosition) {
  const ScreenCase& c = GetParam();
  const ScreenPosition at = ToScreen(c.himetricX, c.himetricY, c.pixelX, c.pixelY, c.mapping);
  EXPECT_DOUBLE_EQ(at.x, c.expected.x);
  EXPECT_DOUBLE_EQ(at.y, c.expected.y);
}

INSTANTIATE_TEST_SUITE_P(Mappings, ToScreenTest, testing::ValuesIn(kScreenCases),
                         [](const auto& row) { return RowName(row.param.name); });

}  // namespace
