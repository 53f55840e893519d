#include "form1.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "x11_destroy_watch.h"

namespace {

constexpr QColor kBackground{kBackgroundColor.red, kBackgroundColor.green, kBackgroundColor.blue};

// A base size, in logical pixels, from which a window manager that honours
// size increments (openbox does) reaches `logical` at `ratio`. Qt's xcb
// platform (6.4 and 6.8) announces, even when none is set, an increment of
// one logical pixel in device pixels, rounded (2 at ratio 1.5), counted from
// the base in device pixels, rounded; from its default base of -1 logical
// pixel, 951 device pixels at 1.5 are out of reach and the window comes out
// one pixel short. Never 0: a zero base is not announced at all.
int BaseFor(int logical, double ratio) {
  const int step = std::max(1, qRound(ratio));
  const int device = qRound(logical * ratio);
  int base = 1;
  while ((device - qRound(base * ratio)) % step != 0) ++base;
  return base;
}

int ButtonBits(Qt::MouseButtons buttons) {
  return (buttons & Qt::LeftButton ? kLeftButton : 0) |
         (buttons & Qt::RightButton ? kRightButton : 0) |
         (buttons & Qt::MiddleButton ? kMiddleButton : 0);
}

}  // namespace

Form1::Form1(QWidget* parent, CanvasAllocator allocate)
    : QWidget(parent), allocate_(std::move(allocate)) {
  if (!allocate_) allocate_ = [](QSize size) { return QImage(size, QImage::Format_RGB32); };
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
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    destroyWatch_ = std::make_unique<X11DestroyWatch>(this);
  }
}

Form1::~Form1() = default;

CanvasScale Form1::Scale() const {
  const QScreen* screen = this->screen();
  // The canvas's own ratio: it lags the window's while memory for a canvas
  // at the new one is short.
  const qreal dpr = canvas_.isNull() ? devicePixelRatio() : canvas_.devicePixelRatio();
  return {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY(), dpr};
}

CmPoint Form1::ToCm(QPointF logical) const {
  const CanvasScale scale = Scale();
  return {CmFromLogical(logical.x(), scale.dpiX), CmFromLogical(logical.y(), scale.dpiY)};
}

// A change of ratio redraws every stroke from the log rather than resampling
// the old canvas: the picture at the new ratio is then exactly what drawing it
// there would have given, and going back gives the old picture again. The log
// costs far less than the canvas it stands for.
void Form1::EnsureCanvas() {
  const qreal dpr = devicePixelRatio();
  const bool sameRatio = !canvas_.isNull() && canvas_.devicePixelRatio() == dpr;
  // What was drawn, at the new ratio.
  const qreal rescale = canvas_.isNull() ? 1.0 : dpr / canvas_.devicePixelRatio();
  const int drawnRight = static_cast<int>(std::ceil(drawn_.right * rescale));
  const int drawnBottom = static_cast<int>(std::ceil(drawn_.bottom * rescale));
  const QSize wanted(std::max(static_cast<int>(std::ceil(width() * dpr)), drawnRight),
                     std::max(static_cast<int>(std::ceil(height() * dpr)), drawnBottom));
  if (sameRatio && canvas_.width() >= wanted.width() && canvas_.height() >= wanted.height()) {
    // Shrinks only when that at least halves it, so that a window made
    // smaller step by step is not copied at every step.
    const qint64 area = qint64{canvas_.width()} * canvas_.height();
    if (area <= 2 * qint64{wanted.width()} * wanted.height()) return;
  }

  QImage next = allocate_(wanted);
  // Out of memory: the old canvas stays, and drawing clips to what it covers.
  if (next.isNull()) return;
  next.fill(kBackground);
  next.setDevicePixelRatio(dpr);
  if (sameRatio) {
    // Beyond `wanted` there is only background.
    QPainter painter(&next);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), canvas_);
  } else {
    // Also what was tracked while there was no canvas at all.
    const CanvasScale scale = Scale();
    SketchSurface redraw({reinterpret_cast<std::uint32_t*>(next.bits()), next.width(),
                          next.height(), next.bytesPerLine() / 4},
                         {scale.dpiX, scale.dpiY, dpr});
    log_.Replay(redraw);
    drawn_ = redraw.TakeDamage();
    update();
  }
  canvas_ = next;
}

void Form1::mousePressEvent(QMouseEvent* event) {
  const int button = ButtonBits(event->button());
  MouseDown(stroke_, button);
  if (button & kLeftButton) {
    log_.Press();
    leftPressed_ = true;
  }
}

void Form1::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftPressed_ = false;
}

void Form1::showEvent(QShowEvent*) {
  // Installing again only moves the filter to the front.
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  // Size hints reach the window system only once the window exists.
  const double ratio = devicePixelRatio();
  setBaseSize(BaseFor(width(), ratio), BaseFor(height(), ratio));
}

// On X11 a drag begun where nobody grabs the pointer (the bare root window,
// with no window manager) reaches the window with the left button held, as
// the server reports it, but with no press: Qt hands such moves to no
// widget. They are tracked here, from the last position, as the moves of
// any drag.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched != windowHandle() || event->type() != QEvent::MouseMove || leftPressed_) {
    return false;
  }
  const auto* move = static_cast<QMouseEvent*>(event);
  if (!(move->buttons() & Qt::LeftButton)) return false;
  Track(ButtonBits(move->buttons()), move->position());
  return true;
}

// A double-click's second press starts a new stroke like any other press.
void Form1::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void Form1::mouseMoveEvent(QMouseEvent* event) {
  Track(ButtonBits(event->buttons()), event->position());
}

void Form1::Track(int buttons, QPointF logical) {
  // Asked first, so that a move that draws nothing spares the canvas work.
  if (!TracksMove(buttons)) return;
  EnsureCanvas();
  // bits() also unshares the canvas from any copy handed out by Canvas().
  surface_.Attach({reinterpret_cast<std::uint32_t*>(canvas_.bits()), canvas_.width(),
                   canvas_.height(), canvas_.bytesPerLine() / 4},
                  Scale());
  const CmPoint position = ToCm(logical);
  TrackMove(stroke_, surface_, position);
  log_.Move(position);

  const DeviceRect damage = surface_.TakeDamage();
  drawn_.Unite(damage);
  if (!damage.IsEmpty()) update(UpdateRect(damage, canvas_.devicePixelRatio()));
}

void Form1::paintEvent(QPaintEvent*) {
  EnsureCanvas();
  // The whole canvas at its own ratio, 1:1; the event's clip limits the copy.
  // Copying sub-rectangles would resample at fractional ratios.
  QPainter painter(this);
  // Short of memory the canvas may not cover the window.
  if (!QRectF(QPointF(0, 0), canvas_.deviceIndependentSize()).contains(rect())) {
    painter.fillRect(rect(), kBackground);
  }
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
