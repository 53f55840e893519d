#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reference_sketch.h"
#include "tests/support/stroke_paths.h"
#include "tests/support/test_memory.h"
#include "window/sketch/sketch.h"
#include "window/sketch/stroke_log.h"

namespace {

constexpr std::uint32_t kPaper = 0xffe0e0e0u;

// Every operator new of the process, on any thread, counted and refused as
// the watching TestMemory's own allocations are, while a WatchHeap lives.
// The sanitizers' runtimes define operator new themselves, so under them
// only the sketch's own allocations are watched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKETCH_WATCH_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKETCH_WATCH_HEAP 0
#endif
#endif
#ifndef SKETCH_WATCH_HEAP
#define SKETCH_WATCH_HEAP 1
#endif
std::atomic<TestMemory*> gWatching{nullptr};

struct WatchHeap {
  explicit WatchHeap(TestMemory& memory) { gWatching.store(&memory); }
  ~WatchHeap() { gWatching.store(nullptr); }
  WatchHeap(const WatchHeap&) = delete;
  WatchHeap& operator=(const WatchHeap&) = delete;
};

[[maybe_unused]] bool Refused(std::size_t bytes) {
  TestMemory* memory = gWatching.load();
  return memory && !memory->Admit(bytes);
}

// What the log hands a reader, as text, positions bit for bit.
struct Recorder final : LogVisitor {
  std::vector<std::string> events;
  void Press() override { events.emplace_back("press"); }
  void Move(CmPoint p) override {
    events.push_back("move " + std::to_string(std::bit_cast<std::uint32_t>(p.x)) + " " +
                     std::to_string(std::bit_cast<std::uint32_t>(p.y)));
  }
  void View(double w, double h) override {
    events.push_back("view " + std::to_string(w) + " " + std::to_string(h));
  }
};

// A position the pointer gives at `dpi` and `ratio`: whole device pixels.
CmPoint DevicePosition(double x, double y, double dpi, double ratio) {
  return {CmFromLogical(std::round(x * ratio) / ratio, dpi),
          CmFromLogical(std::round(y * ratio) / ratio, dpi)};
}

struct LogCase {
  const char* name;
  double dpi;
  double ratio;
  std::vector<CmPoint> moves;  // a press before each NaN x... see below
};

std::vector<LogCase> LogCases() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<LogCase> cases;
  auto& whole = cases.emplace_back(LogCase{"whole logical pixels at ratio 1", 96, 1, {}});
  for (int i = 0; i < 300; ++i) whole.moves.push_back(DevicePosition(i * 1.7, 50 + i % 9, 96, 1));
  auto& device = cases.emplace_back(LogCase{"device pixels at ratio 1.5", 144, 1.5, {}});
  for (int i = 0; i < 300; ++i) device.moves.push_back(DevicePosition(i / 1.5, i / 3.0, 144, 1.5));
  // Odd whole logical pixels are not on the device grid at 1.5.
  auto& rounded = cases.emplace_back(LogCase{"whole logical pixels at ratio 1.5", 144, 1.5, {}});
  for (int i = 0; i < 300; ++i) {
    rounded.moves.push_back({CmFromLogical(i, 144), CmFromLogical(2 * i + 1, 144)});
  }
  auto& pen = cases.emplace_back(LogCase{"sub-pixel positions off every grid", 96, 2, {}});
  for (int i = 0; i < 300; ++i) pen.moves.push_back(RealisticStrokePoint(i));
  cases.push_back({"long jumps and the far side of the origin", 96, 1,
                   {DevicePosition(0, 0, 96, 1), DevicePosition(1e6, -1e6, 96, 1),
                    DevicePosition(-3, 5, 96, 1), DevicePosition(4, -4, 96, 1),
                    DevicePosition(0, 0, 96, 1)}});
  cases.push_back({"negative zero, infinities and not a number", 96, 1,
                   {{-0.0f, 0.0f}, {0.0f, -0.0f}, {nan, 1.0f}, {inf, -inf}, {1e30f, -1e-30f}}});
  auto& many = cases.emplace_back(LogCase{"many chunks, grid and off it", 96, 2, {}});
  for (int i = 0; i < 60000; ++i) {
    many.moves.push_back(i % 3 ? RealisticStrokePoint(i) : DevicePosition(i % 500, i % 300, 96, 2));
  }
  return cases;
}

// The log gives back every record as written, in order, across chunks.
TEST(StrokeLog, GivesBackEveryRecordBitForBit) {
  for (const LogCase& c : LogCases()) {
    SCOPED_TRACE(c.name);
    StrokeLog log;
    Recorder expected;
    expected.View(0, 0);
    Stroke stroke;
    const LogGrid grid{c.dpi, c.dpi, c.ratio};
    for (std::size_t i = 0; i < c.moves.size(); ++i) {
      if (i % 97 == 0) {
        log.Press(stroke);
        expected.Press();
      }
      if (i % 1001 == 500) {
        log.View(100.0 + static_cast<double>(i), 20.5, stroke);
        expected.View(100.0 + static_cast<double>(i), 20.5);
      }
      log.Move(c.moves[i], stroke, grid);
      expected.Move(c.moves[i]);
    }
    ASSERT_TRUE(log.Complete());
    EXPECT_EQ(log.Reports(), c.moves.size());
    Recorder all;
    log.Read(log.ChunkStart(0), log.End(), all);
    EXPECT_EQ(all.events, expected.events);

    // Chunk by chunk, each from its own start, the same records.
    Recorder pieces;
    for (std::size_t chunk = 0; chunk < log.Chunks(); ++chunk) {
      const LogPosition end = chunk + 1 < log.Chunks() ? log.ChunkStart(chunk + 1) : log.End();
      Recorder piece;
      log.Read(log.ChunkStart(chunk), end, piece);
      // Each piece opens with the window's size at its start.
      pieces.events.insert(pieces.events.end(), piece.events.begin() + (chunk ? 1 : 0),
                           piece.events.end());
    }
    EXPECT_EQ(pieces.events, all.events);
  }
}

// A day of drawing must fit: pointer positions on the device grid cost a
// byte or two each.
TEST(StrokeLog, RealisticStrokesCostAtMostFourBytesAReport) {
  struct Row {
    const char* name;
    double ratio;
    int subdivide;  // reports per report of the 1 kHz path: 8 for 8 kHz
  };
  for (const Row row : {Row{"1 kHz at ratio 1", 1, 1}, Row{"1 kHz at ratio 2", 2, 1},
                        Row{"8 kHz at ratio 1.5", 1.5, 8}, Row{"8 kHz at ratio 2", 2, 8}}) {
    SCOPED_TRACE(row.name);
    StrokeLog log;
    Stroke stroke;
    const double dpi = 96.0;
    const double pixelsPerCm = dpi / 2.54;
    CmPoint last = RealisticStrokePoint(0);
    for (long i = 1; i < 200000 / row.subdivide; ++i) {
      const CmPoint next = RealisticStrokePoint(i);
      for (int s = 1; s <= row.subdivide; ++s) {
        const double f = static_cast<double>(s) / row.subdivide;
        const double x = static_cast<double>(last.x + (next.x - last.x) * static_cast<float>(f)) * pixelsPerCm;
        const double y = static_cast<double>(last.y + (next.y - last.y) * static_cast<float>(f)) * pixelsPerCm;
        log.Move(DevicePosition(x, y, dpi, row.ratio), stroke, {dpi, dpi, row.ratio});
      }
      last = next;
    }
    const double perReport = static_cast<double>(log.RecordBytes()) / static_cast<double>(log.Reports());
    RecordProperty(row.name, std::to_string(perReport));
    EXPECT_LE(perReport, 4.0);
  }
}

// Past its budget the log stops whole: nothing more is kept and it says so.
TEST(StrokeLog, StopsAtItsBudget) {
  TestMemory memory;
  StrokeLog log(memory, 2 * StrokeLog::kChunkBytes);
  Stroke stroke;
  std::uint64_t kept = 0;
  for (int i = 0; i < 100000 && log.Complete(); ++i) {
    log.Move(RealisticStrokePoint(i), stroke, {});
    kept = log.Reports();
  }
  EXPECT_FALSE(log.Complete());
  log.Move({1, 1}, stroke, {});
  log.Press(stroke);
  EXPECT_EQ(log.Reports(), kept);
  EXPECT_LE(memory.Held(), 2 * StrokeLog::kChunkBytes);
  Recorder all;
  log.Read(log.ChunkStart(0), log.End(), all);
  EXPECT_EQ(all.events.size(), kept + 1);
}

TEST(CanvasPlan, FollowsTheWindowTheScaleAndWhatWasDrawn) {
  using Step = CanvasPlan::Step;
  const CanvasScale one{96, 96, 1}, two{96, 96, 2}, half{96, 96, 1.5};
  struct Row {
    const char* name;
    std::optional<CanvasShape> canvas;
    SketchView view;
    CanvasPlan plan;
  };
  const Row rows[] = {
      {"first canvas covers the window", std::nullopt, {653, 634, one}, {Step::kRedraw, 653, 634}},
      {"first canvas at ratio 1.5 covers the half pixel", std::nullopt, {653, 634, half},
       {Step::kRedraw, 980, 951}},
      {"same window keeps the canvas", CanvasShape{653, 634, one, {}}, {653, 634, one},
       {Step::kKeep, 653, 634}},
      {"wider window grows it", CanvasShape{653, 634, one, {}}, {800, 634, one},
       {Step::kCopy, 800, 634}},
      {"much smaller window keeps what was drawn, no more",
       CanvasShape{653, 634, one, {10, 10, 300, 300}}, {100, 100, one}, {Step::kCopy, 300, 300}},
      {"slightly smaller window keeps the canvas", CanvasShape{653, 634, one, {}},
       {600, 600, one}, {Step::kKeep, 653, 634}},
      {"window half the size halves it", CanvasShape{653, 634, one, {0, 0, 10, 10}},
       {300, 300, one}, {Step::kCopy, 300, 300}},
      {"new ratio redraws what was drawn at that ratio", CanvasShape{653, 634, one, {0, 0, 700, 650}},
       {653, 634, two}, {Step::kRedraw, 1400, 1300}},
      {"new dpi is a new scale", CanvasShape{653, 634, one, {}}, {653, 634, {120, 120, 1}},
       {Step::kRedraw, 653, 634}},
      {"empty window still has a pixel", std::nullopt, {0, 0, one}, {Step::kRedraw, 1, 1}},
      {"size that is not a number has a pixel", std::nullopt,
       {std::numeric_limits<double>::quiet_NaN(), 5, one}, {Step::kRedraw, 1, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PlanCanvas(row.canvas, row.view), row.plan);
  }
}

// ---- The sketch against the reference of the rules ----

struct Input {
  bool press = false;
  CmPoint at;
};

std::vector<Input> Zigzags(int reports, float left, float width) {
  std::vector<Input> inputs;
  for (int i = 0; i < reports; ++i) {
    if (i % 150 == 0) inputs.push_back({true, {}});
    const float t = static_cast<float>(i % 150) / 150.0f;
    const float tooth = static_cast<float>(i % 30) / 30.0f;
    inputs.push_back({false, {left + width * t, 1.0f + 3.0f * (tooth < 0.5f ? tooth : 1 - tooth)}});
  }
  return inputs;
}

void Feed(Sketch& sketch, const std::vector<Input>& inputs) {
  for (const Input& input : inputs) {
    if (input.press) {
      sketch.Press(kLeftButton);
    } else {
      sketch.Move(kLeftButton, input.at);
    }
  }
}

reference::Sketch Expected(const std::vector<Input>& inputs, int width, int height, double ratio) {
  reference::Sketch expected(width, height, ratio);
  for (const Input& input : inputs) {
    if (input.press) {
      expected.Press();
    } else {
      expected.Move({input.at.x, input.at.y});
    }
  }
  return expected;
}

// Where the sketch's picture first differs from the expected one in the
// expected one's area, or "" where it does not; beyond `inkWidth` columns
// the picture must be background.
std::string FirstDifference(const Sketch& sketch, const reference::Sketch& expected,
                            int inkWidth = std::numeric_limits<int>::max()) {
  const PixelCanvas& pixels = sketch.Pixels();
  if (!pixels.bits) return "no canvas";
  if (pixels.width < expected.Width() || pixels.height < expected.Height()) return "canvas too small";
  for (int y = 0; y < expected.Height(); ++y) {
    for (int x = 0; x < expected.Width(); ++x) {
      const std::uint32_t want = x < inkWidth ? (0xff000000u | expected.At(x, y)) : kPaper;
      const std::uint32_t got = pixels.bits[y * pixels.stride + x];
      if (got != want) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(got) + ", not " + std::to_string(want);
      }
    }
  }
  return "";
}

const CanvasScale kOne{96, 96, 1};
const CanvasScale kTwo{96, 96, 2};

// A new ratio shows the exact picture at that ratio, however the redraw ran
// and whatever was drawn while it ran.
TEST(Sketch, RedrawAtANewRatioIsThePictureDrawnThere) {
  struct Row {
    const char* name;
    unsigned threads;
    std::uint64_t syncMoves;
    int movesDuring;
  };
  const Row rows[] = {
      {"small redraw at once", 1, 1000000, 0},
      {"one thread in the background", 1, 0, 0},
      {"four threads in the background", 4, 0, 0},
      {"moves during the redraw are in the picture", 4, 0, 200},
  };
  const std::vector<Input> before = Zigzags(600, 0.5f, 6.0f);
  const std::vector<Input> during = Zigzags(200, 1.0f, 5.0f);
  std::vector<Input> all = before;
  all.insert(all.end(), during.begin(), during.end());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SketchOptions options;
    options.threads = row.threads;
    options.syncMoves = row.syncMoves;
    Sketch sketch(options);
    sketch.SetView({300, 200, kOne});
    Feed(sketch, before);
    sketch.SetView({300, 200, kTwo});
    if (row.movesDuring) Feed(sketch, during);
    sketch.FinishRedraw();
    EXPECT_FALSE(sketch.Redrawing());
    EXPECT_EQ(sketch.Scale(), kTwo);
    EXPECT_EQ(FirstDifference(sketch, Expected(row.movesDuring ? all : before, 600, 400, 2)), "");
  }
}

// Until the exact picture at a new scale is drawn, the old one shows
// enlarged or shrunk to it: new pixel (x, y) shows the old pixel nearest
// (x·f, y·f), halves upward, where f is old pixels a centimetre over new
// ones; the rest is background.
TEST(Sketch, MeanwhileANewScaleShowsTheOldPictureResampled) {
  struct Row {
    const char* name;
    CanvasScale from;
    CanvasScale to;
    float left;  // where the zig-zags start and how far they go, in centimetres
    float width;
  };
  const CanvasScale kOneAndAHalf{96, 96, 1.5};
  const Row rows[] = {
      {"doubled: every new row and column", kOne, kTwo, 0.5f, 6.0f},
      {"halved: every other old row and column", kTwo, kOne, 0.5f, 6.0f},
      {"half as large again: uneven steps, past 256 columns", kOne, kOneAndAHalf, 0.5f, 6.0f},
      {"a denser screen at the same ratio", kOne, {120, 120, 1}, 0.5f, 6.0f},
      {"ink far from the top-left corner", kOne, kTwo, 4.0f, 3.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SketchOptions options;
    options.threads = 1;
    options.syncMoves = 0;
    Sketch sketch(options);
    const std::vector<Input> inputs = Zigzags(300, row.left, row.width);
    sketch.SetView({300, 200, row.from});
    Feed(sketch, inputs);
    const double oldRatio = row.from.devicePixelRatio;
    reference::Sketch old(static_cast<int>(300 * oldRatio), static_cast<int>(200 * oldRatio),
                          oldRatio, row.from.dpiX);
    for (const Input& input : inputs) {
      if (input.press) {
        old.Press();
      } else {
        old.Move({input.at.x, input.at.y});
      }
    }
    ASSERT_EQ(FirstDifference(sketch, old), "");
    sketch.SetView({300, 200, row.to});
    // Nothing polls: the redraw's picture is not swapped in.
    ASSERT_TRUE(sketch.Redrawing());
    ASSERT_EQ(sketch.Scale(), row.to);
    const double f = row.from.dpiX * oldRatio / (row.to.dpiX * row.to.devicePixelRatio);
    const PixelCanvas& pixels = sketch.Pixels();
    ASSERT_GE(pixels.width, static_cast<int>(300 * row.to.devicePixelRatio));
    ASSERT_GE(pixels.height, static_cast<int>(200 * row.to.devicePixelRatio));
    long wrong = 0;
    std::string first;
    for (int y = 0; y < pixels.height; ++y) {
      for (int x = 0; x < pixels.width; ++x) {
        const int ox = static_cast<int>(std::floor(x * f + 0.5));
        const int oy = static_cast<int>(std::floor(y * f + 0.5));
        const std::uint32_t want =
            ox < old.Width() && oy < old.Height() ? 0xff000000u | old.At(ox, oy) : kPaper;
        const std::uint32_t got = pixels.bits[y * pixels.stride + x];
        if (got != want && wrong++ == 0) {
          first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                  std::to_string(got) + ", not " + std::to_string(want);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << first;
    sketch.FinishRedraw();
    EXPECT_FALSE(sketch.Redrawing());
  }
}

// A fast pointer reports the same position again and again, right after
// reports that drew curves too: every report must still show as drawn.
TEST(Sketch, RepeatedPositionsShowAsEveryReportDraws) {
  // First a curve drawn right through the position reported next, and that
  // position again: its disc must cover the curve there once more.
  std::vector<Input> inputs{{true, {}},          {false, {1.0f, 1}}, {false, {1.3f, 1}},
                            {false, {1.6f, 1}},  {false, {2.2f, 1}}, {false, {1.9f, 1}},
                            {false, {1.9f, 1}}};
  int i = 0;
  for (const Input& input : Zigzags(600, 0.5f, 6.0f)) {
    for (int repeat = 0; repeat <= (input.press ? 0 : i++ % 4); ++repeat) inputs.push_back(input);
  }
  for (const CanvasScale& scale : {kOne, kTwo}) {
    SCOPED_TRACE(scale.devicePixelRatio);
    Sketch sketch;
    sketch.SetView({300, 200, scale});
    Feed(sketch, inputs);
    const int ratio = static_cast<int>(scale.devicePixelRatio);
    EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 300 * ratio, 200 * ratio, ratio)), "");
  }
}

// Runs on several threads lay over each other as one serial drawing does,
// over many chunks of the log and strokes that cross each other.
TEST(Sketch, ParallelRedrawEqualsSerial) {
  std::vector<Input> inputs;
  for (int i = 0; i < 40000; ++i) {
    if (i % 3000 == 0) inputs.push_back({true, {}});
    const CmPoint p = RealisticStrokePoint(i);
    inputs.push_back({false, {p.x * 0.5f, p.y * 0.5f}});
  }
  const auto draw = [&](unsigned threads) {
    SketchOptions options;
    options.threads = threads;
    options.syncMoves = 0;
    auto sketch = std::make_unique<Sketch>(options);
    sketch->SetView({400, 400, kOne});
    Feed(*sketch, inputs);
    sketch->SetView({400, 400, kTwo});
    sketch->FinishRedraw();
    return sketch;
  };
  const auto serial = draw(1);
  ASSERT_GE(serial->Log().Chunks(), 4u);
  for (const unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const auto parallel = draw(threads);
    const PixelCanvas& a = serial->Pixels();
    const PixelCanvas& b = parallel->Pixels();
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    long differing = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) differing += a.bits[y * a.stride + x] != b.bits[y * b.stride + x];
    }
    EXPECT_EQ(differing, 0);
  }
}

// A line is kept where it fell inside the window as it was then: widening
// the window shows background there, and so does every ratio after.
TEST(Sketch, WhatFellOutsideTheWindowStaysOutsideAtEveryRatio) {
  SketchOptions options;
  options.syncMoves = 0;
  Sketch sketch(options);
  sketch.SetView({150, 200, kOne});
  // Zig-zags from 0.5 cm to 6.5 cm, past the window's right edge at 3.97 cm.
  const std::vector<Input> inputs = Zigzags(450, 0.5f, 6.0f);
  Feed(sketch, inputs);
  sketch.SetView({300, 200, kOne});
  EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 300, 200, 1), 150), "");
  sketch.SetView({300, 200, kTwo});
  sketch.FinishRedraw();
  EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 600, 400, 2), 300), "");
  sketch.SetView({300, 200, kOne});
  EXPECT_FALSE(sketch.Redrawing());  // the canvas left is still there
  EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 300, 200, 1), 150), "");
}

// Back at the ratio left, what was drawn since at the other one is there too.
TEST(Sketch, GoingBackShowsWhatWasDrawnMeanwhile) {
  SketchOptions options;
  options.syncMoves = 100;
  Sketch sketch(options);
  sketch.SetView({300, 200, kOne});
  const std::vector<Input> first = Zigzags(300, 0.5f, 6.0f);
  const std::vector<Input> second = Zigzags(80, 1.5f, 4.0f);
  Feed(sketch, first);
  sketch.SetView({300, 200, kTwo});
  sketch.FinishRedraw();
  Feed(sketch, second);
  sketch.SetView({300, 200, kOne});
  EXPECT_FALSE(sketch.Redrawing());
  std::vector<Input> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(FirstDifference(sketch, Expected(all, 300, 200, 1)), "");
}

// Allocations refused anywhere in a session of drawing, resizing and
// changing ratio, the sketch's own and every operator new of the process
// (threads' included): the process goes on, the picture shown keeps what it
// showed, and once memory is there again the picture is exact wherever the
// log kept everything.
TEST(Sketch, RefusedAllocationKeepsThePictureAndTheProcess) {
  struct Row {
    const char* name;
    long refused;  // from the allocation numbered n on
  };
  const Row rows[] = {
      {"one allocation refused", 1},
      {"twenty allocations refused", 20},
      {"every allocation refused from there on", std::numeric_limits<long>::max()},
  };
  const std::vector<Input> first = Zigzags(300, 0.5f, 6.0f);
  const std::vector<Input> second = Zigzags(200, 1.5f, 4.0f);
  std::vector<Input> all = first;
  all.insert(all.end(), second.begin(), second.end());
  const auto session = [&](TestMemory& memory) {
    SketchOptions options;
    options.memory = &memory;
    options.syncMoves = 100;
    options.threads = 4;
    auto sketch = std::make_unique<Sketch>(options);
    {
      const WatchHeap watch(memory);
      sketch->SetView({300, 200, kOne});
      Feed(*sketch, first);
      sketch->SetView({350, 200, kOne});
      sketch->SetView({350, 200, kTwo});
      Feed(*sketch, second);
      sketch->FinishRedraw();
      sketch->SetView({300, 200, kOne});
      sketch->FinishRedraw();
    }
    return sketch;
  };
  TestMemory counting;
  session(counting);
  const long allocations = counting.Count();
  ASSERT_GT(allocations, 5);
  for (const Row& row : rows) {
    for (long n = 0; n < allocations; ++n) {
      SCOPED_TRACE(std::string(row.name) + ", from allocation " + std::to_string(n));
      TestMemory memory;
      memory.failAt = n;
      memory.failCount = row.refused;
      const auto sketch = session(memory);
      // Memory again: a change of ratio and back brings the exact picture.
      memory.failAt = -1;
      sketch->SetView({300, 200, kTwo});
      sketch->FinishRedraw();
      sketch->SetView({300, 200, kOne});
      sketch->FinishRedraw();
      if (sketch->Log().Complete()) {
        EXPECT_EQ(FirstDifference(*sketch, Expected(all, 300, 200, 1)), "");
      } else {
        // The log stopped: what was drawn since is still on screen.
        ASSERT_NE(sketch->Pixels().bits, nullptr);
      }
    }
  }
}

// A redraw whose threads cannot be had draws on the threads it got, or on
// its own: the same picture.
TEST(Sketch, RedrawWithoutThreadsIsThePictureDrawnThere) {
  if (!SKETCH_WATCH_HEAP) GTEST_SKIP() << "operator new is the sanitizer's here";
  const std::vector<Input> inputs = Zigzags(3000, 0.5f, 6.0f);
  for (const long refused : {1L, 3L, 100L}) {
    SCOPED_TRACE(std::to_string(refused) + " thread starts refused");
    // Canvases from memory of their own, so that only operator new is
    // refused: the redraw first, whose start is granted, then its threads.
    TestMemory canvases;
    SketchOptions options;
    options.memory = &canvases;
    options.threads = 4;
    options.syncMoves = 0;
    Sketch sketch(options);
    sketch.SetView({300, 200, kOne});
    Feed(sketch, inputs);
    {
      TestMemory heap;
      heap.failAt = 1;
      heap.failCount = refused;
      const WatchHeap watch(heap);
      sketch.SetView({300, 200, kTwo});
      sketch.FinishRedraw();
    }
    EXPECT_FALSE(sketch.Redrawing());
    EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 600, 400, 2)), "");
  }
}

// One thread writes the log while another reads what was written before it
// began: the reader sees exactly that, however far the writer has got.
TEST(StrokeLog, ReaderAndWriterOnTwoThreads) {
  StrokeLog log;
  Stroke stroke;
  ResetStroke(stroke);
  long written = 0;
  const auto write = [&](long reports) {
    for (long end = written + reports; written < end; ++written) {
      if (written % 997 == 0) log.Press(stroke);
      log.Move(RealisticStrokePoint(written), stroke, {96, 96, 1});
    }
  };
  write(200000);
  ASSERT_GE(log.Chunks(), 2u);
  const LogPosition to = log.End();
  Recorder expected;
  log.Read(log.ChunkStart(0), to, expected);
  std::vector<std::size_t> seen;
  std::thread reader([&] {
    for (int pass = 0; pass < 20; ++pass) {
      Recorder recorder;
      log.Read(log.ChunkStart(0), to, recorder);
      seen.push_back(recorder.events == expected.events ? recorder.events.size() : 0);
    }
  });
  write(400000);
  reader.join();
  EXPECT_GT(log.Chunks(), to.chunk + 2);
  EXPECT_EQ(seen, std::vector<std::size_t>(20, expected.events.size()));
}

// What ran out is said in a line of its own, once: the log's budget is no
// shortage of memory, nor is the pictures'.
TEST(Sketch, WhatRanOutIsSaidOnceInItsOwnLine) {
  struct Row {
    const char* name;
    std::size_t logBudget;
    std::size_t canvasBudget;
    std::size_t largest;
    int reports;
    const char* line;
  };
  const Row rows[] = {
      {"log at its budget", StrokeLog::kChunkBytes, SketchOptions::kDefaultCanvasBudget,
       std::numeric_limits<std::size_t>::max(), 100000,
       "smoothing-sketch: the log of strokes has reached its budget of 0 MiB; drawing goes on, "
       "but at another screen scale the picture is enlarged or shrunk, not drawn again\n"},
      {"window beyond the pictures' budget", StrokeLog::kDefaultBudget, std::size_t{3} << 20,
       std::numeric_limits<std::size_t>::max(), 3000,
       "smoothing-sketch: the window at this size and scale needs more than the pictures' budget "
       "of 3 MiB; the picture is kept, drawing goes on where it reaches, and the rest shows "
       "background\n"},
      {"memory short for a canvas", StrokeLog::kDefaultBudget,
       SketchOptions::kDefaultCanvasBudget, 1 << 20, 3000,
       "smoothing-sketch: memory is short; the picture is kept, but what is drawn may not all be "
       "kept at another screen scale\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestMemory memory;
    memory.largest = row.largest;
    SketchOptions options;
    options.memory = &memory;
    options.logBudget = row.logBudget;
    options.canvasBudget = row.canvasBudget;
    Sketch sketch(options);
    testing::internal::CaptureStderr();
    sketch.SetView({300, 200, kOne});
    Feed(sketch, Zigzags(row.reports, 0.5f, 6.0f));
    // 1000 x 1000 pixels, 4 MB a canvas.
    sketch.SetView({1000, 1000, kOne});
    Feed(sketch, Zigzags(3000, 0.5f, 6.0f));
    sketch.SetView({1000, 1000, kTwo});
    sketch.FinishRedraw();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    ASSERT_NE(sketch.Pixels().bits, nullptr);
  }
}

// The pictures' budget holds the canvases shown, kept and redrawn together:
// a window too large for it keeps the canvas it has and draws into that.
TEST(Sketch, CanvasesStayWithinTheirBudget) {
  TestMemory memory;
  SketchOptions options;
  options.memory = &memory;
  options.syncMoves = 0;
  options.threads = 8;
  // Three canvases of 400 x 400 pixels at ratio 2.
  options.canvasBudget = 3 * 800 * 800 * 4;
  Sketch sketch(options);
  testing::internal::CaptureStderr();
  sketch.SetView({400, 400, kOne});
  const std::vector<Input> inputs = Zigzags(10000, 0.5f, 6.0f);
  Feed(sketch, inputs);
  sketch.SetView({400, 400, kTwo});
  sketch.FinishRedraw();
  EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 800, 800, 2)), "");
  sketch.SetView({400, 400, kOne});
  sketch.SetView({400, 400, kTwo});
  EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 800, 800, 2)), "");
  EXPECT_LE(sketch.Bytes() - sketch.Log().Bytes(), options.canvasBudget);
  // Far larger than the budget: the picture stays as it was.
  const PixelCanvas before = sketch.Pixels();
  sketch.SetView({3000, 3000, kTwo});
  EXPECT_EQ(sketch.Pixels().bits, before.bits);
  EXPECT_EQ(FirstDifference(sketch, Expected(inputs, 800, 800, 2)), "");
  EXPECT_LE(memory.Held(), options.canvasBudget + sketch.Log().Bytes());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("budget"), std::string::npos);
}

}  // namespace

#if SKETCH_WATCH_HEAP
void* operator new(std::size_t bytes) {
  if (!Refused(bytes)) {
    if (void* memory = std::malloc(bytes ? bytes : 1)) return memory;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return Refused(bytes) ? nullptr : std::malloc(bytes ? bytes : 1);
}
void* operator new[](std::size_t bytes, const std::nothrow_t& nothrow) noexcept {
  return operator new(bytes, nothrow);
}
// GCC takes these frees, inlined where a new[] is deleted, for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
