#include "form1_win32.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace {

constexpr wchar_t kClassName[] = L"SmoothingSketchForm1";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

// Windows' own pointer history.
class SystemMoveHistory final : public MoveHistorySource {
 public:
  int Read(const MovePoint& at, std::span<MovePoint> out) const override {
    MOUSEMOVEPOINT in{at.x, at.y, at.time, 0};
    MOUSEMOVEPOINT points[kMoveHistoryLength];
    const int capacity = static_cast<int>(std::min<std::size_t>(out.size(), kMoveHistoryLength));
    const int count =
        GetMouseMovePointsEx(sizeof in, &in, points, capacity, GMMP_USE_DISPLAY_POINTS);
    for (int i = 0; i < count; ++i) {
      out[static_cast<std::size_t>(i)] = {points[i].x, points[i].y,
                                          static_cast<std::uint32_t>(points[i].time)};
    }
    return count;
  }
};

// Where and when the message in hand happened, as the pointer history has it.
MovePoint MessagePoint() {
  const DWORD where = GetMessagePos();
  return {GET_X_LPARAM(where), GET_Y_LPARAM(where), static_cast<std::uint32_t>(GetMessageTime())};
}

int ButtonBits(WPARAM keys) {
  return (keys & MK_LBUTTON ? kLeftButton : 0) | (keys & MK_RBUTTON ? kRightButton : 0) |
         (keys & MK_MBUTTON ? kMiddleButton : 0);
}

ATOM RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // Double-clicks come as their own message, handled as a press.
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // IDI_APPLICATION
  // WM_PAINT covers every pixel from the canvas; no erasing in between.
  windowClass.hbrBackground = nullptr;
  windowClass.lpszClassName = kClassName;
  return RegisterClassExW(&windowClass);
}

}  // namespace

Form1::Form1(HINSTANCE instance) {
  static const ATOM registered = RegisterFormClass(instance, &Form1::Procedure);
  if (!registered) return;
  window_ = CreateWindowExW(0, kClassName, L"Form1", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (!window_) return;
  Place();
  ResetStroke(stroke_);
}

Form1::~Form1() {
  if (window_) DestroyWindow(window_);
  if (canvasDc_) {
    SelectObject(canvasDc_, originalBitmap_);
    DeleteDC(canvasDc_);
  }
  if (canvas_) DeleteObject(canvas_);
}

SIZE Form1::FrameSize() const {
  RECT frame{0, 0, static_cast<LONG>(std::lround(kClientWidthInches * dpi_)),
             static_cast<LONG>(std::lround(kClientHeightInches * dpi_))};
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi_);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void Form1::Place() {
  // Per-monitor aware (the manifest says so), the window's DPI is its
  // monitor's. Wine 8 is so without the manifest too; Wine 10, as Windows,
  // only through it.
  dpi_ = GetDpiForWindow(window_);
  const auto [width, height] = FrameSize();

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // Centred, but never above or left of the work area: on a screen smaller
  // than the window the title bar and its buttons stay reachable, and the
  // window runs past the bottom or right edge instead.
  const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
  const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
  SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

double Form1::Ratio() const { return dpi_ / 96.0; }

bool Form1::EnsureCanvas() {
  RECT client{};
  GetClientRect(window_, &client);
  const double ratio = Ratio();
  const bool sameRatio = canvas_ && canvasRatio_ == ratio;
  if (sameRatio && pixels_.width >= client.right && pixels_.height >= client.bottom) return true;

  // Grow only, so a window made smaller and larger again shows what was
  // there; at a new ratio, large enough for all that was drawn.
  const double rescale = canvas_ ? ratio / canvasRatio_ : 1.0;
  const int width = std::max<int>(
      {1, client.right,
       sameRatio ? pixels_.width : static_cast<int>(std::ceil(drawn_.right * rescale))});
  const int height = std::max<int>(
      {1, client.bottom,
       sameRatio ? pixels_.height : static_cast<int>(std::ceil(drawn_.bottom * rescale))});
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows, as PixelCanvas lays them out
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP grown = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Out of memory: keep drawing into the canvas there is.
  if (!grown) return canvas_ != nullptr;
  const PixelCanvas grownPixels{static_cast<std::uint32_t*>(bits), width, height, width};
  std::fill_n(grownPixels.bits, static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
              PackPixel(kBackgroundColor));

  const HDC grownDc = CreateCompatibleDC(nullptr);
  const HGDIOBJ grownOriginal = SelectObject(grownDc, grown);
  if (sameRatio) {
    GdiFlush();
    BitBlt(grownDc, 0, 0, pixels_.width, pixels_.height, canvasDc_, 0, 0, SRCCOPY);
  } else {
    // A new ratio redraws every stroke from the log rather than resampling
    // the old canvas, as the Qt window does: the picture is then exactly what
    // drawing it at this ratio gives, and going back gives the old one again.
    SketchSurface redraw(grownPixels, {96.0, 96.0, ratio});
    log_.Replay(redraw);
    drawn_ = redraw.TakeDamage();
    InvalidateRect(window_, nullptr, FALSE);
  }
  if (canvas_) {
    SelectObject(canvasDc_, originalBitmap_);
    DeleteDC(canvasDc_);
    DeleteObject(canvas_);
  }
  GdiFlush();
  canvasDc_ = grownDc;
  canvas_ = grown;
  originalBitmap_ = grownOriginal;
  pixels_ = grownPixels;
  canvasRatio_ = ratio;
  return true;
}

void Form1::Press(int button) {
  MouseDown(stroke_, button);
  if (button != kLeftButton) return;
  log_.Press();
  // Held, the button keeps the reports coming when the pointer leaves.
  SetCapture(window_);
  // Moves merged into the first report of the stroke are those after the press.
  lastReport_ = MessagePoint();
}

void Form1::Move(WPARAM wParam, LPARAM lParam) {
  const MovePoint report = MessagePoint();
  const int buttons = ButtonBits(wParam);
  if (TracksMove(buttons)) {
    // Moves merged into this report come first, in the order made.
    for (const MovePoint& missed : MissedMoves(SystemMoveHistory{}, lastReport_, report)) {
      POINT client{missed.x, missed.y};
      ScreenToClient(window_, &client);
      Track(client);
    }
    Track({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  lastReport_ = report;
}

void Form1::Track(POINT client) {
  // Without a canvas (no memory for one) the surface is empty and draws
  // nothing, but the stroke still follows the pointer and the log keeps it.
  // The canvas's own ratio, which lags the window's while memory for a
  // canvas at the new one is short.
  EnsureCanvas();
  surface_.Attach(pixels_, {96.0, 96.0, canvas_ ? canvasRatio_ : Ratio()});
  const double ratio = Ratio();
  // Logical pixels at 96 dpi, as the Qt window sees a screen of this ratio.
  const CmPoint position{CmFromLogical(client.x / ratio, 96.0),
                         CmFromLogical(client.y / ratio, 96.0)};
  TrackMove(stroke_, surface_, position);
  log_.Move(position);
  const DeviceRect damage = surface_.TakeDamage();
  drawn_.Unite(damage);
  if (damage.IsEmpty()) return;
  const RECT rect{damage.left, damage.top, damage.right, damage.bottom};
  InvalidateRect(window_, &rect, FALSE);
}

void Form1::Paint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window_, &paint);
  const RECT& r = paint.rcPaint;
  if (EnsureCanvas()) {
    GdiFlush();
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, canvasDc_, r.left, r.top,
           SRCCOPY);
  } else {
    const HBRUSH background =
        CreateSolidBrush(RGB(kBackgroundColor.red, kBackgroundColor.green, kBackgroundColor.blue));
    FillRect(dc, &r, background);
    DeleteObject(background);
  }
  EndPaint(window_, &paint);
}

LRESULT CALLBACK Form1::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* form = static_cast<Form1*>(create->lpCreateParams);
    form->window_ = window;
    form->dpi_ = GetDpiForWindow(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY && form) {
    // The window is gone; the object may outlive it.
    form->window_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    form = nullptr;
  }
  return form ? form->Handle(message, wParam, lParam)
              : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Form1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a double-click's second press starts a new stroke too
      Press(kLeftButton);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: Press(kRightButton); return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: Press(kMiddleButton); return 0;
    case WM_LBUTTONUP: ReleaseCapture(); return 0;
    case WM_MOUSEMOVE: Move(wParam, lParam); return 0;
    case WM_PAINT: Paint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETMINMAXINFO: {
      // Windows keeps windows within the screen's size unless told otherwise;
      // the client area keeps its size on a smaller screen, as on others.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      const SIZE frame = FrameSize();
      limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, frame.cx);
      limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, frame.cy);
      return 0;
    }
    case WM_SIZE: EnsureCanvas(); return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      EnsureCanvas();
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window_, message, wParam, lParam);
  }
}
