// The remote picture on a screen with two device pixels to each widget pixel (the test runs with
// QT_SCALE_FACTOR=2): painted one picture pixel on one device pixel, so a pattern of single
// pixels stays sharp, with black bands around it, and pointer positions still land on the
// remote pixel under them.
#include "RemotePictureView.h"

#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

class TestPictureScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void paintedPixelForPixel_data();
    void paintedPixelForPixel();
    void changeAloneIsRepainted();
    void remotePointerScaledWithPicture_data();
    void remotePointerScaledWithPicture();
};

namespace {

// Single-pixel stripes in both directions: any scaling or filtering smears them.
QImage finePattern(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(20, 40, 200 - (x * 7) % 50);
    }
    return image;
}

} // namespace

void TestPictureScale::initTestCase()
{
    QVERIFY2(qFuzzyCompare(qApp->devicePixelRatio(), 2.0), "the test needs QT_SCALE_FACTOR=2");
}

void TestPictureScale::paintedPixelForPixel_data()
{
    QTest::addColumn<QSize>("widget");      // in widget pixels
    QTest::addColumn<QSize>("remote");      // the remote screen
    QTest::addColumn<QRect>("painted");     // where the picture lies, in device pixels
    QTest::addColumn<QPoint>("click");      // in widget pixels
    QTest::addColumn<QPoint>("remotePixel"); // under it
    QTest::newRow("fills the widget") << QSize(400, 300) << QSize(800, 600) << QRect(0, 0, 800, 600)
                                      << QPoint(123, 77) << QPoint(246, 154);
    QTest::newRow("bands left and right") << QSize(500, 300) << QSize(800, 600) << QRect(100, 0, 800, 600)
                                          << QPoint(150, 50) << QPoint(200, 100);
    QTest::newRow("larger remote screen, scaled down once")
        << QSize(400, 300) << QSize(1600, 1200) << QRect(0, 0, 800, 600) << QPoint(100, 100) << QPoint(400, 400);
}

void TestPictureScale::paintedPixelForPixel()
{
    QFETCH(QSize, widget);
    QFETCH(QSize, remote);
    QFETCH(QRect, painted);
    QFETCH(QPoint, click);
    QFETCH(QPoint, remotePixel);

    RemotePictureView view;
    QSignalSpy resized(&view, &RemotePictureView::resized);
    view.resize(widget);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The session is asked for a picture of the device size, not the widget size.
    QTRY_VERIFY(!resized.isEmpty());
    QCOMPARE(resized.last().first().toSize(), widget * 2);

    // As the session converts it: the remote screen fitted into the device pixels.
    const QImage picture = finePattern(painted.size());
    view.setPicture(picture, remote);
    QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.setDevicePixelRatio(1); // compared pixel by pixel
    QCOMPARE(shot.size(), widget * 2);
    QCOMPARE(shot.copy(painted), picture);
    const QRegion bands = QRegion(shot.rect()) - painted;
    for (const QRect &band : bands)
        for (int y = band.top(); y <= band.bottom(); y += 7)
            for (int x = band.left(); x <= band.right(); x += 7)
                QCOMPARE(shot.pixel(x, y), qRgb(0, 0, 0));

    QSignalSpy pressed(&view, &RemotePictureView::pointerPressed);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, click);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.first().at(1).toPoint(), remotePixel);
}

// A new picture that differs in one small area repaints that area alone, at the right place:
// what the screen shows afterwards is the new picture, every pixel of it.
void TestPictureScale::changeAloneIsRepainted()
{
    RemotePictureView view;
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QRect painted(100, 0, 800, 600);
    const QImage first = finePattern(painted.size());
    view.setPicture(first, painted.size());
    QImage second = first.copy();
    const QRect change(301, 123, 37, 19); // odd places: half a widget pixel at scale 2
    QPainter(&second).fillRect(change, QColor(250, 120, 0));
    QTest::qWait(50);
    view.setPicture(second, painted.size(), QRegion(change));
    QTest::qWait(50);
    QImage screen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    screen.setDevicePixelRatio(1);
    QCOMPARE(screen.size(), QSize(1000, 600));
    QCOMPARE(screen.copy(painted), second);
}

void TestPictureScale::remotePointerScaledWithPicture_data()
{
    QTest::addColumn<QSize>("widget");      // in widget pixels
    QTest::addColumn<QSize>("remote");      // the remote screen
    QTest::addColumn<QSize>("devicePixmap"); // the pointer's picture, in device pixels
    QTest::addColumn<QPoint>("hotSpot");     // in those pixels, as the platform takes it
    QTest::addColumn<QPoint>("hover");      // in widget pixels
    QTest::addColumn<QPoint>("remotePixel"); // under it
    // A 16 x 24 pointer with its hotspot at (4, 8).
    QTest::newRow("one remote pixel on one device pixel")
        << QSize(400, 300) << QSize(800, 600) << QSize(16, 24) << QPoint(4, 8) << QPoint(123, 77) << QPoint(246, 154);
    QTest::newRow("remote screen shown at half its size")
        << QSize(400, 300) << QSize(1600, 1200) << QSize(8, 12) << QPoint(2, 4) << QPoint(100, 100) << QPoint(400, 400);
    QTest::newRow("small remote screen, enlarged, with bands")
        << QSize(500, 300) << QSize(400, 300) << QSize(32, 48) << QPoint(8, 16) << QPoint(150, 50) << QPoint(100, 50);
}

// The host's pointer shown as the widget's own is as large against the picture as on the host,
// sharp on the device's pixels; and every move of the pointer over it is reported, buttons or
// not, at the remote pixel under it, so that the host's pointer follows.
void TestPictureScale::remotePointerScaledWithPicture()
{
    QFETCH(QSize, widget);
    QFETCH(QSize, remote);
    QFETCH(QSize, devicePixmap);
    QFETCH(QPoint, hotSpot);
    QFETCH(QPoint, hover);
    QFETCH(QPoint, remotePixel);

    RemotePictureView view;
    view.resize(widget);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setPicture(finePattern(remote), remote);
    QImage shape(16, 24, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::black);
    view.setRemotePointer(shape, QPoint(4, 8));
    QVERIFY(view.showsRemotePointer());
    const QPixmap pixmap = view.cursor().pixmap();
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.size(), devicePixmap);
    QCOMPARE(view.cursor().hotSpot(), hotSpot);

    QSignalSpy moved(&view, &RemotePictureView::pointerMoved);
    QTest::mouseMove(&view, hover);
    QTRY_VERIFY(!moved.isEmpty());
    QCOMPARE(moved.last().first().toPoint(), remotePixel);

    // Without a shape: the ordinary pointer, and moves without a button are not reported.
    view.setRemotePointer(QImage(), QPoint());
    QVERIFY(!view.showsRemotePointer());
    QCOMPARE(view.cursor().shape(), Qt::ArrowCursor);
    moved.clear();
    QTest::mouseMove(&view, hover + QPoint(5, 5));
    QCoreApplication::processEvents();
    QVERIFY(moved.isEmpty());
}

QTEST_MAIN(TestPictureScale)
#include "test_picture_scale.moc"
