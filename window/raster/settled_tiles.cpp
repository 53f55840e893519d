/*
 * Keeps a count of unsettled pixels for each 16 x 16 tile beside the pixels' own top bytes, so
 * that a query skips tiles at zero and reads pixels only in the rest. After a pass has drawn,
 * Settle turns its tagged pixels into settled ones and lowers the counts by as many.
 * ReleaseSettled comes last: it restores the top bytes but leaves the counts as they were.
 */
#include "window/raster/settled_tiles.h"

#include <algorithm>

namespace {

// The box's part on a canvas of `width` x `height` pixels.
DeviceRect OnCanvas(const DeviceRect& box, int width, int height) {
  return {std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, width),
          std::min(box.bottom, height)};
}

}  // namespace

std::size_t SettledTiles::RoomFor(int width, int height) {
  const auto tiles = [](int pixels) {
    // Rounds up, so a partial tile gets an entry: 17 pixels give (17 + 15) >> 4 = 2 tiles.
    return static_cast<std::size_t>(std::max(pixels, 0) + kTile - 1) >> kTileShift;
  };
  return tiles(width) * tiles(height);
}

SettledTiles::SettledTiles(std::uint16_t* room, int width, int height)
    : unsettled_(room),
      columns_((std::max(width, 0) + kTile - 1) >> kTileShift),
      width_(width),
      height_(height) {
  const int rows = (std::max(height, 0) + kTile - 1) >> kTileShift;
  for (int r = 0; r < rows; ++r) {
    // Edge tiles count only pixels on the canvas, else they could never reach zero: at width 20
    // the second column is 4 wide.
    const int tall = std::min(kTile, height_ - r * kTile);
    for (int c = 0; c < columns_; ++c) {
      const int wide = std::min(kTile, width_ - c * kTile);
      unsettled_[r * columns_ + c] = static_cast<std::uint16_t>(tall * wide);
    }
  }
}

bool SettledTiles::Settled(const PixelCanvas& canvas, const DeviceRect& box) const {
  const DeviceRect on =
      OnCanvas(box, std::min(width_, canvas.width), std::min(height_, canvas.height));
  // Off the canvas there is nothing a line could change.
  if (on.IsEmpty()) return true;
  // The box is half-open, so bottom 32 ends in tile row 31 >> 4 = 1, not 2.
  for (int r = on.top >> kTileShift; r <= (on.bottom - 1) >> kTileShift; ++r) {
    for (int c = on.left >> kTileShift; c <= (on.right - 1) >> kTileShift; ++c) {
      if (unsettled_[r * columns_ + c] == 0) continue;
      // Strokes leave pixels no later one covers, at the edges and between
      // lines: the box may still miss them.
      const int left = std::max(on.left, c * kTile), right = std::min(on.right, (c + 1) * kTile);
      const int top = std::max(on.top, r * kTile), bottom = std::min(on.bottom, (r + 1) * kTile);
      for (int y = top; y < bottom; ++y) {
        const std::uint32_t* row = canvas.bits + y * canvas.stride;
        // Stays zero only if the whole run is settled; a pixel still tagged as drawn counts as
        // unsettled.
        std::uint32_t any = 0;
        for (int x = left; x < right; ++x) any |= row[x] & 0xff000000u;
        if (any != 0) return false;
      }
    }
  }
  return true;
}

void SettledTiles::Settle(const PixelCanvas& canvas, const DeviceRect& box) {
  // Clipped to this object's size, not the canvas's, so the canvas must be at least as large.
  const DeviceRect on = OnCanvas(box, width_, height_);
  for (int y = on.top; y < on.bottom; ++y) {
    std::uint32_t* row = canvas.bits + y * canvas.stride;
    std::uint16_t* counts = unsettled_ + (y >> kTileShift) * columns_;
    for (int x = on.left; x < on.right;) {
      const int end = std::min(on.right, ((x >> kTileShift) + 1) << kTileShift);
      std::uint16_t& unsettled = counts[x >> kTileShift];
      // A tile wholly settled holds nothing drawn by the pass.
      if (unsettled != 0) {
        int settled = 0;
        for (int i = x; i < end; ++i) {
          // Compares the whole top byte, as 0xff also has the tag's bit. Pixels settled earlier
          // don't match, so overlapping boxes never lower a count twice.
          const bool drawn = (row[i] & 0xff000000u) == kDrawnTag;
          settled += drawn ? 1 : 0;
          row[i] = drawn ? row[i] & kSettledMost : row[i];
        }
        unsettled = static_cast<std::uint16_t>(unsettled - settled);
      }
      x = end;
    }
  }
}

void ReleaseSettled(const PixelCanvas& canvas, const DeviceRect& box) {
  const DeviceRect on = OnCanvas(box, canvas.width, canvas.height);
  for (int y = on.top; y < on.bottom; ++y) {
    std::uint32_t* row = canvas.bits + y * canvas.stride;
    for (int x = on.left; x < on.right; ++x) {
      // The colour bits stay, and a pixel still tagged is left alone.
      row[x] = IsSettled(row[x]) ? row[x] | 0xff000000u : row[x];
    }
  }
}
