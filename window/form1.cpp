#include "form1.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr QColor kBackground{kBackgroundColor.red, kBackgroundColor.green, kBackgroundColor.blue};
// The client area is 9795 x 9510 twips (1/1440 inch).
constexpr double kClientWidthInches = 9795.0 / 1440.0;
constexpr double kClientHeightInches = 9510.0 / 1440.0;

int ButtonBits(Qt::MouseButtons buttons) {
  return (buttons & Qt::LeftButton ? kLeftButton : 0) |
         (buttons & Qt::RightButton ? kRightButton : 0) |
         (buttons & Qt::MiddleButton ? kMiddleButton : 0);
}

}  // namespace

Form1::Form1(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Form1"));
  // Every pointer report is drawn; merged moves would change the picture
  // depending on how busy the machine is. The xcb plugin turns merging on
  // while QApplication is constructed, so it is turned off here, later.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);

  // paintEvent covers every pixel from the canvas.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);

  const QScreen* screen = this->screen();
  const QSize client(qRound(kClientWidthInches * screen->logicalDotsPerInchX()),
                     qRound(kClientHeightInches * screen->logicalDotsPerInchY()));
  resize(client);
  // Centred, but never above or left of the available area: on a screen
  // smaller than the window the title bar and its buttons stay reachable,
  // and the window runs past the bottom or right edge instead.
  const QRect available = screen->availableGeometry();
  move(available.x() + std::max(0, (available.width() - client.width()) / 2),
       available.y() + std::max(0, (available.height() - client.height()) / 2));

  ResetStroke(stroke_);
}

CanvasScale Form1::Scale() const {
  const QScreen* screen = this->screen();
  return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY(), devicePixelRatio()};
}

CmPoint Form1::ToCm(QPointF logical) const {
  const CanvasScale scale = Scale();
  return {CmFromLogical(logical.x(), scale.dpiX), CmFromLogical(logical.y(), scale.dpiY)};
}

void Form1::EnsureCanvas() {
  const qreal dpr = devicePixelRatio();
  const int width = static_cast<int>(std::ceil(this->width() * dpr));
  const int height = static_cast<int>(std::ceil(this->height() * dpr));
  const bool sameRatio = !canvas_.isNull() && canvas_.devicePixelRatio() == dpr;
  if (sameRatio && canvas_.width() >= width && canvas_.height() >= height) return;

  // Grow only, so a window made smaller and larger again shows what was there.
  QImage grown(sameRatio ? std::max(width, canvas_.width()) : width,
               sameRatio ? std::max(height, canvas_.height()) : height, QImage::Format_RGB32);
  grown.fill(kBackground);
  grown.setDevicePixelRatio(dpr);
  if (!canvas_.isNull()) {
    // Logical placement keeps the picture where it was when the ratio changes.
    QPainter painter(&grown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), canvas_);
  }
  canvas_ = grown;
}

void Form1::mousePressEvent(QMouseEvent* event) { MouseDown(stroke_, ButtonBits(event->button())); }

// A double-click's second press starts a new stroke like any other press.
void Form1::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void Form1::mouseMoveEvent(QMouseEvent* event) {
  // Asked first, so that a move that draws nothing spares the canvas work.
  if (!TracksMove(ButtonBits(event->buttons()))) return;
  EnsureCanvas();
  // bits() also unshares the canvas from any copy handed out by Canvas().
  surface_.Attach({reinterpret_cast<std::uint32_t*>(canvas_.bits()), canvas_.width(),
                   canvas_.height(), canvas_.bytesPerLine() / 4},
                  Scale());
  TrackMove(stroke_, surface_, ToCm(event->position()));

  const DeviceRect damage = surface_.TakeDamage();
  if (!damage.IsEmpty()) update(UpdateRect(damage, canvas_.devicePixelRatio()));
}

void Form1::paintEvent(QPaintEvent*) {
  EnsureCanvas();
  // The whole canvas at its own ratio, 1:1; the event's clip limits the copy.
  // Copying sub-rectangles would resample at fractional ratios.
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), canvas_);
}

void Form1::resizeEvent(QResizeEvent*) { EnsureCanvas(); }

QRect UpdateRect(const DeviceRect& damage, qreal devicePixelRatio) {
  if (damage.IsEmpty()) return {};
  const int left = static_cast<int>(std::floor(damage.left / devicePixelRatio));
  const int top = static_cast<int>(std::floor(damage.top / devicePixelRatio));
  const int right = static_cast<int>(std::ceil(damage.right / devicePixelRatio));
  const int bottom = static_cast<int>(std::ceil(damage.bottom / devicePixelRatio));
  // Width and height, not QRect's inclusive bottom-right corner.
  return {left, top, right - left, bottom - top};
}
