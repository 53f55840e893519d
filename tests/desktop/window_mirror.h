#pragma once

// What the real-window tests on X11 and on Wayland share: screenshots, the
// expected picture (the reference of the rules run in the test on the
// positions the window receives) and the drag paths.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/desktop/child_process.h"
#include "tests/support/client_area.h"
#include "tests/support/reference_sketch.h"
#include "tests/support/screenshot.h"

namespace window {

inline constexpr std::uint32_t kBackground = client_area::kBackground;

// The top-left `width` x `height` part of `shot`, which must hold it.
inline Screenshot TopLeft(const Screenshot& shot, int width, int height) {
  Screenshot part{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) part.pixels.push_back(shot.At(x, y));
  }
  return part;
}

// Waits until `program` has stopped using CPU and `capture()` has stopped
// changing: under a flood the program paints only when its queue runs dry,
// so a stable screen alone proves nothing. A program that has ended is as
// still as one that has drawn everything, and leaves the desktop's own
// background where its window was, so it is told apart. Empty once calm;
// otherwise why not, with what the program printed to `output` if it ended.
// `shot` is the last capture either way.
template <class Capture>
std::string WaitUntilCalm(pid_t program, const std::string& output, const Capture& capture,
                          Screenshot& shot) {
  const auto deadline = child::Clock::now() + std::chrono::seconds(60);
  long ticks = child::CpuTicks(program);
  shot = capture();
  for (int calm = 0; child::Clock::now() < deadline;) {
    if (const auto ended = child::HowEnded(program)) {
      return "the program ended (" + *ended + "); it printed:\n" + child::FileText(output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const long now = child::CpuTicks(program);
    Screenshot next = capture();
    calm = (now == ticks && next == shot) ? calm + 1 : 0;
    ticks = now;
    shot = std::move(next);
    if (calm >= 3 && !child::HowEnded(program)) return {};
  }
  return "the program was still drawing after 60 s";
}

// The client area as the program must draw it, from the left-button presses
// and the positions, in logical pixels at 96 logical dpi, that the window
// receives. The picture comes from the reference of the rules, not from the
// program's own drawing code.
class Mirror {
 public:
  // The window's own client area at `ratio`.
  explicit Mirror(double ratio)
      : Mirror(ratio, static_cast<int>(std::ceil(client_area::kWidth * ratio)),
               static_cast<int>(std::ceil(client_area::kHeight * ratio))) {}
  // A client area of `width` x `height` device pixels.
  Mirror(double ratio, int width, int height) : ratio_(ratio), sketch_(width, height, ratio) {
    sketch_.Press();
  }

  void Press() {
    left_ = true;
    sketch_.Press();
  }
  void Release() { left_ = false; }
  void MoveTo(double logicalX, double logicalY) {
    if (left_) {
      sketch_.Move(
          {reference::CmFromLogical(logicalX, 96.0), reference::CmFromLogical(logicalY, 96.0)});
    }
  }

  double Ratio() const { return ratio_; }
  // 0xRRGGBB. Beyond the area it was made for the background: lines there are
  // not mirrored, so a test that draws in a grown window makes a larger one.
  std::uint32_t Expected(int x, int y) const {
    const bool inside = x >= 0 && y >= 0 && x < sketch_.Width() && y < sketch_.Height();
    return inside ? sketch_.At(x, y) : kBackground;
  }

 private:
  double ratio_;
  reference::Sketch sketch_;
  bool left_ = false;
};

// Left-button input as the window receives it, in logical pixels, drawn
// into the expected picture at whichever ratio the window has by then.
class Recording {
 public:
  void Press() { steps_.push_back({Step::kPress}); }
  void Release() { steps_.push_back({Step::kRelease}); }
  void Move(double x, double y) { steps_.push_back({Step::kMove, x, y}); }
  window::Mirror At(double ratio) const {
    window::Mirror mirror(ratio);
    for (const Step& step : steps_) {
      if (step.kind == Step::kPress) mirror.Press();
      else if (step.kind == Step::kRelease) mirror.Release();
      else mirror.MoveTo(step.x, step.y);
    }
    return mirror;
  }

 private:
  struct Step {
    enum Kind { kPress, kRelease, kMove } kind;
    double x = 0, y = 0;
  };
  std::vector<Step> steps_;
};

// A curved path through a width x height area with slow and fast parts;
// consecutive points differ.
inline std::vector<std::pair<int, int>> CurvedPath(int width, int height, int reports) {
  std::vector<std::pair<int, int>> path;
  double t = 0;
  for (int i = 0; i < reports; ++i) {
    // Speed swings between a crawl and fast flicks.
    t += 0.002 + 0.02 * std::pow(std::sin(i * 0.05), 8);
    const int x = static_cast<int>(width * (0.5 + 0.4 * std::sin(3 * t + 0.3)));
    const int y = static_cast<int>(height * (0.5 + 0.4 * std::sin(2 * t)));
    if (path.empty() || path.back() != std::make_pair(x, y)) path.emplace_back(x, y);
  }
  return path;
}

}  // namespace window
