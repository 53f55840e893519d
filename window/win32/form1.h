#pragma once

#include <memory>
#include <optional>

#include "window/sketch/pointer_input.h"
#include "window/sketch/sketch.h"
#include "window/win32/move_history.h"
#include "window/win32/pointer_history.h"

// After the drawing headers: <windows.h> declares a function FillPath, which
// would hide the rasterizer's enum of that name from them.
#include <windows.h>

// The one window on the Windows API. It hands its size, its DPI and its input
// (mouse messages, and pointer messages for pens and fingers) to the sketch,
// which draws into a canvas of device pixels at ratio dpi / 96, so the
// picture is the one the Qt window draws at that ratio; WM_PAINT only copies
// damaged parts of that canvas to the screen, so covering, minimising or
// resizing never loses the picture.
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
  // Tells the sketch the client area's size and the window's scale.
  void SyncView();
  // Asks for a repaint of what the sketch changed.
  void Invalidate();
  void Press(int button);
  void Move(WPARAM wParam, LPARAM lParam);
  // One movement report with `buttons` held, at a client position in device
  // pixels.
  void Track(int buttons, POINT client);
  // A pen's or a finger's pointer message, by the rules the Qt window
  // follows; false for any other pointer, whose mouse messages then come.
  bool Pointer(UINT message, WPARAM wParam, LPARAM lParam);
  // Hands the sketch a pen or touch event, with the window's size first.
  void Deliver(const PointerEvent& event);
  // Centimetres for a client position in device pixels, sub-pixel or not.
  CmPoint ToCm(double x, double y) const;
  void Paint();
  // Under Wine: closes the window once its X window is gone.
  void WatchXWindow();

  HWND window_ = nullptr;
  UINT dpi_ = 96;
  // Made before the window and gone, its threads joined, before the window
  // is, so that no wake is posted to a window that is no more.
  std::unique_ptr<Sketch> sketch_;
  // The last report handled, in screen pixels, to find merged moves after.
  std::optional<MovePoint> lastReport_;
  PointerInput input_;
  // The last frame of each pen and finger handled, to find merged ones after.
  PointerHistory pointerHistory_;
  bool watchingXWindow_ = false;  // under Wine only
  // Whether Wine's X11 driver has shown the window's X window.
  bool hadXWindow_ = false;
};
