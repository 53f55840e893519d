#pragma once

// What keeps the window from being shown, found before or while the toolkit
// starts, ends the program with one line on stderr and status 1: the toolkit
// itself would abort with a hint about reinstalling, which does not apply, or
// start and show nothing.

// Whether the program has a display to open its window on: a platform chosen
// on purpose (QT_QPA_PLATFORM, -platform) or an X11 or Wayland display named
// in the environment.
bool CheckDisplay(int argc, char** argv);

// Whether the toolkit's scale settings (QT_SCALE_FACTOR and
// QT_SCREEN_SCALE_FACTORS) are scales the window can be drawn at: finite,
// above 0 and at most kLargestScale.
inline constexpr double kLargestScale = 8.0;
bool CheckScaleSettings();

// Until StartedToolkit, a fatal message of the toolkit's ends the program with
// one line that gives the toolkit's first complaint as the reason, and status
// 1; its other messages wait and are printed once it has started.
void WatchToolkitStart();
void StartedToolkit();

// Whether the screen has the colours the picture needs (16 bits or more).
bool CheckScreenColours(int depth);
