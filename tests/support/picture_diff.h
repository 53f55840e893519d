#pragma once

// Comparing a picture with the one expected, so that a failure shows where it
// is wrong: the first differing pixel with both colours, and actual, expected
// and difference images for a reviewer to look at.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/screenshot.h"

namespace picture {

struct Difference {
  int x = 0;
  int y = 0;
  std::uint32_t actual = 0;
  std::uint32_t expected = 0;
  long count = 0;  // pixels that differ in all
};

// The first differing pixel in row order, or nothing when the two agree.
inline std::optional<Difference> Compare(const window::Screenshot& actual,
                                         const window::Screenshot& expected) {
  std::optional<Difference> first;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      if (actual.At(x, y) == expected.At(x, y)) continue;
      if (!first) first = Difference{x, y, actual.At(x, y), expected.At(x, y), 0};
      ++first->count;
    }
  }
  return first;
}

// Black where the two agree, the actual colour where they differ.
inline window::Screenshot DifferenceImage(const window::Screenshot& actual,
                                          const window::Screenshot& expected) {
  window::Screenshot difference{actual.width, actual.height, actual.pixels};
  for (std::size_t i = 0; i < difference.pixels.size(); ++i) {
    if (actual.pixels[i] == expected.pixels[i]) difference.pixels[i] = 0;
  }
  return difference;
}

// Binary PPM: readable by every image viewer, written without a library.
inline void WritePpm(const std::filesystem::path& file, const window::Screenshot& image) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  for (const std::uint32_t p : image.pixels) {
    const char rgb[3] = {static_cast<char>((p >> 16) & 0xffu), static_cast<char>((p >> 8) & 0xffu),
                         static_cast<char>(p & 0xffu)};
    out.write(rgb, 3);
  }
}

// A file name from a test's description: letters and digits, the rest '-'.
inline std::string FileStem(const std::string& name) {
  std::string stem;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    stem += plain ? c : '-';
  }
  return stem;
}

using ImageWriter = std::function<void(const std::filesystem::path&, const window::Screenshot&)>;

// Where the pictures of failing tests go: test-output/<test> under the
// directory the test runs in.
inline std::filesystem::path OutputDirectory(const std::string& test) {
  return std::filesystem::absolute(std::filesystem::path("test-output") / test);
}

// Empty when the pictures agree; otherwise what is wrong and where, after
// writing <name>-actual, -expected and -difference images with `write`
// (whose files end in `extension`) into `directory`.
inline std::string Mismatch(const std::string& name, const window::Screenshot& actual,
                            const window::Screenshot& expected,
                            const std::filesystem::path& directory,
                            const ImageWriter& write = WritePpm,
                            const std::string& extension = ".ppm") {
  const std::optional<Difference> d = Compare(actual, expected);
  if (!d) return {};
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  const std::string stem = (directory / FileStem(name)).string();
  write(stem + "-actual" + extension, actual);
  write(stem + "-expected" + extension, expected);
  write(stem + "-difference" + extension, DifferenceImage(actual, expected));
  char colours[64];
  std::snprintf(colours, sizeof colours, "#%06x, expected #%06x", d->actual, d->expected);
  std::ostringstream text;
  text << name << ": " << d->count << " pixels differ, the first at (" << d->x << ", " << d->y
       << "): " << colours << "; pictures in " << stem << "-{actual,expected,difference}"
       << extension;
  return text.str();
}

}  // namespace picture
