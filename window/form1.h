#pragma once

#include <QImage>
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

  // A logical-pixel position in the window in centimetres, as the handlers
  // see it.
  CmPoint ToCm(QPointF logical) const;

  // How the canvas maps centimetres to its pixels.
  CanvasScale Scale() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Makes the canvas cover the window at its current device pixel ratio.
  void EnsureCanvas();

  QImage canvas_;
  SketchSurface surface_;
  Stroke stroke_;
};
