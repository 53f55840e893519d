#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "window/sketch/pointer_input.h"
#include "window/win32/move_history.h"
#include "window/win32/pointer_history.h"

// After the drawing headers, as in form1.h.
#include <windows.h>

// Windows' pointer services, adapted to the toolkit-free history rules: the
// move history, the pointer API where this Windows has it, and where a
// pointer's frames fall in the client area.

// Windows' own history of mouse moves.
class SystemMoveHistory final : public MoveHistorySource {
 public:
  int Read(const MovePoint& at, std::span<MovePoint> out) const override;
};

// The pointer API, looked up at run time and never imported: Wine 8 has only
// part of it (no GetPointerInfoHistory, GetPointerPenInfo,
// GetPointerDeviceRects or SetWindowFeedbackSetting), and the program must
// load there. A function missing is null, and is done without.
struct PointerApi {
  decltype(&::GetPointerType) type = nullptr;
  decltype(&::GetPointerInfo) info = nullptr;
  decltype(&::GetPointerPenInfo) penInfo = nullptr;
  decltype(&::GetPointerInfoHistory) infoHistory = nullptr;
  decltype(&::GetPointerDeviceRects) deviceRects = nullptr;
  decltype(&::SetWindowFeedbackSetting) setFeedback = nullptr;
};
const PointerApi& Pointers();

// What the window asks of Windows' pen and touch services when a contact
// starts (tpcshrd.h): no press-and-hold, which holds a press back to tell it
// from a right click, no tap or barrel feedback, no flicks.
constexpr UINT kQuerySystemGestureStatus = 0x02CC;
constexpr LRESULT kNoSystemGestures = 0x1 | 0x8 | 0x10 | 0x10000;

// The same asked of Windows 8 and later, window by window.
void TurnOffPointerFeedback(HWND window);

// Buttons held by a pointer's flags: a pen's tip in contact, or a finger,
// is the left button; a pen's barrel button the right.
int PointerButtons(POINTER_FLAGS flags);

// A press or release of a button other than the tip, if the change is one.
struct ButtonChange {
  PointerAction action;
  int button;
};
std::optional<ButtonChange> BarrelChange(POINTER_BUTTON_CHANGE_TYPE change);

// Where a pointer's frames fall on the screen and in the client area.
class PointerPlace {
 public:
  // `device` may be null: whole-pixel positions then.
  PointerPlace(HWND window, HANDLE device);
  PointerFrame Frame(const POINTER_INFO& info) const;

 private:
  POINT origin_{0, 0};
  std::optional<DeviceMapping> mapping_;
};

// Windows' history of one pointer, for the message in hand.
class SystemPointerHistory final : public PointerHistorySource {
 public:
  explicit SystemPointerHistory(const PointerPlace& place) : place_(place) {}
  int Read(std::uint32_t pointer, std::span<PointerFrame> out) const override;

 private:
  const PointerPlace& place_;
};

// Where and when the message in hand happened, as the pointer history has it.
MovePoint MessagePoint();
