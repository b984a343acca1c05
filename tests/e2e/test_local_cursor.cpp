// The host's pointer drawn by the viewer as its own: real programs on two displays. The test
// moves the viewer's mouse and judges by the pointer each display shows (what the X server
// itself draws) and where the host's pointer went.
#include "Machines.h"
#include "TestServer.h"

#include <QDir>
#include <QtTest>

namespace {

constexpr int kWaitMs = 60000;
const QRect kViewerWindow(0, 0, 1440, 900);
// On the host's bare background: the host's root window pointer.
const QPoint kOnBackground(620, 470);

// Whether `shown` is `host` scaled by `scale`: size and hotspot within a pixel or two of the
// scaled ones, and the shape's outline alike (the opaque pixels match on nine in ten).
bool looksLike(const XConnection::PointerShape &shown, const XConnection::PointerShape &host, double scale,
               QString *why)
{
    const QSize expectedSize = (QSizeF(host.image.size()) * scale).toSize();
    const QPointF expectedHot = QPointF(host.hotSpot) * scale;
    *why = QStringLiteral("shown %1x%2 hot %3,%4; host %5x%6 hot %7,%8 at scale %9")
               .arg(shown.image.width())
               .arg(shown.image.height())
               .arg(shown.hotSpot.x())
               .arg(shown.hotSpot.y())
               .arg(host.image.width())
               .arg(host.image.height())
               .arg(host.hotSpot.x())
               .arg(host.hotSpot.y())
               .arg(scale);
    if (std::abs(shown.image.width() - expectedSize.width()) > 2
        || std::abs(shown.image.height() - expectedSize.height()) > 2
        || std::abs(shown.hotSpot.x() - expectedHot.x()) > 1.5 || std::abs(shown.hotSpot.y() - expectedHot.y()) > 1.5)
        return false;
    const QImage expected = host.image.scaled(shown.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int opaque = 0;
    int alike = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const bool inExpected = qAlpha(expected.pixel(x, y)) >= 128;
            const bool inShown = qAlpha(shown.image.pixel(x, y)) >= 128;
            if (!inExpected && !inShown)
                continue;
            ++opaque;
            alike += inExpected == inShown ? 1 : 0;
        }
    *why += QStringLiteral("; outline alike on %1 of %2 pixels").arg(alike).arg(opaque);
    return opaque > 0 && alike * 10 >= opaque * 9;
}

} // namespace

class TestLocalCursor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pointerTakesHostShape_data();
    void pointerTakesHostShape();
    void hostProgramMovesViewerPointer();

private:
    // Moves the viewer's pointer over `hostPoint` of the picture, waits for the host's pointer to
    // get there and for the viewer to show the host's shape of it; the host's shape.
    XConnection::PointerShape hoverAndCompare(QPoint hostPoint, QRectF area, double scale);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<HostMachine> m_host;
    std::unique_ptr<ViewerMachine> m_viewer;
};

void TestLocalCursor::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_host = std::make_unique<HostMachine>(m_server->baseUrl());
    QVERIFY2(m_host->start(), qPrintable(m_host->tarvo().errors()));
}

void TestLocalCursor::cleanup()
{
    if (QTest::currentTestFailed()) {
        if (m_viewer) {
            m_viewer->saveScreenshot(QTest::currentTestFunction());
            qWarning("viewer said: %s", qPrintable(m_viewer->tarvo().errors()));
        }
        m_host->saveScreenshot(QTest::currentTestFunction());
        qWarning("host said: %s", qPrintable(m_host->tarvo().errors()));
    }
    m_viewer.reset();
    m_host.reset();
    m_server.reset();
}

XConnection::PointerShape TestLocalCursor::hoverAndCompare(QPoint hostPoint, QRectF area, double scale)
{
    m_viewer->x().movePointer(m_viewer->toScreen(hostPoint, area));
    XConnection::PointerShape host;
    QString why;
    [&] {
        // Positions are exact both ways (a picture pixel is where the viewer's pointer is).
        QTRY_VERIFY_WITH_TIMEOUT((m_host->x().pointerPosition() - hostPoint).manhattanLength() <= 1, kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                const auto hostShape = m_host->x().pointerShape();
                const auto shown = m_viewer->x().pointerShape();
                if (!hostShape || !shown)
                    return false;
                host = *hostShape;
                return looksLike(*shown, host, scale, &why);
            }(),
            qPrintable(why), kWaitMs);
    }();
    return host;
}

void TestLocalCursor::pointerTakesHostShape_data()
{
    QTest::addColumn<QString>("scaleFactor"); // QT_SCALE_FACTOR of the viewer; empty: none
    QTest::newRow("scale 1") << QString();
    QTest::newRow("scale 2") << QStringLiteral("2");
}

// Over the background the viewer's pointer is the host's root pointer; over the xterm's text it
// becomes the host's I-beam. The host draws no pointer into the picture meanwhile.
void TestLocalCursor::pointerTakesHostShape()
{
    QFETCH(QString, scaleFactor);
    m_viewer = std::make_unique<ViewerMachine>(m_server->baseUrl());
    if (!scaleFactor.isEmpty())
        m_viewer->tarvo().environment().insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
    QVERIFY(m_viewer->connectTo(m_host->port(), kViewerWindow, HostMachine::password(), m_host->hostFingerprint()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_viewer->pictureArea().isEmpty(), kWaitMs);
    const QRectF area = m_viewer->pictureArea();
    const double scale = area.width() / kHostScreen.width(); // screen pixels of the viewer per host pixel

    const XConnection::PointerShape background = hoverAndCompare(kOnBackground, area, scale);
    if (QTest::currentTestFailed())
        return;

    const QRect xterm = m_host->x().geometry(*m_host->xtermWindow());
    const XConnection::PointerShape overText = hoverAndCompare(xterm.center(), area, scale);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(overText.serial != background.serial && overText.image != background.image,
             "the host's pointer over the xterm looks as it does over the background");

    // What a person sees: the viewer's screen with its pointer, the I-beam over the xterm.
    const QString folder = qEnvironmentVariable("TARVO_E2E_SHOTS", QDir::tempPath());
    const QString name = QStringLiteral("local-cursor-%1.png").arg(scaleFactor.isEmpty() ? QStringLiteral("1") : scaleFactor);
    QVERIFY(m_viewer->x().grabWithPointer().save(folder + QLatin1Char('/') + name));
}

// A program on the host moves the host's pointer: the viewer's pointer, over the picture in the
// active window, goes there too.
void TestLocalCursor::hostProgramMovesViewerPointer()
{
    m_viewer = std::make_unique<ViewerMachine>(m_server->baseUrl());
    QVERIFY(m_viewer->connectTo(m_host->port(), kViewerWindow, HostMachine::password(), m_host->hostFingerprint()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_viewer->pictureArea().isEmpty(), kWaitMs);
    const QRectF area = m_viewer->pictureArea();
    hoverAndCompare(kOnBackground, area, area.width() / kHostScreen.width());
    if (QTest::currentTestFailed())
        return;
    const std::optional<XConnection::WindowId> window = m_viewer->tarvoWindow();
    QVERIFY(window);
    m_viewer->x().focus(*window); // the window is active, as after a person's click

    const QPoint warped(300, 520);
    m_host->x().movePointer(warped);
    const QPoint expected = m_viewer->toScreen(warped, area);
    QTRY_VERIFY2_WITH_TIMEOUT((m_viewer->x().pointerPosition() - expected).manhattanLength() <= 2,
                              qPrintable(QStringLiteral("viewer pointer at %1,%2, expected %3,%4")
                                             .arg(m_viewer->x().pointerPosition().x())
                                             .arg(m_viewer->x().pointerPosition().y())
                                             .arg(expected.x())
                                             .arg(expected.y())),
                              kWaitMs);
}

QTEST_MAIN(TestLocalCursor)
#include "test_local_cursor.moc"
