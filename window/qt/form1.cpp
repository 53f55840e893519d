#include "window/qt/form1.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "window/qt/x11_destroy_watch.h"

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

Form1::Form1(QWidget* parent, SketchMemory* memory) : QWidget(parent) {
  SketchOptions options;
  if (memory) options.memory = memory;
  // The redraw at a new ratio ends on another thread; its picture is swapped
  // in on this one. Posted to this object, the call is dropped once it is gone.
  options.wake = [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          sketch_->Poll();
          Invalidate();
          Busy();
        },
        Qt::QueuedConnection);
  };
  sketch_ = std::make_unique<Sketch>(std::move(options));
  // Restarted at most once a period while busy, not at every report.
  idle_.setSingleShot(true);
  idle_.setInterval(500);
  connect(&idle_, &QTimer::timeout, this, [this] {
    if (std::exchange(busySinceIdle_, false)) {
      idle_.start();
      return;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  });
  setWindowTitle(QStringLiteral("Form1"));
  // Every pointer report is drawn; merged moves would change the picture
  // depending on how busy the machine is. The xcb plugin turns merging on
  // while QApplication is constructed, so it is turned off here, later.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);

  // paintEvent covers every pixel from the canvas.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Fingers come as touch points, so that each one is told apart.
  setAttribute(Qt::WA_AcceptTouchEvents);
  // Qt tells the application, not a window, that a pen left proximity.
  QCoreApplication::instance()->installEventFilter(this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);

  const QScreen* screen = this->screen();
  const QSize client(qRound(kClientWidthInches * screen->logicalDotsPerInchX()),
                     qRound(kClientHeightInches * screen->logicalDotsPerInchY()));
  resize(client);
  ownSize_ = fittedSize_ = client;
  // Centred, but never above or left of the available area: on a screen
  // smaller than the window the title bar and its buttons stay reachable,
  // and the window runs past the bottom or right edge instead.
  const QRect available = screen->availableGeometry();
  move(available.x() + std::max(0, (available.width() - client.width()) / 2),
       available.y() + std::max(0, (available.height() - client.height()) / 2));

  SyncView();
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    destroyWatch_ = std::make_unique<X11DestroyWatch>(this);
  }
}

// The redraw's threads end before the window does.
Form1::~Form1() { sketch_.reset(); }

QImage Form1::Canvas() const {
  const PixelCanvas& pixels = sketch_->Pixels();
  if (!pixels.bits) return {};
  QImage copy = QImage(reinterpret_cast<const uchar*>(pixels.bits), pixels.width, pixels.height,
                       pixels.stride * 4, QImage::Format_RGB32)
                    .copy();
  copy.setDevicePixelRatio(sketch_->Scale().devicePixelRatio);
  return copy;
}

void Form1::FinishRedraw() {
  sketch_->FinishRedraw();
  Invalidate();
}

void Form1::SyncView() {
  const QScreen* screen = this->screen();
  const qreal ratio = devicePixelRatio();
  syncedRatio_ = ratio;
  sketch_->SetView({static_cast<double>(width()),
                    static_cast<double>(height()),
                    {screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY(), ratio}});
  Invalidate();
  // Not from inside a paint event, where a new ratio often shows first. A
  // compositor may hand the window its unfitted size back (KWin configures it
  // with the size it was first shown at when it activates it): fitted again,
  // once for each ratio, so that a compositor that insists is not fought.
  const bool handedBack = size() == ownSize_ && fittedSize_ != ownSize_ && !refitted_;
  if (ratio != fittedRatio_ || handedBack) {
    refitted_ = ratio == fittedRatio_;
    fittedRatio_ = ratio;
    QMetaObject::invokeMethod(this, &Form1::FitOwnSize, Qt::QueuedConnection);
  }
}

// Only on Wayland does the compositor scale a window laid out in logical
// pixels; Qt takes a fractional scale there from 6.5 on (6.4 draws at the
// next whole ratio, which the compositor scales down). On X11 and Windows the
// window is sized in device pixels and shows them as drawn.
void Form1::FitOwnSize() {
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
      (size() != fittedSize_ && size() != ownSize_)) {
    return;
  }
  const qreal ratio = devicePixelRatio();
  fittedSize_ = QSize(WholeDeviceLength(ownSize_.width(), ratio),
                      WholeDeviceLength(ownSize_.height(), ratio));
  if (size() != fittedSize_) resize(fittedSize_);
}

void Form1::Invalidate() {
  const DeviceRect damage = sketch_->TakeDamage();
  if (!damage.IsEmpty()) update(UpdateRect(damage, sketch_->Scale().devicePixelRatio));
}

CmPoint Form1::ToCm(QPointF logical) const {
  const QScreen* screen = this->screen();
  return {CmFromLogical(logical.x(), screen->logicalDotsPerInchX()),
          CmFromLogical(logical.y(), screen->logicalDotsPerInchY())};
}

void Form1::Deliver(const PointerEvent& event) {
  SyncView();
  sketch_->Take(input_.Read(event));
  Invalidate();
  Busy();
}

void Form1::Busy() {
  busySinceIdle_ = true;
  if (!idle_.isActive()) idle_.start();
}

void Form1::Mouse(PointerAction action, const QMouseEvent& event, QPointF logical) {
  if (event.source() != Qt::MouseEventNotSynthesized) return;
  // A move that draws nothing spares the view check.
  if (action == PointerAction::kMove && !TracksMove(ButtonBits(event.buttons()))) return;
  Deliver({PointerKind::kMouse, action, ButtonBits(event.button()), ButtonBits(event.buttons()), 0,
           ToCm(logical)});
}

// The window's own coordinates, which Form1 shares as a top-level widget:
// Qt 6.4 rounds a widget event's position to whole logical pixels, but not
// its position in the window, so every device pixel and a pen's sub-pixel
// positions reach the sketch. Qt 6.8 gives both exactly.
void Form1::mousePressEvent(QMouseEvent* event) {
  Mouse(PointerAction::kPress, *event, event->scenePosition());
  if (event->button() == Qt::LeftButton) leftPressed_ = true;
}

void Form1::mouseReleaseEvent(QMouseEvent* event) {
  Mouse(PointerAction::kRelease, *event, event->scenePosition());
  if (event->button() == Qt::LeftButton) leftPressed_ = false;
}

// A double-click's second press starts a new stroke like any other press.
void Form1::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void Form1::mouseMoveEvent(QMouseEvent* event) {
  Mouse(PointerAction::kMove, *event, event->scenePosition());
}

// Taken, so that Qt makes no mouse events of it.
void Form1::tabletEvent(QTabletEvent* event) {
  event->accept();
  const PointerKind kind = event->pointerType() == QPointingDevice::PointerType::Eraser
                               ? PointerKind::kEraser
                               : PointerKind::kPen;
  const PointerAction action = event->type() == QEvent::TabletPress     ? PointerAction::kPress
                               : event->type() == QEvent::TabletRelease ? PointerAction::kRelease
                                                                        : PointerAction::kMove;
  Deliver({kind, action, ButtonBits(event->button()), ButtonBits(event->buttons()), 0,
           ToCm(event->position())});
}

void Form1::Touch(const QTouchEvent& event) {
  if (event.type() == QEvent::TouchCancel) {
    Deliver({PointerKind::kTouch, PointerAction::kCancel, 0, 0, 0, {}});
    return;
  }
  for (const QEventPoint& point : event.points()) {
    PointerAction action = PointerAction::kMove;
    if (point.state() == QEventPoint::Pressed) action = PointerAction::kPress;
    if (point.state() == QEventPoint::Released) action = PointerAction::kRelease;
    if (point.state() == QEventPoint::Stationary) continue;
    Deliver({PointerKind::kTouch, action, 0, 0, point.id(), ToCm(point.position())});
  }
}

bool Form1::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      const auto* touch = static_cast<QTouchEvent*>(event);
      // A touchpad's fingers move the pointer; the system makes mouse input of them.
      if (touch->device()->type() != QInputDevice::DeviceType::TouchScreen) break;
      Touch(*touch);
      event->accept();
      return true;
    }
    default: break;
  }
  return QWidget::event(event);
}

void Form1::showEvent(QShowEvent*) {
  // Installing again only moves the filter to the front.
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  // Size hints reach the window system only once the window exists.
  const double ratio = devicePixelRatio();
  setBaseSize(BaseFor(width(), ratio), BaseFor(height(), ratio));
  SyncView();
}

// On X11 a drag begun where nobody grabs the pointer (the bare root window,
// with no window manager) reaches the window with the left button held, as
// the server reports it, but with no press: Qt hands such moves to no
// widget. They are tracked here, from the last position, as the moves of
// any drag.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::TabletLeaveProximity) {
    Deliver({PointerKind::kPen, PointerAction::kLeave, 0, 0, 0, {}});
    return false;
  }
  if (watched != windowHandle() || event->type() != QEvent::MouseMove || leftPressed_) {
    return false;
  }
  const auto* move = static_cast<QMouseEvent*>(event);
  if (!(move->buttons() & Qt::LeftButton) || move->source() != Qt::MouseEventNotSynthesized) {
    return false;
  }
  Mouse(PointerAction::kMove, *move, move->position());
  return true;
}

void Form1::paintEvent(QPaintEvent* event) {
  // A new ratio often shows first here, and on X11 (Qt 6.4) before the
  // window's logical size follows it: a moved window keeps its device size,
  // so the resize comes next. Planned now, the canvas would be had, filled
  // and painted for the old logical size at the new ratio (four times the
  // window at twice the density), then copied again at that resize. This
  // one paint shows the canvas as it is, scaled; the view follows from the
  // resize, or else from the call posted here.
  if (devicePixelRatio() == syncedRatio_) {
    SyncView();
  } else if (!syncPosted_) {
    syncPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          syncPosted_ = false;
          SyncView();
        },
        Qt::QueuedConnection);
  }
  QPainter painter(this);
  if (!painter.isActive()) return;
  const PixelCanvas& pixels = sketch_->Pixels();
  const qreal ratio = sketch_->Scale().devicePixelRatio;
  // Short of memory the canvas may not cover the window.
  const bool uncovered =
      !pixels.bits || !QRectF(0, 0, pixels.width / ratio, pixels.height / ratio).contains(rect());
  // Wraps the canvas without copying it; one owner, so setting its ratio
  // does not copy it either.
  QImage canvas;
  if (pixels.bits) {
    canvas = QImage(reinterpret_cast<uchar*>(pixels.bits), pixels.width, pixels.height,
                    pixels.stride * 4, QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
  }
  // Until the view follows a new ratio the canvas is scaled, which costs
  // far more than a copy: only what was drawn is, and the background beyond
  // it, which is all the canvas holds there, is filled.
  const qreal painted = devicePixelRatio();
  const bool scaled = painted != ratio;
  const QRect drawn = scaled ? UpdateRect(sketch_->Drawn(), ratio) : QRect();
  // The whole canvas at its own ratio, 1:1, under one clip rectangle of at
  // most 64 device rows at a time; copying sub-rectangles would resample at
  // fractional ratios. Under a clip of several rectangles, or for 96 rows or
  // more, Qt's raster engine hands the copy to its thread pool and waits,
  // for good when the pool cannot start a thread (Qt 6.4 and 6.8 alike).
  const int band = std::max(1, static_cast<int>(64 / std::max(ratio, painted)));
  for (const QRect& part : event->region()) {
    for (int top = part.top(); top <= part.bottom(); top += band) {
      const QRect clip(part.left(), top, part.width(), std::min(band, part.bottom() + 1 - top));
      painter.setClipRect(clip);
      if (uncovered || scaled) painter.fillRect(rect(), kBackground);
      if (!pixels.bits || (scaled && !drawn.intersects(clip))) continue;
      if (scaled) painter.setClipRect(drawn, Qt::IntersectClip);
      painter.drawImage(QPoint(0, 0), canvas);
    }
  }
}

void Form1::resizeEvent(QResizeEvent*) { SyncView(); }

QRect UpdateRect(const DeviceRect& damage, qreal devicePixelRatio) {
  if (damage.IsEmpty()) return {};
  const int left = static_cast<int>(std::floor(damage.left / devicePixelRatio));
  const int top = static_cast<int>(std::floor(damage.top / devicePixelRatio));
  const int right = static_cast<int>(std::ceil(damage.right / devicePixelRatio));
  const int bottom = static_cast<int>(std::ceil(damage.bottom / devicePixelRatio));
  // Width and height, not QRect's inclusive bottom-right corner.
  return {left, top, right - left, bottom - top};
}

int WholeDeviceLength(int logical, qreal devicePixelRatio) {
  const auto whole = [&](int length) {
    const double device = length * devicePixelRatio;
    return length > 0 && std::abs(device - std::round(device)) < 1e-6;
  };
  for (int away = 0; away <= 120; ++away) {
    if (whole(logical + away)) return logical + away;
    if (whole(logical - away)) return logical - away;
  }
  return logical;
}
