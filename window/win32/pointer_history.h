#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// Pen and touch frames that the system merged away. Windows sends one
// WM_POINTERUPDATE for any number of a pointer's frames made while the queue
// was busy and keeps them in the pointer's history (GetPointerInfoHistory);
// they are read back here, free of the Windows API so that the rule can be
// tested anywhere. Also here: where a position in himetric units falls in
// screen pixels, for the sub-pixel precision a pen gives.

// One input frame of one pointer, as the window uses it.
struct PointerFrame {
  std::uint32_t pointer = 0;  // the pointer's id
  std::uint32_t frame = 0;    // the system's frame counter, which wraps
  int buttons = 0;            // kLeftButton and the others, held
  double x = 0;               // position in client device pixels
  double y = 0;
  friend bool operator==(const PointerFrame&, const PointerFrame&) = default;
};

// A pointer's history as GetPointerInfoHistory reads it in the message in
// hand: fills `out` with that pointer's frames, newest first (the frame in
// hand first), as many as fit and the history holds, and returns how many;
// -1 when it cannot be read.
class PointerHistorySource {
 public:
  virtual ~PointerHistorySource() = default;
  virtual int Read(std::uint32_t pointer, std::span<PointerFrame> out) const = 0;
};

// Frames read back at most for one message: enough for seconds of a busy
// machine at a pen's rate of a few hundred frames a second.
inline constexpr std::uint32_t kPointerHistoryLength = 1024;

// Which frame of each pointer was handled last, so that none is drawn twice.
class PointerHistory {
 public:
  // The frames merged into `current`, the frame of the update in hand, which
  // counts `merged` frames in all, itself included: oldest first, each of
  // current's pointer, after the last frame handled for it and before
  // `current`. Records `current` as handled.
  std::vector<PointerFrame> Merged(const PointerHistorySource& source, const PointerFrame& current,
                                   std::uint32_t merged);
  // Records a frame handled without its history (a press, a release).
  void Seen(const PointerFrame& frame) { last_[frame.pointer] = frame.frame; }
  // Forgets a pointer that is gone; Windows may give its id to another.
  void Forget(std::uint32_t pointer) { last_.erase(pointer); }

 private:
  std::map<std::uint32_t, std::uint32_t> last_;
};

// A rectangle as Windows gives one: right and bottom exclusive.
struct AreaRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// How a pointer device's area maps to the screen, as GetPointerDeviceRects
// gives it: the device's area in himetric units and the part of the screen
// it covers in pixels.
struct DeviceMapping {
  AreaRect himetric;
  AreaRect display;
};

struct ScreenPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPosition&, const ScreenPosition&) = default;
};

// A position in screen pixels for one reported both in himetric units and in
// whole pixels: the himetric one mapped through `mapping`, where there is
// one and it lands within a pixel of the whole one on both axes; otherwise
// the whole one. So the himetric position only refines the pixel one, and a
// mapping that does not fit (a rotated screen, say) changes nothing.
ScreenPosition ToScreen(int himetricX, int himetricY, int pixelX, int pixelY,
                        const std::optional<DeviceMapping>& mapping);
