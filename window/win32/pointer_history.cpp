#include "window/win32/pointer_history.h"

#include <algorithm>
#include <cmath>

namespace {

// Whether frame `a` came before frame `b` on a counter that wraps.
bool Before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

bool IsEmpty(const AreaRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// `at` on the axis from `from` to `to` (himetric) onto `onto` to `ontoEnd` (pixels).
double Map(int at, int from, int to, int onto, int ontoEnd) {
  return onto + static_cast<double>(at - from) * (ontoEnd - onto) / (to - from);
}

}  // namespace

std::vector<PointerFrame> PointerHistory::Merged(const PointerHistorySource& source,
                                                 const PointerFrame& current,
                                                 std::uint32_t merged) {
  const auto found = last_.find(current.pointer);
  const std::optional<std::uint32_t> last =
      found == last_.end() ? std::nullopt : std::optional(found->second);
  last_[current.pointer] = current.frame;
  // One frame in all is the frame in hand alone.
  if (merged <= 1) return {};

  std::vector<PointerFrame> read(std::min(merged, kPointerHistoryLength));
  const int count =
      std::clamp(source.Read(current.pointer, read), 0, static_cast<int>(read.size()));
  std::vector<PointerFrame> frames;
  // Each frame kept is older than the one kept before it: the frame in hand,
  // repeats and frames out of order drop out.
  std::uint32_t newest = current.frame;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const PointerFrame& frame = read[i];
    if (frame.pointer != current.pointer || !Before(frame.frame, newest)) continue;
    // Drawn already, as is everything older.
    if (last && !Before(*last, frame.frame)) break;
    frames.push_back(frame);
    newest = frame.frame;
  }
  std::reverse(frames.begin(), frames.end());
  return frames;
}

ScreenPosition ToScreen(int himetricX, int himetricY, int pixelX, int pixelY,
                        const std::optional<DeviceMapping>& mapping) {
  const ScreenPosition pixel{static_cast<double>(pixelX), static_cast<double>(pixelY)};
  if (!mapping || IsEmpty(mapping->himetric) || IsEmpty(mapping->display)) return pixel;
  const AreaRect& from = mapping->himetric;
  const AreaRect& onto = mapping->display;
  const ScreenPosition exact{Map(himetricX, from.left, from.right, onto.left, onto.right),
                             Map(himetricY, from.top, from.bottom, onto.top, onto.bottom)};
  const bool fits = std::abs(exact.x - pixel.x) <= 1.0 && std::abs(exact.y - pixel.y) <= 1.0;
  return fits ? exact : pixel;
}
