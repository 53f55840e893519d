#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include "sketch_surface.h"
#include "stroke_tracking.h"

// The one window. Input is stored as strokes and drawn at once into a canvas
// of device pixels; paintEvent only copies damaged parts of that canvas to the
// screen, so covering, minimising or resizing never loses the picture.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);

  // The picture so far, one pixel per device pixel. It never shrinks, so it
  // may be larger than the window.
  QImage Canvas() const { return canvas_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // How the canvas maps centimetres to its pixels.
  CanvasScale Scale() const;
  // A logical-pixel position in the window in centimetres, as the handlers
  // see it.
  CmPoint ToCm(QPointF logical) const;
  // Makes the canvas cover the window at its current device pixel ratio.
  void EnsureCanvas();

  QImage canvas_;
  SketchSurface surface_;
  Stroke stroke_;
};

// The logical-pixel rectangle to update for a box of device pixels at
// `devicePixelRatio`: every logical pixel that any of them touches.
QRect UpdateRect(const DeviceRect& damage, qreal devicePixelRatio);
