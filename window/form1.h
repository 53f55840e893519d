#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

#include "sketch_surface.h"
#include "stroke_tracking.h"

class X11DestroyWatch;

// A blank canvas of that many device pixels, or a null image when the memory
// cannot be had.
using CanvasAllocator = std::function<QImage(QSize)>;

// The one window. Input is stored as strokes and drawn at once into a canvas
// of device pixels; paintEvent only copies damaged parts of that canvas to the
// screen, so covering, minimising, resizing or a change of screen never loses
// the picture.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // `allocate` makes every canvas; by default a 32-bit RGB QImage.
  explicit Form1(QWidget* parent = nullptr, CanvasAllocator allocate = {});
  ~Form1() override;

  // The picture so far, one pixel per device pixel. It covers the window and
  // everything drawn, so it may be larger than the window; it is at the
  // window's ratio unless memory for a canvas at that ratio ran out.
  QImage Canvas() const { return canvas_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Drags that Qt keeps from the window's widget, on the window itself.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A move with `buttons` held at a logical position.
  void Track(int buttons, QPointF position);
  // How the canvas maps centimetres to its pixels.
  CanvasScale Scale() const;
  // A logical-pixel position in the window in centimetres, as the handlers
  // see it.
  CmPoint ToCm(QPointF logical) const;
  // Makes the canvas cover the window and everything drawn, at the window's
  // current device pixel ratio. Keeps the old canvas when a new one cannot
  // be had.
  void EnsureCanvas();

  CanvasAllocator allocate_;
  QImage canvas_;
  DeviceRect drawn_;  // on the canvas, in its pixels
  SketchSurface surface_;
  Stroke stroke_;
  StrokeLog log_;
  bool leftPressed_ = false;                       // a left press seen and not yet released
  std::unique_ptr<X11DestroyWatch> destroyWatch_;  // on the xcb platform only
};

// The logical-pixel rectangle to update for a box of device pixels at
// `devicePixelRatio`: every logical pixel that any of them touches.
QRect UpdateRect(const DeviceRect& damage, qreal devicePixelRatio);
