#pragma once

#include <QImage>
#include <QRect>
#include <QTimer>
#include <QTouchEvent>
#include <QWidget>

#include <memory>

#include "window/sketch/pointer_input.h"
#include "window/sketch/sketch.h"

class X11DestroyWatch;

// The one window. It hands its size, its scale and its input to the sketch,
// which draws into a canvas of device pixels; paintEvent only copies damaged
// parts of that canvas to the screen, so covering, minimising, resizing or a
// change of screen never loses the picture.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // `memory` gives the sketch its canvases and log; by default the heap.
  explicit Form1(QWidget* parent = nullptr, SketchMemory* memory = nullptr);
  ~Form1() override;

  // A copy of the picture so far, one pixel per device pixel. It covers the
  // window and everything drawn, so it may be larger than the window; it is
  // at the window's ratio unless memory for a canvas at that ratio ran out,
  // and resampled while the exact picture at a new ratio is drawn.
  QImage Canvas() const;
  // Whether the exact picture at a new ratio is still being drawn.
  bool Redrawing() const { return sketch_->Redrawing(); }
  // Waits for that picture and shows it.
  void FinishRedraw();

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void tabletEvent(QTabletEvent* event) override;
  // Drags that Qt keeps from the window's widget, on the window itself, and
  // a pen leaving proximity, which Qt tells the application.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A mouse event's meaning, from the mouse only: Qt's mouse events made
  // from pen and touch are left alone, as those come on their own.
  void Mouse(PointerAction action, const QMouseEvent& event, QPointF logical);
  void Touch(const QTouchEvent& event);
  // Hands the sketch a pointer event, with the window's size and scale first.
  void Deliver(const PointerEvent& event);
  CmPoint ToCm(QPointF logical) const;
  // Tells the sketch the window's size and scale.
  void SyncView();
  // Asks for a repaint of what the sketch changed.
  void Invalidate();
  // Keeps the window at its own size whole in device pixels at its ratio,
  // unless its size is neither its own nor the one it gave itself.
  void FitOwnSize();
  // Input or a finished redraw: once the window has been idle a while, the
  // heap's free memory goes back to the system. A burst of reports leaves
  // the toolkit's queue of them freed but held otherwise.
  void Busy();

  std::unique_ptr<Sketch> sketch_;
  PointerInput input_;
  bool leftPressed_ = false;                       // a left press seen and not yet released
  std::unique_ptr<X11DestroyWatch> destroyWatch_;  // on the xcb platform only
  QSize ownSize_;          // the client area's size in logical pixels at this screen's dpi
  QSize fittedSize_;       // the size FitOwnSize last gave the window
  qreal fittedRatio_ = 0;  // the ratio it was fitted to
  bool refitted_ = false;  // fitted again at that ratio after its own size came back
  QTimer idle_;
  bool busySinceIdle_ = false;
  qreal syncedRatio_ = 0;    // the ratio last handed to the sketch
  bool syncPosted_ = false;  // a SyncView posted by paintEvent and not yet run
};

// The logical-pixel rectangle to update for a box of device pixels at
// `devicePixelRatio`: every logical pixel that any of them touches.
QRect UpdateRect(const DeviceRect& damage, qreal devicePixelRatio);

// The logical length nearest `logical` (the longer of two as near) whose
// length at `devicePixelRatio` is a whole number of device pixels; within
// 120 pixels there always is one at a Wayland scale (a multiple of 1/120).
// A compositor places each edge of a window on a device pixel, so a window
// of a fractional device size is resampled at some positions. `logical`
// itself when none lies that near.
int WholeDeviceLength(int logical, qreal devicePixelRatio);
