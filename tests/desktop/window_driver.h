#pragma once

// One driver of real input for every real-window backend: it sends the left
// button and pointer moves through the backend, leaves out moves to where
// the pointer already is (no server reports them), sends fingers where the
// backend has a touch screen, and mirrors what the window receives into the
// expected picture. What differs between backends is behind
// window::Backend.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/desktop/window_mirror.h"

namespace window {

// A position in logical pixels of the window.
struct Logical {
  double x = 0, y = 0;
};

// One backend's input and its quirks. Positions are the backend's input
// pixels: device pixels on X11 and Windows, the output's logical pixels on
// Wayland (what its virtual pointer takes).
class Backend {
 public:
  virtual ~Backend() = default;
  // The client area's top-left corner on the screen.
  virtual std::pair<int, int> Origin() const = 0;
  // The pointer to a screen position; with `flush` false the move may wait
  // in a queue with those that follow (a flood).
  virtual void MoveTo(int screenX, int screenY, bool flush) = 0;
  // The left button.
  virtual void Button(bool down) = 0;
  // The position model: where the window receives a move to (x, y) of its
  // client area.
  virtual Logical Received(int x, int y) const = 0;
  // The ratio of the expected picture.
  virtual double Ratio() const = 0;
  // After each move, with the picture expected by then; a backend that drops
  // queued motion waits here until the window has taken it.
  virtual void Pace(int /*x*/, int /*y*/, const Mirror& /*expected*/) {}
  // The pointer out of the window and its screenshots after a drag; true if
  // it moved.
  virtual bool Park() { return false; }

  // A touch screen over the same screen, where the backend has one: finger
  // `id` lands, moves and lifts at screen positions in input pixels, and
  // the window receives each where it would receive the pointer.
  virtual void TouchDown(int /*id*/, int /*screenX*/, int /*screenY*/) {}
  virtual void TouchMove(int /*id*/, int /*screenX*/, int /*screenY*/) {}
  virtual void TouchUp(int /*id*/) {}
  // Every finger on the screen cancelled; false where the backend cannot.
  virtual bool TouchCancel() { return false; }
};

// Input in whole logical pixels, which the window receives as sent: a
// session's own pointer, and its touch screen where it has one. The session
// gives the client area's corner on the screen (Origin), its moves and button
// (MoveTo, Button), its scale (Scale) and a place out of the way for the
// pointer (ParkPointer); with a touch screen, TouchDown, TouchMove, TouchUp.
template <typename Session>
class LogicalInput final : public Backend {
 public:
  explicit LogicalInput(Session& session) : session_(session) {}

  std::pair<int, int> Origin() const override { return session_.Origin(); }
  void MoveTo(int x, int y, bool) override { session_.MoveTo(x, y); }
  void Button(bool down) override { session_.Button(down); }
  Logical Received(int x, int y) const override { return {x * 1.0, y * 1.0}; }
  double Ratio() const override { return session_.Scale(); }
  bool Park() override {
    session_.ParkPointer();
    return true;
  }
  void TouchDown(int id, int x, int y) override {
    if constexpr (kTouch) session_.TouchDown(id, x, y);
  }
  void TouchMove(int id, int x, int y) override {
    if constexpr (kTouch) session_.TouchMove(id, x, y);
  }
  void TouchUp(int id) override {
    if constexpr (kTouch) session_.TouchUp(id);
  }

 private:
  static constexpr bool kTouch = requires(Session& s) { s.TouchDown(0, 0, 0); };
  Session& session_;
};

class Driver {
 public:
  explicit Driver(std::unique_ptr<Backend> backend)
      : backend_(std::move(backend)), mirror_(backend_->Ratio()) {}

  void Press() {
    backend_->Button(true);
    mirror_.Press();
    recording_.Press();
  }
  void Release() {
    backend_->Button(false);
    mirror_.Release();
    recording_.Release();
  }
  // Input pixels from the client area's top-left corner.
  void MoveTo(int x, int y, bool flush = true) {
    if (!Send(x, y, flush)) return;
    const Logical at = backend_->Received(x, y);
    mirror_.MoveTo(at.x, at.y);
    recording_.Move(at.x, at.y);
    backend_->Pace(x, y, mirror_);
  }
  // A move the window does not receive (over the bare root window, no
  // button held in it): sent, not mirrored.
  void MoveUnseen(int x, int y) { Send(x, y, true); }
  // A drag with the left button along the points, then the pointer parked.
  void Drag(const std::vector<std::pair<int, int>>& path, bool flush = true) {
    MoveTo(path[0].first, path[0].second);
    Press();
    for (const auto& [x, y] : path) MoveTo(x, y, flush);
    Release();
    Park();
  }
  void Park() {
    if (backend_->Park()) last_.reset();
  }

  // Fingers in input pixels from the client area's top-left corner,
  // mirrored as the window must take them: the finger that lands while no
  // other touches draws; no other finger does, nor one still down after
  // the drawing one lifted; a cancel ends the stroke and every touch.
  void FingerDown(int id, int x, int y) {
    const auto [originX, originY] = backend_->Origin();
    backend_->TouchDown(id, originX + x, originY + y);
    if (fingers_++ == 0) {
      finger_ = id;
      mirror_.Press();
      recording_.Press();
    }
  }
  void FingerTo(int id, int x, int y) {
    const auto [originX, originY] = backend_->Origin();
    backend_->TouchMove(id, originX + x, originY + y);
    if (id != finger_) return;
    const Logical at = backend_->Received(x, y);
    mirror_.MoveTo(at.x, at.y);
    recording_.Move(at.x, at.y);
  }
  void FingerUp(int id) {
    backend_->TouchUp(id);
    --fingers_;
    if (id == finger_) EndTouchStroke();
  }
  // False, and nothing mirrored, where the backend has no cancel.
  bool CancelTouches() {
    if (!backend_->TouchCancel()) return false;
    fingers_ = 0;
    if (finger_ >= 0) EndTouchStroke();
    return true;
  }

  // The expected picture at the ratio the driver started at.
  const Mirror& Expected() const { return mirror_; }
  // Everything received so far, drawn at `ratio` (the window's after a move
  // to another screen).
  Mirror ExpectedAt(double ratio) const { return recording_.At(ratio); }

 private:
  // False for a move to where the pointer is: the screen position counts,
  // since the window may have moved meanwhile.
  bool Send(int x, int y, bool flush) {
    const auto [originX, originY] = backend_->Origin();
    const std::pair<int, int> screen{originX + x, originY + y};
    if (last_ == screen) return false;
    last_ = screen;
    backend_->MoveTo(screen.first, screen.second, flush);
    return true;
  }

  void EndTouchStroke() {
    finger_ = -1;
    mirror_.Release();
    recording_.Release();
  }

  std::unique_ptr<Backend> backend_;
  Mirror mirror_;
  Recording recording_;
  std::optional<std::pair<int, int>> last_;
  int fingers_ = 0;  // down on the screen
  int finger_ = -1;  // the one that draws, if any
};

}  // namespace window
