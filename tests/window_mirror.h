#pragma once

// What the real-window tests on X11 and on Wayland share: screenshots, the
// expected picture (the program's own drawing code run in the test on the
// positions the window receives) and the drag paths.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "child_process.h"
#include "stroke_tracking.h"

namespace window {

inline constexpr std::uint32_t kBackground = 0xe0e0e0;

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};

// Waits until `program` has stopped using CPU and `capture()` has stopped
// changing: under a flood the program paints only when its queue runs dry,
// so a stable screen alone proves nothing. False when it was still drawing
// after 60 s; `shot` is the last capture either way.
template <class Capture>
bool WaitUntilCalm(pid_t program, const Capture& capture, Screenshot& shot) {
  const auto deadline = child::Clock::now() + std::chrono::seconds(60);
  long ticks = child::CpuTicks(program);
  shot = capture();
  for (int calm = 0; child::Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const long now = child::CpuTicks(program);
    Screenshot next = capture();
    calm = (now == ticks && next == shot) ? calm + 1 : 0;
    ticks = now;
    shot = std::move(next);
    if (calm >= 3) return true;
  }
  return false;
}

// The client area as the program must draw it, from the left-button presses
// and the positions, in whole logical pixels at 96 logical dpi, that the
// window receives.
class Mirror {
 public:
  explicit Mirror(double ratio)
      : ratio_(ratio),
        width_(static_cast<int>(std::ceil(653 * ratio))),
        height_(static_cast<int>(std::ceil(634 * ratio))),
        pixels_(static_cast<std::size_t>(width_ * height_), 0xff000000u | kBackground),
        surface_({pixels_.data(), width_, height_, width_}, {96.0, 96.0, ratio}) {
    ResetStroke(stroke_);
  }

  void Press() {
    left_ = true;
    ResetStroke(stroke_);
  }
  void Release() { left_ = false; }
  void MoveTo(double logicalX, double logicalY) {
    if (left_) {
      TrackMove(stroke_, surface_, {CmFromLogical(logicalX, 96.0), CmFromLogical(logicalY, 96.0)});
    }
  }

  double Ratio() const { return ratio_; }
  std::uint32_t Expected(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y * width_ + x)] & 0xffffffu;
  }

 private:
  double ratio_;
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
  SketchSurface surface_;
  Stroke stroke_;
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

// Two strokes joined by a double-click: a short stroke to the right, a quick
// second press where it ended, and a stroke down from there. The second
// press must start a new stroke, so nothing is drawn between the two.
template <class Driver>
void DoubleClickBetweenStrokes(Driver& driver) {
  driver.MoveTo(100, 100);
  driver.Press();
  driver.MoveTo(102, 100);
  driver.MoveTo(104, 100);
  driver.Release();
  driver.Press();  // quick and close: a double-click
  driver.MoveTo(104, 160);
  driver.MoveTo(104, 170);
  driver.Release();
}

}  // namespace window
