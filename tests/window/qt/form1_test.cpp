#include <QCoreApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tests/support/client_area.h"
#include "tests/support/qt_input.h"
#include "tests/support/test_memory.h"
#include "window/qt/form1.h"
#include "window/sketch/stroke_tracking.h"

namespace {

const QColor kBackground = QColor::fromRgb(client_area::kBackground);
const QColor kRaw(224, 192, 224);

// A mouse driven through the window system interface, as a user's would be.
class Pointer {
 public:
  explicit Pointer(QWindow* window) : window_(window) {}

  void Press(Qt::MouseButton button, QPointF at) {
    held_ |= button;
    Send(QEvent::MouseButtonPress, button, at);
  }
  void Release(Qt::MouseButton button, QPointF at) {
    held_ &= ~Qt::MouseButtons(button);
    Send(QEvent::MouseButtonRelease, button, at);
  }
  void Move(QPointF at) { Send(QEvent::MouseMove, Qt::NoButton, at); }
  // Lets the next press follow quickly enough to be a double-click.
  void Quick() { quick_ = true; }

  // Runs a script such as "press left 10,20; move 30,20; release left 30,20".
  void Run(const QString& script) {
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
      const QStringList words = step.simplified().split(' ');
      const auto point = [](const QString& text) {
        const QStringList xy = text.split(',');
        return QPointF(xy[0].toDouble(), xy[1].toDouble());
      };
      const auto button = [](const QString& name) {
        return name == "left"    ? Qt::LeftButton
               : name == "right" ? Qt::RightButton
                                 : Qt::MiddleButton;
      };
      if (words[0] == "press") Press(button(words[1]), point(words[2]));
      else if (words[0] == "release") Release(button(words[1]), point(words[2]));
      else if (words[0] == "move") Move(point(words[1]));
      else if (words[0] == "quick") Quick();
      else QFAIL(qPrintable("unknown step: " + step));
    }
  }

 private:
  void Send(QEvent::Type type, Qt::MouseButton button, QPointF at) {
    // Far-apart timestamps keep presses from turning into double-clicks.
    time_ += quick_ ? 10 : 5000;
    quick_ = false;
    qt_handleMouseEvent(window_, at, window_->mapToGlobal(at), held_, button, type, Qt::NoModifier,
                        time_);
    QCoreApplication::processEvents();
  }

  QWindow* window_;
  Qt::MouseButtons held_;
  int time_ = 100000;
  bool quick_ = false;
};

QColor CanvasAt(const QImage& canvas, QPointF logical) {
  const qreal dpr = canvas.devicePixelRatio();
  return canvas.pixelColor(qRound(logical.x() * dpr), qRound(logical.y() * dpr));
}

// The screens at ratios 1 and 2, when there are such.
std::pair<QScreen*, QScreen*> PlainAndDense() {
  QScreen* plain = nullptr;
  QScreen* dense = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->devicePixelRatio() == 1.0) plain = screen;
    if (screen->devicePixelRatio() == 2.0) dense = screen;
  }
  return {plain, dense};
}

void MoveTo(QWidget& form, const QScreen* screen) {
  form.move(screen->geometry().topLeft() + QPoint(20, 20));
  QCoreApplication::processEvents();
}

void ResizeTo(QWidget& form, QSize size) {
  form.resize(size);
  QCoreApplication::processEvents();
}

// Two strokes that fill much of a 653 x 634 window, the second ending in its
// bottom-right corner.
void DrawAcross(Pointer& pointer) {
  pointer.Press(Qt::LeftButton, {320, 310});
  for (int i = 0; i <= 150; ++i) {
    pointer.Move(QPointF(320 + 280 * std::cos(i / 11.0), 310 + 270 * std::sin(i / 13.0)));
  }
  pointer.Release(Qt::LeftButton, {320, 310});
  pointer.Press(Qt::LeftButton, {100, 100});
  for (int i = 0; i <= 40; ++i) pointer.Move(QPointF(100 + 13 * i, 100 + 13 * i));
}

// The window's part of a canvas.
QImage Shown(const Form1& form) {
  const QImage canvas = form.Canvas();
  const qreal dpr = canvas.devicePixelRatio();
  return canvas.copy(0, 0, qCeil(form.width() * dpr), qCeil(form.height() * dpr));
}

bool AllBackground(const QImage& canvas) {
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (canvas.pixel(x, y) != kBackground.rgb()) return false;
    }
  }
  return true;
}

// The region of every paint event a widget gets, as the window system asks
// for it: nothing here makes the widget paint.
class PaintSpy : public QObject {
 public:
  explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
  const QRegion& Painted() const { return painted_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_ += static_cast<QPaintEvent*>(event)->region();
    return false;
  }

 private:
  QRegion painted_;
};

// Whether `painted` holds every logical pixel that a device pixel changed
// between `before` and `after` touches.
bool PaintedCovers(const QRegion& painted, const QImage& before, const QImage& after) {
  const qreal dpr = after.devicePixelRatio();
  for (int y = 0; y < after.height(); ++y) {
    const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
    const auto* now = reinterpret_cast<const QRgb*>(after.constScanLine(y));
    for (int x = 0; x < after.width(); ++x) {
      if (was[x] == now[x]) continue;
      const QPoint first(qFloor(x / dpr), qFloor(y / dpr));
      const QPoint last(qCeil((x + 1) / dpr) - 1, qCeil((y + 1) / dpr) - 1);
      if (!painted.contains(first) || !painted.contains(last)) return false;
    }
  }
  return true;
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = std::make_unique<Form1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() { form_.reset(); }

  void windowSettings() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form_->size(), QSize(653, 634));
    const qreal dpr = form_->devicePixelRatio();
    const QImage canvas = form_->Canvas();
    QCOMPARE(canvas.size(), QSize(qCeil(653 * dpr), qCeil(634 * dpr)));
    const QRect available = form_->screen()->availableGeometry();
    // Placed by its client size: with no window manager, as under a bare X
    // server, the frame is the client area. Centred, but on a screen smaller
    // than the window never above or left of the available area.
    QCOMPARE(
        form_->frameGeometry().topLeft(),
        available.topLeft() + QPoint(std::max(0, (available.width() - client_area::kWidth) / 2),
                                     std::max(0, (available.height() - client_area::kHeight) / 2)));
    QVERIFY(AllBackground(canvas));
    QVERIFY(AllBackground(form_->grab().toImage().convertToFormat(QImage::Format_RGB32)));
  }

  // Each row is a pointer script and the colours it must leave at logical
  // positions; "nothing" means the whole canvas stays background.
  void strokes_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expect");
    QTest::newRow("press and release without moving draws nothing")
        << "press left 100,100; release left 100,100"
        << "nothing";
    QTest::newRow("first move after a press draws nothing")
        << "press left 100,100; move 200,150; release left 200,150"
        << "nothing";
    QTest::newRow("raw trace starts at the first move, not the press")
        << "press left 100,100; move 200,100; move 240,100"
        << "bg 150,100; raw 220,100; raw 200,100; raw 240,100";
    QTest::newRow("two strokes are not joined")
        << "press left 100,100; move 110,100; move 120,100; release left 120,100;"
           "press left 200,100; move 210,100; move 220,100"
        << "raw 115,100; bg 160,100; raw 215,100";
    QTest::newRow("right-button drag draws nothing")
        << "press right 100,100; move 150,100; move 200,100; release right 200,100"
        << "nothing";
    QTest::newRow("middle-button drag draws nothing")
        << "press middle 100,100; move 150,100; move 200,100; release middle 200,100"
        << "nothing";
    QTest::newRow("right press resets nothing")
        << "press left 100,100; move 110,100; move 120,100; press right 120,100;"
           "move 160,100"
        << "raw 140,100";
    QTest::newRow("drag through origin is unbroken")
        << "press left 30,30; move 10,10; move 0,0; move 0,30; move 0,35"
        << "raw 5,5; raw 0,15; raw 0,33";
    QTest::newRow("double-click's second press starts a new stroke")
        << "press left 100,100; move 110,100; move 120,100; release left 120,100;"
           "quick; press left 120,100; quick; release left 120,100;"
           "quick; press left 120,100; move 120,160; move 120,170"
        << "bg 120,135; raw 120,165";
  }

  void strokes() {
    QFETCH(QString, script);
    QFETCH(QString, expect);
    Pointer pointer(form_->windowHandle());
    pointer.Run(script);
    const QImage canvas = form_->Canvas();
    if (expect == "nothing") {
      QVERIFY2(AllBackground(canvas), "something was drawn");
      return;
    }
    for (const QString& check : expect.split(';')) {
      const QStringList words = check.simplified().split(' ');
      const QStringList xy = words[1].split(',');
      const QPointF at(xy[0].toDouble(), xy[1].toDouble());
      const QColor wanted = words[0] == "raw" ? kRaw : kBackground;
      QCOMPARE(CanvasAt(canvas, at).name(), wanted.name());
    }
  }

  // Each row is a stroke of five reports along one row of the window, spaced
  // just wider than one ring's minimum spacing and narrower than the next
  // ring's: that ring and the finer ones take all five as samples and draw,
  // the coarser ones take at most three and draw nothing. Across the stroke,
  // at each distance in device pixels from its row, the colour is that of the
  // topmost ring wide enough to reach it, then the raw trace, then background.
  void ringsAsTheUserSeesThem_data() {
    QTest::addColumn<double>("stepCm");
    QTest::addColumn<QString>("atRatio1");  // distances 0 to 3
    QTest::addColumn<QString>("atRatio2");  // distances 0 to 6
    QTest::newRow("ring 1: 0.2 cm, #d0d0d0, 4 px, over the 5 px raw trace")
        << 0.3 << "d0d0d0 d0d0d0 d0d0d0 e0e0e0"
        << "d0d0d0 d0d0d0 d0d0d0 d0d0d0 d0d0d0 e0c0e0 e0e0e0";
    QTest::newRow("ring 2: 0.5 cm, #c0c0c0, 3 px, over ring 1")
        << 0.6 << "c0c0c0 c0c0c0 d0d0d0 e0e0e0"
        << "c0c0c0 c0c0c0 c0c0c0 c0c0c0 d0d0d0 e0c0e0 e0e0e0";
    QTest::newRow("ring 3: 0.7 cm, #a0a0a0, 3 px, over ring 2")
        << 0.8 << "a0a0a0 a0a0a0 d0d0d0 e0e0e0"
        << "a0a0a0 a0a0a0 a0a0a0 a0a0a0 d0d0d0 e0c0e0 e0e0e0";
    QTest::newRow("ring 4: 0.9 cm, #808080, 2 px, over ring 3")
        << 0.95 << "808080 808080 d0d0d0 e0e0e0"
        << "808080 808080 808080 a0a0a0 d0d0d0 e0c0e0 e0e0e0";
    QTest::newRow("ring 5: 1.0 cm, #404040, 1 px, on top of all")
        << 1.1 << "404040 808080 d0d0d0 e0e0e0"
        << "404040 404040 808080 a0a0a0 d0d0d0 e0c0e0 e0e0e0";
  }

  void ringsAsTheUserSeesThem() {
    QFETCH(double, stepCm);
    QFETCH(QString, atRatio1);
    QFETCH(QString, atRatio2);
    const qreal dpr = form_->devicePixelRatio();
    if (dpr != 1.0 && dpr != 2.0) QSKIP("rows are given at ratios 1 and 2");
    const QStringList wanted = (dpr == 1.0 ? atRatio1 : atRatio2).split(' ');

    const double pxPerCm = 96.0 / 2.54;
    const double y = 300;
    const double x0 = 2.0;
    Pointer pointer(form_->windowHandle());
    pointer.Press(Qt::LeftButton, {x0 * pxPerCm - 10, y});  // moves to the press point are dropped
    for (int i = 0; i < 5; ++i) pointer.Move({(x0 + i * stepCm) * pxPerCm, y});

    // Between the second and third reports, where both curve segments run.
    const QImage canvas = form_->Canvas();
    const int column = qRound((x0 + 1.5 * stepCm) * pxPerCm * dpr);
    const int row = qRound(y * dpr);
    for (int offset = 0; offset < wanted.size(); ++offset) {
      for (const int at : {row - offset, row + offset}) {
        const QString got = canvas.pixelColor(column, at).name().mid(1);
        QVERIFY2(got == wanted[offset], qPrintable(QString("%1 px from the stroke: #%2, wanted #%3")
                                                       .arg(at - row)
                                                       .arg(got, wanted[offset])));
      }
    }
    // The last leg is raw trace only: every curve trails by one sample.
    const int lastLeg = qRound((x0 + 3.5 * stepCm) * pxPerCm * dpr);
    QCOMPARE(canvas.pixelColor(lastLeg, row).name(), QStringLiteral("#e0c0e0"));
  }

  // Damage in device pixels becomes the logical rectangle of every logical
  // pixel it touches, so a repaint never leaves a sliver of old screen.
  void updateRectCoversTheDamage_data() {
    QTest::addColumn<QRect>("damage");  // left, top, width, height in device pixels
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("one pixel at ratio 1") << QRect(3, 4, 1, 1) << 1.0 << QRect(3, 4, 1, 1);
    QTest::newRow("a box at ratio 1") << QRect(3, 4, 5, 6) << 1.0 << QRect(3, 4, 5, 6);
    QTest::newRow("one device pixel inside a logical one at ratio 2")
        << QRect(5, 5, 1, 1) << 2.0 << QRect(2, 2, 1, 1);
    QTest::newRow("odd edges round outward at ratio 2")
        << QRect(3, 3, 4, 4) << 2.0 << QRect(1, 1, 3, 3);
    QTest::newRow("fractional ratio rounds outward")
        << QRect(3, 3, 1, 1) << 1.5 << QRect(2, 2, 1, 1);
    QTest::newRow("whole canvas at ratio 1.5")
        << QRect(0, 0, 980, 951) << 1.5 << QRect(0, 0, 654, 634);
  }

  void updateRectCoversTheDamage() {
    QFETCH(QRect, damage);
    QFETCH(double, ratio);
    QFETCH(QRect, expected);
    const DeviceRect box{damage.x(), damage.y(), damage.x() + damage.width(),
                         damage.y() + damage.height()};
    QCOMPARE(UpdateRect(box, ratio), expected);
  }

  // The window's own 653 x 634 at a fractional scale: a size whose device
  // size is whole, so that no position on the output resamples it.
  void wholeDeviceLength_data() {
    QTest::addColumn<int>("logical");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("expected");
    QTest::newRow("whole ratio keeps the size") << 653 << 2.0 << 653;
    QTest::newRow("ratio 1 keeps the size") << 653 << 1.0 << 653;
    QTest::newRow("half pixel at 1.5 goes up") << 653 << 1.5 << 654;
    QTest::newRow("already whole at 1.5") << 634 << 1.5 << 634;
    QTest::newRow("quarter pixel at 1.25 goes down") << 653 << 1.25 << 652;
    QTest::newRow("half pixel at 1.25, a tie, goes up") << 634 << 1.25 << 636;
    QTest::newRow("three quarters at 1.75 goes down") << 653 << 1.75 << 652;
    QTest::newRow("half pixel at 1.75 goes up") << 634 << 1.75 << 636;
    QTest::newRow("1.1 is not exact in binary") << 653 << 1.1 << 650;
    QTest::newRow("a scale of 121/120") << 653 << 121 / 120.0 << 600;
  }

  void wholeDeviceLength() {
    QFETCH(int, logical);
    QFETCH(double, ratio);
    QFETCH(int, expected);
    QCOMPARE(WholeDeviceLength(logical, ratio), expected);
  }

  // The canvas is the picture: a full repaint shows it, and resizing neither
  // loses nor rescales it.
  void pictureSurvivesResize() {
    Pointer pointer(form_->windowHandle());
    pointer.Press(Qt::LeftButton, {500, 500});
    for (int i = 0; i <= 100; ++i) {
      pointer.Move(QPointF(500 + 100 * std::cos(i / 16.0), 500 + 100 * std::sin(i / 16.0)));
    }
    const QImage drawn = form_->Canvas();
    QCOMPARE(form_->grab().toImage().convertToFormat(QImage::Format_RGB32), drawn);

    form_->resize(100, 80);
    QCoreApplication::processEvents();
    form_->resize(900, 800);
    QCoreApplication::processEvents();
    const QImage after = form_->Canvas();
    const qreal dpr = after.devicePixelRatio();
    QCOMPARE(after.copy(0, 0, drawn.width(), drawn.height()), drawn);
    QCOMPARE(after.size(), QSize(qCeil(900 * dpr), qCeil(800 * dpr)));
    QCOMPARE(after.pixelColor(after.width() - 1, after.height() - 1).name(), kBackground.name());
    QCOMPARE(form_->grab().toImage().convertToFormat(QImage::Format_RGB32), after);
  }

  // What a move draws reaches the window by itself: the paints that follow,
  // without anything forcing a repaint, cover every pixel it changed.
  void moveRepaintsWhatItDrew() {
    Pointer pointer(form_->windowHandle());
    pointer.Press(Qt::LeftButton, {100, 100});
    pointer.Move({88, 100});  // the first report only stores its position
    for (int i = 0; i < 12; ++i) {
      const QImage before = form_->Canvas();
      const PaintSpy spy(form_.get());
      // 0.32 cm a report: the finest ring draws from the fourth on.
      pointer.Move({100.0 + 12 * i, 100.0 + 2 * i * (i % 3)});
      const QImage after = form_->Canvas();
      QVERIFY(after != before);
      // The paint comes from the event loop, not from the move itself. (Not
      // QTRY_VERIFY2_WITH_TIMEOUT: from Qt 6.7 on its timeout is a duration,
      // and an int there narrows.)
      const bool painted =
          QTest::qWaitFor([&] { return PaintedCovers(spy.Painted(), before, after); });
      QVERIFY2(painted, qPrintable(QString("move %1 was not painted").arg(i)));
    }
  }

  // Minimising, restoring and shrinking to a single pixel in the middle of a
  // stroke change neither the picture nor the stroke: the result is what the
  // same stroke draws in a window left alone.
  void lifecycleKeepsPictureAndStroke() {
    Form1 undisturbed;
    undisturbed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&undisturbed));
    const auto stroke = [](Pointer& pointer, int from, int to) {
      for (int i = from; i < to; ++i) {
        pointer.Move(QPointF(300 + 150 * std::cos(i / 9.0), 300 + 120 * std::sin(i / 7.0)));
      }
    };
    Pointer calm(undisturbed.windowHandle());
    calm.Press(Qt::LeftButton, {300, 300});
    stroke(calm, 0, 120);

    Pointer pointer(form_->windowHandle());
    pointer.Press(Qt::LeftButton, {300, 300});
    stroke(pointer, 0, 60);
    form_->showMinimized();
    QCoreApplication::processEvents();
    form_->showNormal();
    form_->resize(1, 1);
    QCoreApplication::processEvents();
    form_->resize(client_area::kWidth, client_area::kHeight);
    QCoreApplication::processEvents();
    stroke(pointer, 60, 120);

    QCOMPARE(form_->Canvas(), undisturbed.Canvas());
    QCOMPARE(form_->grab().toImage().convertToFormat(QImage::Format_RGB32), undisturbed.Canvas());
  }

  // Moving to a screen of another device pixel ratio in the middle of a
  // stroke keeps what was drawn (at the new ratio) and the stroke itself: the
  // next report joins the last position.
  void movingBetweenRatiosKeepsPictureAndStroke() {
    const auto [plain, dense] = PlainAndDense();
    if (!plain || !dense) QSKIP("needs screens at ratios 1 and 2");
    form_->move(plain->geometry().topLeft() + QPoint(20, 20));
    QCoreApplication::processEvents();
    QCOMPARE(form_->devicePixelRatio(), 1.0);

    Pointer pointer(form_->windowHandle());
    pointer.Press(Qt::LeftButton, {90, 100});
    pointer.Move({100, 100});
    pointer.Move({200, 100});
    form_->move(dense->geometry().topLeft() + QPoint(20, 20));
    QCoreApplication::processEvents();
    QCOMPARE(form_->devicePixelRatio(), 2.0);
    pointer.Move({200, 200});

    const QImage canvas = form_->Canvas();
    QCOMPARE(canvas.devicePixelRatio(), 2.0);
    QCOMPARE(CanvasAt(canvas, {150, 100}).name(), kRaw.name());  // drawn before the move
    QCOMPARE(CanvasAt(canvas, {200, 150}).name(), kRaw.name());  // joined after it
    QCOMPARE(CanvasAt(canvas, {150, 150}).name(), kBackground.name());
  }

  // Each row draws on one screen, then changes size and screen in the given
  // order. At the other ratio the window shows what the same strokes draw
  // there in a window left alone; back on the first screen, the picture from
  // before.
  void screenChangesKeepThePicture_data() {
    QTest::addColumn<bool>("startDense");
    QTest::addColumn<QString>("steps");
    QTest::newRow("shrunk, moved to ratio 2, enlarged: the part outside the small window")
        << false << "shrink; other; enlarge; back";
    QTest::newRow("shrunk, moved to ratio 1, enlarged") << true << "shrink; other; enlarge; back";
    QTest::newRow("moved to ratio 2 and back unchanged") << false << "other; back";
    QTest::newRow("shrunk on the way there and on the way back")
        << false << "shrink; other; enlarge; shrink; back; enlarge";
  }

  void screenChangesKeepThePicture() {
    QFETCH(bool, startDense);
    QFETCH(QString, steps);
    const auto [plain, dense] = PlainAndDense();
    if (!plain || !dense) QSKIP("needs screens at ratios 1 and 2");
    QScreen* first = startDense ? dense : plain;
    QScreen* second = startDense ? plain : dense;

    // The same strokes, drawn on the other screen in a window left alone.
    Form1 there;
    there.show();
    QVERIFY(QTest::qWaitForWindowExposed(&there));
    MoveTo(there, second);
    QCOMPARE(there.devicePixelRatio(), second->devicePixelRatio());
    Pointer calm(there.windowHandle());
    DrawAcross(calm);

    MoveTo(*form_, first);
    QCOMPARE(form_->devicePixelRatio(), first->devicePixelRatio());
    Pointer pointer(form_->windowHandle());
    DrawAcross(pointer);
    const QImage before = Shown(*form_);
    QVERIFY(!AllBackground(before));

    for (const QString& step : steps.split(';')) {
      const QString what = step.trimmed();
      if (what == "shrink") ResizeTo(*form_, {80, 60});
      else if (what == "enlarge") ResizeTo(*form_, {653, 634});
      else if (what == "other") MoveTo(*form_, second);
      else if (what == "back") MoveTo(*form_, first);
      else QFAIL(qPrintable("unknown step: " + what));
    }
    QCOMPARE(form_->devicePixelRatio(), first->devicePixelRatio());
    QCOMPARE(Shown(*form_), before);
    QCOMPARE(form_->grab().toImage().convertToFormat(QImage::Format_RGB32), before);

    // And the other way round: what the window shows on the other screen.
    ResizeTo(*form_, {80, 60});
    MoveTo(*form_, second);
    ResizeTo(*form_, {653, 634});
    QCOMPARE(Shown(*form_), Shown(there));
  }

  // Memory for a larger canvas running out keeps the picture, and drawing
  // goes on in the part of the window the canvas covers.
  void canvasThatCannotBeHadKeepsThePicture() {
    const qreal dpr = form_->devicePixelRatio();
    // Room for a 700 x 700 window, no more.
    const qint64 limit = qCeil(700 * dpr) * qint64{qCeil(700 * dpr)};
    TestMemory memory;
    memory.largest = static_cast<std::size_t>(limit) * 4;
    Form1 form(nullptr, &memory);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Pointer pointer(form.windowHandle());
    DrawAcross(pointer);
    const QImage before = form.Canvas();

    ResizeTo(form, {900, 800});
    QCOMPARE(form.Canvas(), before);
    // The stroke goes on into the corner and past what the canvas covers.
    pointer.Move({640, 620});
    pointer.Move({850, 780});
    const QImage after = form.Canvas();
    QCOMPARE(after.size(), before.size());
    QCOMPARE(CanvasAt(after, {645, 624}).name(), kRaw.name());
    const QImage shown = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.copy(0, 0, after.width(), after.height()), after);
    QCOMPARE(shown.pixelColor(shown.width() - 1, shown.height() - 1).name(), kBackground.name());

    // Room again: the picture carries over.
    ResizeTo(form, {680, 650});
    QCOMPARE(form.Canvas().copy(0, 0, after.width(), after.height()), after);
  }

  // With no memory for even the first canvas the window shows background;
  // once there is, it shows what was drawn meanwhile.
  void noCanvasAtAllUntilMemoryComes() {
    // Room for the log, none for a canvas.
    TestMemory memory;
    memory.largest = 100000;
    Form1 form(nullptr, &memory);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Pointer pointer(form.windowHandle());
    DrawAcross(pointer);
    QVERIFY(form.Canvas().isNull());
    QVERIFY(AllBackground(form.grab().toImage().convertToFormat(QImage::Format_RGB32)));

    Pointer calm(form_->windowHandle());
    DrawAcross(calm);
    memory.largest = std::numeric_limits<std::size_t>::max();
    form.update();
    QCoreApplication::processEvents();
    QCOMPARE(Shown(form), Shown(*form_));
  }

  // Short of memory on a move to a screen of another ratio, the window goes
  // on with the picture at the old ratio and draws into it; with memory
  // again it shows all of it as drawn at the new ratio.
  void canvasThatCannotBeHadAtANewRatioKeepsThePicture() {
    const auto [plain, dense] = PlainAndDense();
    if (!plain || !dense) QSKIP("needs screens at ratios 1 and 2");
    TestMemory memory;
    Form1 form(nullptr, &memory);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    MoveTo(form, plain);
    Pointer pointer(form.windowHandle());
    DrawAcross(pointer);
    const QImage before = form.Canvas();

    memory.largest = 100000;
    MoveTo(form, dense);
    QCOMPARE(form.devicePixelRatio(), 2.0);
    QCOMPARE(form.Canvas(), before);
    pointer.Move({600, 100});
    const QImage after = form.Canvas();
    QCOMPARE(after.devicePixelRatio(), 1.0);
    QCOMPARE(CanvasAt(after, {610, 360}).name(), kRaw.name());  // the last leg, at ratio 1
    QCOMPARE(CanvasAt(after, {100, 100}), CanvasAt(before, {100, 100}));

    // The same strokes drawn at ratio 2 in a window left alone.
    Form1 there;
    there.show();
    QVERIFY(QTest::qWaitForWindowExposed(&there));
    MoveTo(there, dense);
    Pointer calm(there.windowHandle());
    DrawAcross(calm);
    calm.Move({600, 100});
    memory.largest = std::numeric_limits<std::size_t>::max();
    ResizeTo(form, {653, 634});
    form.update();
    QCoreApplication::processEvents();
    QCOMPARE(Shown(form), Shown(there));
  }

  // The canvas covers the window and what was drawn: after a wide and then
  // a tall window it is not as wide as the one and as tall as the other.
  void canvasBytesFollowTheWindowAndTheDrawing() {
    Pointer pointer(form_->windowHandle());
    pointer.Press(Qt::LeftButton, {20, 20});
    pointer.Move({30, 30});
    pointer.Move({60, 40});
    const QImage drawn = form_->Canvas().copy(0, 0, 80, 60);
    const qreal dpr = form_->devicePixelRatio();
    ResizeTo(*form_, {8000, 100});
    ResizeTo(*form_, {100, 8000});
    const qint64 tall = qint64{qCeil(100 * dpr)} * qCeil(8000 * dpr) * 4;
    QVERIFY2(form_->Canvas().sizeInBytes() <= 2 * tall,
             qPrintable(QString("%1 bytes").arg(form_->Canvas().sizeInBytes())));
    ResizeTo(*form_, {100, 100});
    QVERIFY2(form_->Canvas().sizeInBytes() <= 2 * qint64{qCeil(100 * dpr)} * qCeil(100 * dpr) * 4,
             qPrintable(QString("%1 bytes").arg(form_->Canvas().sizeInBytes())));
    QCOMPARE(form_->Canvas().copy(0, 0, 80, 60), drawn);
  }

 private:
  std::unique_ptr<Form1> form_;
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
