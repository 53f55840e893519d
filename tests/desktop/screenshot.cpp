// Makes the README's picture: the program in a real window with its title
// bar, under Xvfb and a window manager, after three zig-zag strokes drawn at
// three speeds.
//   screenshot PROGRAM OUTPUT.png

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "tests/desktop/x11_session.h"

namespace {

// Three zig-zags of sharp teeth, in device pixels of the client area, drawn
// slowly (a report every 2 px), briskly (7 px) and fast (18 px): the finest
// ring keeps every corner, the coarsest smooths the teeth into a wave, and
// the fast stroke gives every ring the same few samples.
std::vector<std::vector<std::pair<int, int>>> ZigZags() {
  std::vector<std::vector<std::pair<int, int>>> strokes;
  const int rows[] = {70, 270, 470};
  const double steps[] = {2.0, 7.0, 18.0};
  for (int r = 0; r < 3; ++r) {
    std::vector<std::pair<int, int>> path;
    for (int tooth = 0; tooth < 12; ++tooth) {
      const int x0 = 40 + tooth * 48;
      const int y0 = rows[r] + (tooth % 2 == 0 ? 110 : 0);
      const int y1 = rows[r] + (tooth % 2 == 0 ? 0 : 110);
      const double length = std::hypot(48.0, 110.0);
      for (double along = 0; along < length; along += steps[r]) {
        path.emplace_back(static_cast<int>(x0 + 48 * along / length),
                          static_cast<int>(y0 + (y1 - y0) * along / length));
      }
    }
    strokes.push_back(path);
  }
  return strokes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM OUTPUT.png\n", argv[0]);
    return 2;
  }
  x11::Session session({"screenshot", 800, 760, 96, true}, argv[1]);
  if (!session.Ready()) {
    std::fprintf(stderr, "no window named Form1 appeared\n");
    return 1;
  }
  window::Driver driver = x11::Drive(session);
  for (const auto& stroke : ZigZags()) driver.Drag(stroke);
  // The pointer out of the picture.
  XTestFakeMotionEvent(session.Dpy(), 0, 799, 759, CurrentTime);
  const std::optional<window::Rect> frame = session.Frame();
  if (!frame) {
    std::fprintf(stderr, "the window vanished while drawing\n");
    return 1;
  }
  window::Screenshot shot;
  if (const std::string why = session.WaitUntilDrawn(*frame, shot); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  QImage image(shot.width, shot.height, QImage::Format_RGB32);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) image.setPixel(x, y, 0xff000000u | shot.At(x, y));
  }
  if (!image.save(argv[2], "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
