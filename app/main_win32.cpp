/*
 * Opens the Win32 window and pumps its thread's messages until WM_QUIT.
 */
#include "app/out_of_memory.h"
#include "window/win32/form1.h"  // with <windows.h>, after the drawing headers

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  EndOnOutOfMemory();
  Form1 window(instance);
  if (!window.Handle()) return 1;
  ShowWindow(window.Handle(), showCommand);
  MSG message;
  // GetMessageW returns -1 on failure, which a plain nonzero test would take for a message.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
