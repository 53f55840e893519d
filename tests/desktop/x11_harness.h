#pragma once

// The behaviours' hold on an X server's session: Xvfb, Xvnc, Xorg with the
// inputtest devices, and Wine's program under Xvfb. Include GoogleTest
// first: Xlib's macros (None, Bool) would break its headers.

#include <utility>

#include "tests/desktop/window_behaviours.h"
#include "tests/desktop/x11_session.h"

namespace x11 {

// The top-left `width` x `height` of the client area once the program has
// drawn all the input sent so far.
template <class SessionType>
Screenshot Drawn(SessionType& session, int width, int height) {
  // Input devices of the session's own wait until the server has had it all.
  if constexpr (requires { session.SyncInput(); }) session.SyncInput();
  Screenshot shot;
  if (const std::string why =
          session.WaitUntilDrawn({session.X(), session.Y(), width, height}, shot);
      !why.empty()) {
    ADD_FAILURE() << why;
  }
  return shot;
}
template <class SessionType>
Screenshot Drawn(SessionType& session) {
  return Drawn(session, session.Width(), session.Height());
}

template <class SessionType = Session, int FloodReports = 6000>
class Harness {
 public:
  static constexpr int kFloodReports = FloodReports;

  Harness(SessionType& session, window::Driver driver)
      : session_(session), driver_(std::move(driver)) {}

  window::Driver& Driver() { return driver_; }
  int Width() const { return session_.Width(); }
  int Height() const { return session_.Height(); }
  Screenshot Drawn() { return x11::Drawn(session_); }
  void Cover() { CoverBriefly(session_); }
  Screenshot DrawnResized(int width, int height) {
    XResizeWindow(session_.Dpy(), session_.Form(), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(session_.Dpy(), False);
    return x11::Drawn(session_, width, height);
  }

 private:
  SessionType& session_;
  window::Driver driver_;
};

}  // namespace x11
