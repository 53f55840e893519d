#pragma once

#include <vector>

// What keeps the window from being shown, found before or while the toolkit
// starts, ends the program with one line on stderr and status 1: the toolkit
// itself would abort with a hint about reinstalling, which does not apply, or
// start and show nothing.

// Whether the program has a display to open its window on: a platform chosen
// on purpose (QT_QPA_PLATFORM, -platform) or an X11 or Wayland display named
// in the environment.
bool CheckDisplay(int argc, char** argv);

// Whether the toolkit's scale settings (QT_SCALE_FACTOR and
// QT_SCREEN_SCALE_FACTORS) are scales the window can be drawn at: each, and
// their product, finite and from kSmallestScale to kLargestScale. Below, the
// window has next to no pixels (X refuses one of none); above, its canvases
// outgrow memory. A scale out of bounds ends the program rather than being
// clamped, as a setting the program does not follow should not look followed.
inline constexpr double kSmallestScale = 0.125;
inline constexpr double kLargestScale = 8.0;
bool CheckScaleSettings();

// Whether each screen's device pixel ratio, the settings' scale times the
// screen's own, lies within the same bounds.
bool CheckScreenScales(const std::vector<double>& ratios);

// Until StartedToolkit, a fatal message of the toolkit's ends the program with
// one line that gives the toolkit's first complaint as the reason, and status
// 1; its other messages wait and are printed once it has started.
// From StartedToolkit on, the toolkit's own ways of ending for want of
// memory end the program with the out-of-memory line and status 1 instead:
// the X11 connection closed for want of memory, and GLib's fatal
// "failed to allocate" errors, which abort. The toolkit's event loop runs
// without GLib, whose error path for want of memory overflows the stack.
// A start not done within kToolkitStartSeconds (a display that takes the
// connection and never answers, a toolkit stuck on a failure of its own) ends
// the program with one line and status 1: the out-of-memory line when the
// heap refuses by then.
inline constexpr int kToolkitStartSeconds = 20;
void WatchToolkitStart();
void StartedToolkit();

// Whether the screen has the colours the picture needs (16 bits or more).
bool CheckScreenColours(int depth);
