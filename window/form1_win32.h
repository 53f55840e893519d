#pragma once

#include <optional>

#include "move_history.h"
#include "sketch_surface.h"
#include "stroke_tracking.h"

// After the drawing headers: <windows.h> declares a function FillPath, which
// would hide the rasterizer's enum of that name from them.
#include <windows.h>

// The one window on the Windows API. Input is stored as strokes and drawn at
// once into a 32-bit canvas of client pixels; WM_PAINT only copies damaged
// parts of it to the screen, so covering, minimising or resizing never loses
// the picture. The canvas is drawn at device pixel ratio dpi / 96, so the
// picture is the one the Qt window draws at that ratio.
class Form1 {
 public:
  // Creates the window, sized and centred for its monitor, not yet shown.
  // Handle() is null when Windows refused to create it.
  explicit Form1(HINSTANCE instance);
  ~Form1();
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  HWND Handle() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  // The window's size, frame included, for the client area at its DPI.
  SIZE FrameSize() const;
  void Place();
  // The device pixel ratio of the window's current DPI.
  double Ratio() const;
  // Makes the canvas cover the client area at the current ratio; false when
  // there is no canvas to draw into.
  bool EnsureCanvas();
  void Press(int button);
  void Move(WPARAM wParam, LPARAM lParam);
  // Draws one movement report, made with the left button held, at a client
  // position in device pixels.
  void Track(POINT client);
  void Paint();

  HWND window_ = nullptr;
  UINT dpi_ = 96;
  // The canvas: a DIB section selected into its own memory DC.
  HDC canvasDc_ = nullptr;
  HBITMAP canvas_ = nullptr;
  HGDIOBJ originalBitmap_ = nullptr;
  PixelCanvas pixels_;
  double canvasRatio_ = 1.0;
  SketchSurface surface_;
  Stroke stroke_;
  // Every stroke, to draw the picture again at a new ratio, and the box of
  // what has been drawn at the canvas's ratio.
  StrokeLog log_;
  DeviceRect drawn_;
  // The last report handled, in screen pixels, to find merged moves after.
  std::optional<MovePoint> lastReport_;
};
