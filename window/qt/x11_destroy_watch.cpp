/*
 * Watches the application's raw xcb events for the destruction of one widget's native window and
 * answers with a queued close.
 */
#include "window/qt/x11_destroy_watch.h"

#include <xcb/xcb.h>
#include <QCoreApplication>
#include <QMetaObject>

X11DestroyWatch::X11DestroyWatch(QWidget* window) : window_(window) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11DestroyWatch::~X11DestroyWatch() {
  // The application object may already be gone here.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11DestroyWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  // Unlike winId(), internalWinId() never creates a native window; it is 0 while there is none.
  if (eventType != "xcb_generic_event_t" || !window_ || !window_->internalWinId()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit only marks events sent through SendEvent: 0x91 also counts as 0x11, destroy
  // notify.
  if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
  const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
  if (destroyed->window == static_cast<xcb_window_t>(window_->internalWinId())) {
    // After Qt has handled the event, so that closing does not touch the
    // window that is gone.
    QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
  }
  return false;
}
