#include "window/win32/form1.h"

#include "window/win32/system_pointer.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kClassName[] = L"SmoothingSketchForm1";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// Posted by the sketch's redraw threads when a redraw is ready.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kXWindowTimer = 1;
// Where Wine's X11 driver keeps a window's X window, for programs that embed
// or are embedded; null once it is gone.
constexpr wchar_t kXWindowProperty[] = L"__wine_x11_whole_window";

bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Logical pixels for `device` client pixels at `ratio`: the quotient, or the
// double just below it where rounding would make the sketch count one device
// pixel more than the client area has (at ratio 1.75, for some sizes).
double Logical(LONG device, double ratio) {
  double logical = static_cast<double>(device) / ratio;
  while (DeviceExtent(logical, ratio) > device) logical = std::nextafter(logical, 0.0);
  return logical;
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
  SketchOptions options;
  // From a redraw thread. window_ is set before the first view, and so before
  // any redraw starts, and cleared only once the sketch has joined them all.
  options.wake = [this] { PostMessageW(window_, kWakeMessage, 0, 0); };
  sketch_ = std::make_unique<Sketch>(std::move(options));
  // WM_NCCREATE sets window_ (WM_NCDESTROY clears it if creation fails
  // after), so that it is written only while no redraw thread runs.
  if (!CreateWindowExW(0, kClassName, L"Form1", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this)) {
    return;
  }
  Place();
  TurnOffPointerFeedback(window_);
  // Wine keeps a window whose X window another client destroyed, and tells
  // the program nothing (it logs a fixme); the program would outlive it.
  watchingXWindow_ = RunsUnderWine();
  if (watchingXWindow_) SetTimer(window_, kXWindowTimer, 200, nullptr);
}

// WM_NCDESTROY ends the sketch.
Form1::~Form1() {
  if (window_) DestroyWindow(window_);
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

void Form1::SyncView() {
  // Minimised, the client area is empty but the window keeps its size.
  if (IsIconic(window_)) return;
  RECT client{};
  GetClientRect(window_, &client);
  const double ratio = Ratio();
  // Logical pixels at 96 dpi, as the Qt window sees a screen of this ratio.
  sketch_->SetView({Logical(client.right, ratio), Logical(client.bottom, ratio),
                    {96.0, 96.0, ratio}});
  Invalidate();
}

void Form1::Invalidate() {
  // The canvas's device pixels are client pixels.
  const DeviceRect damage = sketch_->TakeDamage();
  if (damage.IsEmpty()) return;
  const RECT rect{damage.left, damage.top, damage.right, damage.bottom};
  InvalidateRect(window_, &rect, FALSE);
}

void Form1::Press(int button) {
  sketch_->Press(button);
  if (button != kLeftButton) return;
  // Held, the button keeps the reports coming when the pointer leaves.
  SetCapture(window_);
  // Moves merged into the first report of the stroke are those after the press.
  lastReport_ = MessagePoint();
}

void Form1::Move(WPARAM wParam, LPARAM lParam) {
  const MovePoint report = MessagePoint();
  const int buttons = ButtonBits(wParam);
  if (TracksMove(buttons)) {
    // A canvas that memory refused before may be had now.
    SyncView();
    // Moves merged into this report come first, in the order made.
    for (const MovePoint& missed : MissedMoves(SystemMoveHistory{}, lastReport_, report)) {
      POINT client{missed.x, missed.y};
      ScreenToClient(window_, &client);
      Track(buttons, client);
    }
    Track(buttons, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    Invalidate();
  }
  lastReport_ = report;
}

void Form1::Track(int buttons, POINT client) { sketch_->Move(buttons, ToCm(client.x, client.y)); }

bool Form1::Pointer(UINT message, WPARAM wParam, LPARAM lParam) {
  const PointerApi& api = Pointers();
  const UINT32 id = GET_POINTERID_WPARAM(wParam);
  POINTER_INPUT_TYPE type = PT_POINTER;
  // A mouse's (and a touchpad's) come as mouse messages, as before.
  if (!api.type || !api.type(id, &type) || (type != PT_PEN && type != PT_TOUCH)) return false;
  const PointerKind kind = type == PT_PEN ? PointerKind::kPen : PointerKind::kTouch;
  const long touch = static_cast<long>(id);

  // The pointer is gone, or another window has it now.
  if (message == WM_POINTERCAPTURECHANGED || IS_POINTER_CANCELED_WPARAM(wParam)) {
    pointerHistory_.Forget(id);
    Deliver({kind, PointerAction::kCancel, 0, 0, touch, {}});
    return true;
  }
  if (message == WM_POINTERLEAVE) {
    pointerHistory_.Forget(id);
    // A pen out of proximity ends its stroke. A finger leaves after it
    // lifts, which ended it; one finger's leave says nothing of the others.
    if (kind == PointerKind::kPen) Deliver({kind, PointerAction::kLeave, 0, 0, touch, {}});
    return true;
  }
  if (message != WM_POINTERDOWN && message != WM_POINTERUPDATE && message != WM_POINTERUP) {
    return true;  // WM_POINTERENTER: nothing to draw
  }

  POINTER_INFO info{};
  PointerKind frameKind = kind;
  POINTER_PEN_INFO pen{};
  bool read = true;
  if (kind == PointerKind::kPen && api.penInfo && api.penInfo(id, &pen)) {
    info = pen.pointerInfo;
    if (pen.penFlags & (PEN_FLAG_INVERTED | PEN_FLAG_ERASER)) frameKind = PointerKind::kEraser;
    if (pen.penFlags & PEN_FLAG_BARREL) info.pointerFlags |= POINTER_FLAG_SECONDBUTTON;
  } else if (!api.info || !api.info(id, &info)) {
    // Unread, the message still says which buttons are held and where, in
    // whole pixels; its frame is not known, nor the frames merged into it.
    read = false;
    info.pointerFlags = HIWORD(wParam);
    info.ptPixelLocation = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  }
  const PointerPlace place(window_, read ? info.sourceDevice : nullptr);
  const PointerFrame frame = place.Frame(info);
  const CmPoint at = ToCm(frame.x, frame.y);

  // Contact made and broken are the tip's press and release (a finger's
  // landing and lifting): a pen touching with its barrel button held
  // reports the second button in place of the first, which must not end
  // the stroke.
  std::optional<ButtonChange> change;
  if (message == WM_POINTERDOWN) change = ButtonChange{PointerAction::kPress, kLeftButton};
  if (message == WM_POINTERUP) change = ButtonChange{PointerAction::kRelease, kLeftButton};
  if (message == WM_POINTERUPDATE && read) change = BarrelChange(info.ButtonChangeType);
  if (change) {
    if (read) pointerHistory_.Seen(frame);
    Deliver({frameKind, change->action, change->button, frame.buttons, touch, at});
    // A finger's id is free once it lifts.
    if (kind == PointerKind::kTouch && message == WM_POINTERUP) pointerHistory_.Forget(id);
    return true;
  }
  // Frames merged into this one come first, in the order made.
  if (read) {
    for (const PointerFrame& merged :
         pointerHistory_.Merged(SystemPointerHistory(place), frame, info.historyCount)) {
      Deliver(
          {frameKind, PointerAction::kMove, 0, merged.buttons, touch, ToCm(merged.x, merged.y)});
    }
  }
  Deliver({frameKind, PointerAction::kMove, 0, frame.buttons, touch, at});
  return true;
}

void Form1::Deliver(const PointerEvent& event) {
  // A canvas that memory refused before may be had now.
  SyncView();
  sketch_->Take(input_.Read(event));
  Invalidate();
}

CmPoint Form1::ToCm(double x, double y) const {
  const double ratio = Ratio();
  return {CmFromLogical(x / ratio, 96.0), CmFromLogical(y / ratio, 96.0)};
}

void Form1::Paint() {
  // What this changes joins the paint: BeginPaint takes all that is invalid.
  SyncView();
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window_, &paint);
  const RECT& r = paint.rcPaint;
  const PixelCanvas& pixels = sketch_->Pixels();
  const LONG width = pixels.bits ? pixels.width : 0;
  const LONG height = pixels.bits ? pixels.height : 0;

  // Short of memory the canvas may not cover the client area.
  const RECT right{std::max(r.left, width), r.top, r.right, r.bottom};
  const RECT below{r.left, std::max(r.top, height), std::min(r.right, width), r.bottom};
  if (!IsRectEmpty(&right) || !IsRectEmpty(&below)) {
    SetDCBrushColor(dc, RGB(kBackgroundColor.red, kBackgroundColor.green, kBackgroundColor.blue));
    const auto background = static_cast<HBRUSH>(GetStockObject(DC_BRUSH));
    if (!IsRectEmpty(&right)) FillRect(dc, &right, background);
    if (!IsRectEmpty(&below)) FillRect(dc, &below, background);
  }

  const LONG left = std::max(r.left, 0L);
  const LONG top = std::max(r.top, 0L);
  const LONG columns = std::min(r.right, width) - left;
  const LONG rows = std::min(r.bottom, height) - top;
  if (columns > 0 && rows > 0) {
    // The painted rows as a top-down DIB of their own, read whole: a top-down
    // DIB's source origin is then the same in every reading of the call.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(pixels.stride);
    info.bmiHeader.biHeight = -rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, left, top, static_cast<DWORD>(columns), static_cast<DWORD>(rows), left,
                      0, 0, static_cast<UINT>(rows), pixels.bits + top * pixels.stride, &info,
                      DIB_RGB_COLORS);
  }
  EndPaint(window_, &paint);
}

void Form1::WatchXWindow() {
  if (GetPropW(window_, kXWindowProperty)) {
    hadXWindow_ = true;
  } else if (hadXWindow_) {
    // As the close button would.
    KillTimer(window_, kXWindowTimer);
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }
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
    // The window is gone; the object may outlive it. The sketch goes first,
    // joining its redraw threads, so that none posts to the window after.
    form->sketch_.reset();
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
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
    case WM_POINTERENTER:
    case WM_POINTERLEAVE:
    case WM_POINTERCAPTURECHANGED:
      // Handled, a pen's or finger's message makes no mouse messages.
      if (Pointer(message, wParam, lParam)) return 0;
      return DefWindowProcW(window_, message, wParam, lParam);
    case kQuerySystemGestureStatus: return kNoSystemGestures;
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
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) SyncView();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // The same size at a new DPI sends no WM_SIZE.
      SyncView();
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    }
    case WM_TIMER:
      if (wParam != kXWindowTimer) return DefWindowProcW(window_, message, wParam, lParam);
      WatchXWindow();
      return 0;
    case WM_WINDOWPOSCHANGED:
      // Shown, the window has its X window: seen now, it is missed however
      // soon after it goes.
      if (watchingXWindow_) WatchXWindow();
      return DefWindowProcW(window_, message, wParam, lParam);
    case kWakeMessage:
      sketch_->Poll();
      Invalidate();
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window_, message, wParam, lParam);
  }
}
