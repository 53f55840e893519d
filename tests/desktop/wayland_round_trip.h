#pragma once

// A Wayland round trip that cannot hang: wl_display_roundtrip would wait for
// good on a compositor that stopped answering.

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace wayland {

// Sends what is queued on `display` and waits, at most `limit`, until
// `compositor` (a name for messages) has handled it. Empty when it has;
// otherwise why not: no answer in time, or a broken connection.
inline std::string RoundTrip(wl_display* display, std::chrono::seconds limit,
                             const std::string& compositor) {
  bool done = false;
  std::string fault;
  const auto broken = [&] {
    fault = "the connection to " + compositor +
            " broke: " + std::strerror(wl_display_get_error(display));
  };
  wl_callback* sync = wl_display_sync(display);
  static const wl_callback_listener listener{
      [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(sync, &listener, &done);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && fault.empty()) {
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) broken();
      continue;
    }
    // A full socket takes the rest of the queue once the compositor reads.
    const bool unsent = wl_display_flush(display) < 0 && errno == EAGAIN;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd fd{wl_display_get_fd(display), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
    const int polled = left > 0 ? poll(&fd, 1, static_cast<int>(left)) : 0;
    if (polled > 0 && (fd.revents & (POLLIN | POLLERR | POLLHUP))) {
      if (wl_display_read_events(display) < 0) broken();
    } else {
      wl_display_cancel_read(display);
      if (polled == 0) {
        fault = compositor + " did not answer within " + std::to_string(limit.count()) + " s";
      }
    }
    if (fault.empty() && wl_display_dispatch_pending(display) < 0) broken();
  }
  // Destroyed unanswered, a late answer finds no listener.
  wl_callback_destroy(sync);
  return fault;
}

}  // namespace wayland
