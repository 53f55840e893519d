#pragma once

// The checks of a screenshot that the real-window tests on X11 and on Wayland
// share. Include GoogleTest first; the failure images need Qt's Gui module.

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "tests/desktop/window_mirror.h"
#include "tests/support/picture_diff.h"

namespace window {

// The part of the expected picture that the screenshot shows.
inline Screenshot ExpectedPicture(const Screenshot& shot, const Mirror& mirror) {
  Screenshot expected{shot.width, shot.height, {}};
  expected.pixels.reserve(shot.pixels.size());
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) expected.pixels.push_back(mirror.Expected(x, y));
  }
  return expected;
}

inline void WritePng(const std::filesystem::path& file, const Screenshot& image) {
  QImage png(image.width, image.height, QImage::Format_RGB32);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(png.scanLine(y));
    for (int x = 0; x < image.width; ++x) row[x] = 0xff000000u | image.At(x, y);
  }
  png.save(QString::fromStdString(file.string()));
}

// Compares the client area on screen with the reference's picture; a failure
// names the test, the first differing pixel with both colours, and where the
// actual, expected and difference images went.
inline void ExpectScreenMatches(const Screenshot& shot, const Mirror& mirror) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  static int checks = 0;  // a test may check several screens
  EXPECT_EQ(picture::Mismatch(name + "-" + std::to_string(++checks), shot,
                              ExpectedPicture(shot, mirror),
                              picture::OutputDirectory(picture::FileStem(test->test_suite_name())),
                              WritePng, ".png"),
            "")
      << "the screen differs from the reference of the rules";
}

// Background, raw trace and the five rings, finest first.
inline void ExpectOnlySystemColours(const Screenshot& shot) {
  const std::set<std::uint32_t> allowed{kBackground, 0xe0c0e0, 0xd0d0d0, 0xc0c0c0,
                                        0xa0a0a0,    0x808080, 0x404040};
  const std::set<std::uint32_t> seen(shot.pixels.begin(), shot.pixels.end());
  for (const std::uint32_t colour : seen) {
    EXPECT_TRUE(allowed.count(colour)) << "colour #" << std::hex << colour << " on screen";
  }
}

}  // namespace window
