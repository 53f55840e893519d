#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

// Closes a window, as its close button would, when another client destroys
// it on the X server (a session manager, a tool that closes windows): Qt's
// X11 platform forgets the window then, and the program would run on without
// one. Install only where the platform is xcb.
class X11DestroyWatch : public QAbstractNativeEventFilter {
 public:
  explicit X11DestroyWatch(QWidget* window);
  ~X11DestroyWatch() override;
  X11DestroyWatch(const X11DestroyWatch&) = delete;
  X11DestroyWatch& operator=(const X11DestroyWatch&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QPointer<QWidget> window_;
};
