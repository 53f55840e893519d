#pragma once

#include <QPointF>
#include <QWindow>

// Qt's own entry to its normal input path, the one QTest uses, here with
// fractional positions and explicit button state. Delivery is synchronous.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button,
                                      QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE
