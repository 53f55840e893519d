#pragma once

#include <cstddef>
#include <cstdint>

#include "window/raster/capsule_fill.h"

// A picture drawn latest first: each pass draws beneath what later passes
// settled (Stacking::kBeneath), tags what it draws, and is then settled in
// turn; at the end every pixel is made ordinary again. A pixel's top byte
// says which it is: 0xff ordinary (drawn before, or never), kDrawnTag drawn
// by the pass under way, 0 settled. Tiles count what is settled, so that a
// line over settled tiles alone, which could change nothing, need not be
// drawn.

// The top byte of a pixel drawn by the pass under way.
inline constexpr std::uint32_t kDrawnTag = 0x80000000;

// What is settled of a canvas, by tiles of kTile x kTile pixels. It counts,
// it does not own: the room is the caller's.
class SettledTiles {
 public:
  static constexpr int kTileShift = 4;
  static constexpr int kTile = 1 << kTileShift;

  // Entries of room a canvas of `width` x `height` pixels needs.
  static std::size_t RoomFor(int width, int height);

  // Over `room` (RoomFor(width, height) entries): nothing yet settled.
  SettledTiles(std::uint16_t* room, int width, int height);

  // Whether every pixel of `box` that lies on `canvas` (this one's, or the
  // part of it a window shows) is settled: by the counts where a tile is
  // wholly settled, by the pixels elsewhere.
  bool Settled(const PixelCanvas& canvas, const DeviceRect& box) const;

  // Settles the pixels of `canvas` (this one's size) within `box` that the
  // pass under way drew.
  void Settle(const PixelCanvas& canvas, const DeviceRect& box);

 private:
  std::uint16_t* unsettled_;  // pixels not yet settled, a tile each
  int columns_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Every settled pixel of `canvas` within `box` made ordinary again.
void ReleaseSettled(const PixelCanvas& canvas, const DeviceRect& box);
