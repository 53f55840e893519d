/*
 * Adapts Windows' mouse and pointer calls to the plain structs that the history rules work on.
 * Pointers() looks the newer functions up once, and the code here that uses one checks it for null
 * first. A PointerPlace fixes the client origin and device mapping, and SystemPointerHistory
 * converts each frame it reads through that same place, so merged frames and the frame in hand can
 * share one coordinate system.
 */
#include "window/win32/system_pointer.h"

#include <windowsx.h>

#include <algorithm>
#include <vector>

namespace {

// A name the module does not export leaves `function` null, which callers test for.
template <typename Function>
void Resolve(HMODULE module, const char* name, Function& function) {
  // Through void (*)(), which converts to any function type without a warning.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

int SystemMoveHistory::Read(const MovePoint& at, std::span<MovePoint> out) const {
  MOUSEMOVEPOINT in{at.x, at.y, at.time, 0};
  MOUSEMOVEPOINT points[kMoveHistoryLength];
  // The smaller of the two sizes, so neither `points` nor `out` can be overrun.
  const int capacity = static_cast<int>(std::min<std::size_t>(out.size(), kMoveHistoryLength));
  const int count = GetMouseMovePointsEx(sizeof in, &in, points, capacity, GMMP_USE_DISPLAY_POINTS);
  // A failed read gives -1: the loop is skipped and the -1 passed on, which MissedMoves treats as
  // no moves.
  for (int i = 0; i < count; ++i) {
    out[static_cast<std::size_t>(i)] = {points[i].x, points[i].y,
                                        static_cast<std::uint32_t>(points[i].time)};
  }
  return count;
}

const PointerApi& Pointers() {
  // Filled on the first call only; later calls return the same table.
  static const PointerApi api = [] {
    PointerApi found;
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return found;
    Resolve(user32, "GetPointerType", found.type);
    Resolve(user32, "GetPointerInfo", found.info);
    Resolve(user32, "GetPointerPenInfo", found.penInfo);
    Resolve(user32, "GetPointerInfoHistory", found.infoHistory);
    Resolve(user32, "GetPointerDeviceRects", found.deviceRects);
    Resolve(user32, "SetWindowFeedbackSetting", found.setFeedback);
    return found;
  }();
  return api;
}

void TurnOffPointerFeedback(HWND window) {
  const auto setFeedback = Pointers().setFeedback;
  if (!setFeedback) return;
  const BOOL off = FALSE;
  for (const FEEDBACK_TYPE type :
       {FEEDBACK_PEN_BARRELVISUALIZATION, FEEDBACK_PEN_TAP, FEEDBACK_PEN_DOUBLETAP,
        FEEDBACK_PEN_PRESSANDHOLD, FEEDBACK_PEN_RIGHTTAP, FEEDBACK_TOUCH_CONTACTVISUALIZATION,
        FEEDBACK_TOUCH_TAP, FEEDBACK_TOUCH_DOUBLETAP, FEEDBACK_TOUCH_PRESSANDHOLD,
        FEEDBACK_TOUCH_RIGHTTAP, FEEDBACK_GESTURE_PRESSANDTAP}) {
    setFeedback(window, type, 0, sizeof off, &off);
  }
}

// A pen touching with its barrel button held gives kLeftButton | kRightButton; one hovering with
// nothing pressed gives 0.
int PointerButtons(POINTER_FLAGS flags) {
  return (flags & (POINTER_FLAG_FIRSTBUTTON | POINTER_FLAG_INCONTACT) ? kLeftButton : 0) |
         (flags & POINTER_FLAG_SECONDBUTTON ? kRightButton : 0) |
         (flags & POINTER_FLAG_THIRDBUTTON ? kMiddleButton : 0);
}

std::optional<ButtonChange> BarrelChange(POINTER_BUTTON_CHANGE_TYPE change) {
  switch (change) {
    case POINTER_CHANGE_SECONDBUTTON_DOWN: return ButtonChange{PointerAction::kPress, kRightButton};
    case POINTER_CHANGE_SECONDBUTTON_UP: return ButtonChange{PointerAction::kRelease, kRightButton};
    case POINTER_CHANGE_THIRDBUTTON_DOWN: return ButtonChange{PointerAction::kPress, kMiddleButton};
    case POINTER_CHANGE_THIRDBUTTON_UP: return ButtonChange{PointerAction::kRelease, kMiddleButton};
    // Changes of the first button, the tip, end here too.
    default: return std::nullopt;
  }
}

PointerPlace::PointerPlace(HWND window, HANDLE device) {
  // origin_ starts as client point (0, 0) and becomes its screen position, so a place holds only
  // until the window moves.
  ClientToScreen(window, &origin_);
  RECT himetric{};
  RECT display{};
  const auto deviceRects = Pointers().deviceRects;
  if (device && deviceRects && deviceRects(device, &himetric, &display)) {
    mapping_ = DeviceMapping{{himetric.left, himetric.top, himetric.right, himetric.bottom},
                             {display.left, display.top, display.right, display.bottom}};
  }
}

PointerFrame PointerPlace::Frame(const POINTER_INFO& info) const {
  const ScreenPosition screen = ToScreen(info.ptHimetricLocation.x, info.ptHimetricLocation.y,
                                         info.ptPixelLocation.x, info.ptPixelLocation.y, mapping_);
  // With the client origin at x = 800, a screen x of 812.4 becomes 12.4; the fraction survives.
  return {info.pointerId, info.frameId, PointerButtons(info.pointerFlags), screen.x - origin_.x,
          screen.y - origin_.y};
}

int SystemPointerHistory::Read(std::uint32_t pointer, std::span<PointerFrame> out) const {
  const auto infoHistory = Pointers().infoHistory;
  if (!infoHistory || out.empty()) return -1;
  std::vector<POINTER_INFO> infos(out.size());
  // On success the count is all the history holds, which may be more.
  auto count = static_cast<UINT32>(infos.size());
  if (!infoHistory(pointer, &count, infos.data())) return -1;
  // With room for 1024 and 1500 held, count comes back as 1500 but only 1024 entries were written.
  const std::size_t read = std::min<std::size_t>(count, infos.size());
  for (std::size_t i = 0; i < read; ++i) out[i] = place_.Frame(infos[i]);
  return static_cast<int>(read);
}

MovePoint MessagePoint() {
  const DWORD where = GetMessagePos();
  // The macros sign-extend each 16-bit half, so 0xFFF6 gives -10 on a screen left of the primary
  // one.
  return {GET_X_LPARAM(where), GET_Y_LPARAM(where), static_cast<std::uint32_t>(GetMessageTime())};
}
