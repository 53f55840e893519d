// Bytes become pointer events of any buttons, in any order, at any position
// (NaN, infinities, huge, subnormal, negative, exact spacings, the origin),
// driven into the stroke handling on a real canvas. Nothing may crash, hang
// or draw a colour the system does not have.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/client_area.h"
#include "window/sketch/stroke_tracking.h"

namespace {

constexpr std::uint32_t kBackground = 0xff000000u | client_area::kBackground;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

  float Coordinate() {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // clang-format off
    static constexpr std::array<float, 16> kSpecial = {
        std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 1e30f, -1e30f,
        std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f, 0.2f, 0.5f, 0.7f, 0.9f, 1.0f,
        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), -3.0f};
    // clang-format on
    const std::uint8_t kind = Next();
    if (kind < kSpecial.size()) return kSpecial[kind];
    if (kind < 64) {  // any bit pattern at all
      std::uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits = bits << 8 | Next();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    // Mostly positions in and around the window, in 1/100 cm.
    const int raw = (kind - 64) << 8 | Next();
    return static_cast<float>(raw) / 100.0f - 20.0f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct CanvasShape {
  int width;
  int height;
  double ratio;
};
// The window's client area at `ratio`, in whole device pixels rounded up.
constexpr CanvasShape ClientArea(double ratio) {
  const auto up = [](double v) { return static_cast<int>(v) + (v > static_cast<int>(v) ? 1 : 0); };
  return {up(client_area::kWidth * ratio), up(client_area::kHeight * ratio), ratio};
}
constexpr std::array<CanvasShape, 4> kShapes{
    {ClientArea(1.0), ClientArea(2.0), ClientArea(1.5), {1, 1, 1.0}}};
static_assert(kShapes[2].width == 980 && kShapes[2].height == 951);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const std::size_t which = bytes.Next() % kShapes.size();
  const CanvasShape shape = kShapes[which];
  // Canvases are kept between inputs and only their drawn part is checked and
  // cleaned, so that an input costs what its own events cost.
  static std::array<std::vector<std::uint32_t>, kShapes.size()> canvases;
  std::vector<std::uint32_t>& pixels = canvases[which];
  pixels.resize(static_cast<std::size_t>(shape.width * shape.height), kBackground);
  SketchSurface surface({pixels.data(), shape.width, shape.height, shape.width},
                        {96.0, 96.0, shape.ratio});
  Stroke stroke;
  ResetStroke(stroke);
  while (!bytes.Empty()) {
    const std::uint8_t event = bytes.Next();
    const int buttons = (event >> 2) & 7;
    switch (event & 3) {
      case 0:  // press of one button
        MouseDown(stroke, 1 << (buttons % 3));
        break;
      case 1:  // release: nothing to do, as in the window
        break;
      default: {
        const CmPoint at{bytes.Coordinate(), bytes.Coordinate()};
        MouseMove(stroke, surface, buttons, at);
        break;
      }
    }
  }

  std::array<std::uint32_t, kRingCount + 2> allowed{kBackground, PackPixel(kRawTraceColor)};
  for (std::size_t i = 0; i < kRingStyles.size(); ++i)
    allowed[i + 2] = PackPixel(kRingStyles[i].color);
  const DeviceRect drawn = surface.TakeDamage();
  for (int y = drawn.top; y < drawn.bottom; ++y) {
    for (int x = drawn.left; x < drawn.right; ++x) {
      std::uint32_t& pixel = pixels[static_cast<std::size_t>(y * shape.width + x)];
      bool known = false;
      for (const std::uint32_t colour : allowed) known = known || pixel == colour;
      if (!known) __builtin_trap();
      pixel = kBackground;
    }
  }
  return 0;
}
