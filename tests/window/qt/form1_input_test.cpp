// The window driven as a platform plugin drives it: mouse, pen, eraser and
// touch reports enter Qt's own input path (QWindowSystemInterface) and reach
// the window as Qt delivers them. Each row's picture must be what the
// reference draws for the mouse drag through the positions that should draw.

#include <QCoreApplication>
#include <QDebug>
#include <QMap>
#include <QPointingDevice>
#include <QScreen>
#include <QTest>
#include <QWindow>

// Qt's private API, as platform plugins enter input with it.
#include <QtGui/private/qhighdpiscaling_p.h>
#include <qpa/qwindowsysteminterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/picture_diff.h"
#include "tests/support/qt_input.h"
#include "tests/support/reference_sketch.h"
#include "window/qt/form1.h"

namespace {

using Path = std::vector<QPointF>;

double Quarter(double v) { return std::round(v * 4) / 4; }

// Paths in logical pixels. Positions between pixels, so that a window that
// rounds them draws another picture.
Path Named(const QString& name) {
  Path path;
  for (int i = 0; i <= 40; ++i) {
    if (name == "a") path.emplace_back(40.25 + 6.5 * i, 150.75 + Quarter(80 * std::sin(i / 6.0)));
    if (name == "b") path.emplace_back(350.75 + 6.25 * i, 420.25 - Quarter(90 * std::sin(i / 7.0)));
    if (name == "c") path.emplace_back(300.25 - 6.5 * i, 520.5 + Quarter(40 * std::cos(i / 5.0)));
    // On odd device pixels at ratio 2.
    if (name == "h") path.emplace_back(120.5 + 5 * i, 300.5 + 5 * (i % 3));
  }
  return path;
}

// Qt's input path as a platform plugin enters it, with positions in the
// window's logical pixels. A stroke's first position is where it presses;
// each move goes along a path from its second position on, as a move to the
// press position would bring nothing new.
class Driver {
 public:
  struct Stylus {
    const QPointingDevice* device;
    Qt::MouseButtons buttons;
    QPointF at;
  };

  Driver(QWindow* window, ulong& clock, const QPointingDevice* pen, const QPointingDevice* eraser,
         const QPointingDevice* touch)
      : window_(window), clock_(clock), pen_{pen, {}, {}}, eraser_{eraser, {}, {}}, touch_(touch) {}

  // Runs a script such as "pen in a; pen down a; pen move a; pen up; pen out".
  void Run(const QString& script) {
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
      const QStringList w = step.simplified().split(' ');
      const QString device = w[0];
      const QString what = w.value(1);
      const Path path = Named(w.value(2));
      if ((what == "down" || what == "move" || what == "in") && path.empty()) {
        QFAIL(qPrintable("no path in step: " + step));
      }
      if (device == "mouse") {
        if (what == "down") {
          Mouse(QEvent::MouseButtonPress, Qt::LeftButton, path.front());
        } else if (what == "move") {
          Along(path, [&](QPointF at) { Mouse(QEvent::MouseMove, Qt::NoButton, at); });
        } else if (what == "up") {
          Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, mouseAt_);
        } else {
          QFAIL(qPrintable("unknown step: " + step));
        }
      } else if (device == "pen" || device == "eraser") {
        Stylus& stylus = device == "pen" ? pen_ : eraser_;
        if (what == "in" || what == "out") {
          if (what == "in") stylus.at = path.front();
          QWindowSystemInterface::handleTabletEnterLeaveProximityEvent(
              window_, Tick(), stylus.device, what == "in", Local(stylus.at), Global(stylus.at),
              stylus.buttons);
        } else if (what == "down") {
          stylus.buttons |= Qt::LeftButton;
          Tablet(stylus, path.front());
        } else if (what == "move") {
          Along(path, [&](QPointF at) { Tablet(stylus, at); });
        } else if (what == "up") {
          stylus.buttons &= ~Qt::MouseButtons(Qt::LeftButton);
          Tablet(stylus, stylus.at);
        } else if (what == "barrel") {  // "barrel down" or "barrel up"
          stylus.buttons.setFlag(Qt::MiddleButton, w.value(2) == "down");
          Tablet(stylus, stylus.at);
        } else {
          QFAIL(qPrintable("unknown step: " + step));
        }
      } else if (device.startsWith("finger")) {
        const int id = device.mid(6).toInt();
        if (what == "down") {
          Touch(id, QEventPoint::Pressed, path.front());
        } else if (what == "move") {
          Along(path, [&](QPointF at) { Touch(id, QEventPoint::Updated, at); });
        } else if (what == "up") {
          Touch(id, QEventPoint::Released, fingers_.value(id));
        } else {
          QFAIL(qPrintable("unknown step: " + step));
        }
      } else if (device == "touch" && what == "cancel") {
        QWindowSystemInterface::handleTouchCancelEvent(window_, Tick(), touch_);
        fingers_.clear();
      } else {
        QFAIL(qPrintable("unknown step: " + step));
      }
    }
  }

  // Whether the row let go of everything, as the next row must start so.
  bool NothingHeld() const {
    return !held_ && !pen_.buttons && !eraser_.buttons && fingers_.isEmpty();
  }

 private:
  template <typename Report>
  static void Along(const Path& path, Report report) {
    for (std::size_t i = 1; i < path.size(); ++i) report(path[i]);
  }
  // One clock for the whole run: far-apart times keep presses from turning
  // into double-clicks, also with the last press of the row before.
  ulong Tick() { return clock_ += 5000; }
  // Tablet and touch reports are in native pixels, as the platform has them.
  QPointF Local(QPointF logical) const { return QHighDpi::toNativeLocalPosition(logical, window_); }
  QPointF Global(QPointF logical) const {
    return QHighDpi::toNativeGlobalPosition(window_->mapToGlobal(logical), window_);
  }

  void Mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
    if (type == QEvent::MouseButtonPress) held_ |= button;
    if (type == QEvent::MouseButtonRelease) held_ &= ~Qt::MouseButtons(button);
    mouseAt_ = at;
    qt_handleMouseEvent(window_, at, window_->mapToGlobal(at), held_, button, type, Qt::NoModifier,
                        static_cast<int>(Tick()));
  }

  // Pressure varies along a stroke and is nothing while hovering.
  void Tablet(Stylus& stylus, QPointF at) {
    stylus.at = at;
    const qreal pressure = stylus.buttons & Qt::LeftButton ? 0.1 + 0.1 * (++strokeReports_ % 9) : 0;
    QWindowSystemInterface::handleTabletEvent(window_, Tick(), stylus.device, Local(at), Global(at),
                                              stylus.buttons, pressure, 0, 0, 0, 0, 0);
  }

  // Every finger down is in each report, the others stationary.
  void Touch(int id, QEventPoint::State state, QPointF at) {
    fingers_[id] = at;
    QList<QWindowSystemInterface::TouchPoint> points;
    for (auto finger = fingers_.cbegin(); finger != fingers_.cend(); ++finger) {
      QWindowSystemInterface::TouchPoint point;
      point.id = finger.key();
      point.state = finger.key() == id ? state : QEventPoint::Stationary;
      point.pressure = 1;
      // A small contact patch centred on the position, in screen coordinates.
      point.area = QRectF(Global(finger.value()) - QPointF(2, 2), QSizeF(4, 4));
      points.append(point);
    }
    if (state == QEventPoint::Released) fingers_.remove(id);
    QWindowSystemInterface::handleTouchEvent(window_, Tick(), touch_, points);
  }

  QWindow* window_;
  ulong& clock_;
  Qt::MouseButtons held_;
  QPointF mouseAt_;
  Stylus pen_;
  Stylus eraser_;
  const QPointingDevice* touch_;
  QMap<int, QPointF> fingers_;
  int strokeReports_ = 0;
};

// What Qt delivered to the window, and the pen's proximity, which goes to
// the application: a failing row shows it.
class Delivered : public QObject {
 public:
  explicit Delivered(const QWidget* form) : form_(form) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  const QString& Text() const { return text_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::TabletEnterProximity:
      case QEvent::TabletLeaveProximity:
        if (watched != QCoreApplication::instance()) break;
        [[fallthrough]];
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
        if (watched != form_ && watched != QCoreApplication::instance()) break;
        QDebug(&text_).nospace() << event << '\n';
        break;
      default: break;
    }
    return false;
  }

 private:
  const QWidget* form_;
  QString text_;
};

// The window's part of a picture, 0xRRGGBB.
window::Screenshot WindowPart(const QImage& canvas, int width, int height) {
  window::Screenshot part{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) part.pixels.push_back(canvas.pixel(x, y) & 0xffffffu);
  }
  return part;
}

window::Screenshot WindowPart(const reference::Sketch& sketch, int width, int height) {
  window::Screenshot part{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) part.pixels.push_back(sketch.At(x, y));
  }
  return part;
}

// The picture of `strokes`, such as "a; b+c": each a press and the moves
// along its paths, from each path's second position on, as a mouse drag
// makes them.
reference::Sketch Expected(const QString& strokes, int width, int height, double ratio, double dpi,
                           bool rounded) {
  reference::Sketch sketch(width, height, ratio, dpi);
  for (const QString& stroke : strokes.split(';', Qt::SkipEmptyParts)) {
    sketch.Press();
    for (const QString& name : stroke.split('+')) {
      const Path path = Named(name.trimmed());
      for (std::size_t i = 1; i < path.size(); ++i) {
        const QPointF p = rounded ? QPointF(path[i].toPoint()) : path[i];
        sketch.Move({reference::CmFromLogical(p.x(), dpi), reference::CmFromLogical(p.y(), dpi)});
      }
    }
  }
  return sketch;
}

}  // namespace

class Form1InputTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // As Qt's xcb and Wayland plugins do: otherwise the offscreen platform
    // makes mouse events of tablet events itself, besides Qt's own for those
    // the window leaves.
    QWindowSystemInterfacePrivate::TabletEvent::setPlatformSynthesizesMouse(false);
    // Each report is delivered before the next is made.
    QWindowSystemInterface::setSynchronousWindowSystemEvents(true);
    const auto stylus = [this](const char* name, qint64 id, QPointingDevice::PointerType type) {
      auto* device = new QPointingDevice(
          QString::fromLatin1(name), id, QInputDevice::DeviceType::Stylus, type,
          QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
              QInputDevice::Capability::Hover,
          1, 3, QString(), QPointingDeviceUniqueId::fromNumericId(7), this);
      QWindowSystemInterface::registerInputDevice(device);
      return device;
    };
    pen_ = stylus("pen", 9001, QPointingDevice::PointerType::Pen);
    eraser_ = stylus("eraser", 9002, QPointingDevice::PointerType::Eraser);
    touch_ = new QPointingDevice(
        QStringLiteral("touchscreen"), 9003, QInputDevice::DeviceType::TouchScreen,
        QPointingDevice::PointerType::Finger,
        QInputDevice::Capability::Position | QInputDevice::Capability::Area, 10, 0, QString(),
        QPointingDeviceUniqueId(), this);
    QWindowSystemInterface::registerInputDevice(touch_);
  }

  void init() {
    form_ = std::make_unique<Form1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  // Each row ends with every button, tip and finger up: Qt keeps their state
  // for the whole process.
  void drawsWhatTheMouseDrawsThroughTheSamePositions_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("strokes");
    QTest::newRow("mouse drag lost or misplaced") << "mouse down a; mouse move a; mouse up"
                                                  << "a";
    QTest::newRow("pen stroke differs from the mouse drag")
        << "pen in a; pen down a; pen move a; pen up; pen out"
        << "a";
    QTest::newRow("pen hover draws") << "pen in a; pen move a; pen out"
                                     << "";
    QTest::newRow("barrel click while hovering draws")
        << "pen in a; pen move a; pen barrel down; pen move b; pen barrel up; pen out"
        << "";
    QTest::newRow("barrel button during a stroke breaks it")
        << "pen in a; pen down a; pen move a; pen barrel down; pen move b; pen barrel up; pen up;"
           "pen out"
        << "a+b";
    QTest::newRow("pen back from proximity joins the two places")
        << "pen in a; pen down a; pen move a; pen out; pen in b; pen move b; pen up;"
           "pen down b; pen move b; pen up; pen out"
        << "a; b";
    QTest::newRow("eraser draws")
        << "eraser in a; eraser down a; eraser move a; eraser up; eraser out"
        << "";
    QTest::newRow("finger draws nothing or elsewhere")
        << "finger1 down a; finger1 move a; finger1 up"
        << "a";
    QTest::newRow("second finger draws or breaks the stroke")
        << "finger1 down a; finger1 move a; finger2 down b; finger2 move b; finger1 move c;"
           "finger2 up; finger1 up"
        << "a+c";
    QTest::newRow("finger left after the drawing one lifts draws")
        << "finger1 down a; finger2 down b; finger1 move a; finger1 up; finger2 move b; finger2 up"
        << "a";
    QTest::newRow("touch cancel leaves the stroke going")
        << "finger1 down a; finger1 move a; touch cancel;"
           "finger3 down b; finger3 move b; finger3 up"
        << "a; b";
    // Qt 6.4 rounds a widget event's position to whole logical pixels.
    QTest::newRow("mouse positions on odd device pixels rounded")
        << "mouse down h; mouse move h; mouse up"
        << "h";
  }

  void drawsWhatTheMouseDrawsThroughTheSamePositions() {
    QFETCH(QString, script);
    QFETCH(QString, strokes);
    const Delivered delivered(form_.get());
    Driver driver(form_->windowHandle(), clock_, pen_, eraser_, touch_);
    driver.Run(script);
    QVERIFY2(driver.NothingHeld(),
             "the row leaves something held, which Qt would keep for the next");

    const QImage canvas = form_->Canvas();
    const qreal ratio = canvas.devicePixelRatio();
    const double dpi = form_->screen()->logicalDotsPerInchX();
    QCOMPARE(form_->screen()->logicalDotsPerInchY(), dpi);
    const int width = qCeil(form_->width() * ratio);
    const int height = qCeil(form_->height() * ratio);
    QVERIFY(canvas.width() >= width && canvas.height() >= height);
    const window::Screenshot wanted = WindowPart(
        Expected(strokes, canvas.width(), canvas.height(), ratio, dpi, false), width, height);
    if (!strokes.isEmpty()) {
      // Else a window that rounds positions would pass.
      const window::Screenshot rounded = WindowPart(
          Expected(strokes, canvas.width(), canvas.height(), ratio, dpi, true), width, height);
      QVERIFY2(picture::Compare(rounded, wanted), "the row's positions could as well be rounded");
    }
    const std::string mismatch =
        picture::Mismatch(QTest::currentDataTag(), WindowPart(canvas, width, height), wanted,
                          picture::OutputDirectory("form1_input_test"));
    if (!mismatch.empty()) qInfo().noquote() << "Delivered:\n" << delivered.Text();
    QVERIFY2(mismatch.empty(), mismatch.c_str());
  }

 private:
  std::unique_ptr<Form1> form_;
  QPointingDevice* pen_ = nullptr;
  QPointingDevice* eraser_ = nullptr;
  QPointingDevice* touch_ = nullptr;
  ulong clock_ = 100000;
};

QTEST_MAIN(Form1InputTest)
#include "form1_input_test.moc"
