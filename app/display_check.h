#pragma once

// Whether the program has a display to open its window on: a platform chosen
// on purpose (QT_QPA_PLATFORM, -platform) or an X11 or Wayland display named
// in the environment. When there is none it says so in one line on stderr
// and returns false; the toolkit itself would abort with a hint about
// reinstalling, which does not apply.
bool CheckDisplay(int argc, char** argv);
