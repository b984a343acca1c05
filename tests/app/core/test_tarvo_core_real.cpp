// The binding with the real native core on a virtual display: what a full-screen window shows is
// captured, encoded, decoded again and compared, first as a keyframe and then as deltas.
#include "TarvoCore.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QWidget>
#include <QtTest>

#include <memory>

class TestTarvoCoreReal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void keyframeOnRequest();
    void captureDueWakesOnChange();

private:
    std::unique_ptr<TarvoCore> m_core;
    std::unique_ptr<QWidget> m_window;
    QSize m_screenSize;
};

void TestTarvoCoreReal::initTestCase()
{
    m_screenSize = QGuiApplication::primaryScreen()->geometry().size();
    m_window = std::make_unique<QWidget>();
    m_window->setAutoFillBackground(true);
    m_window->setWindowFlag(Qt::FramelessWindowHint);
    m_window->setGeometry(QGuiApplication::primaryScreen()->geometry());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    m_core = std::make_unique<TarvoCore>();
    QVERIFY(m_core->init());
    QVERIFY(m_core->captureStart());
}

void TestTarvoCoreReal::cleanupTestCase()
{
    if (m_core) {
        m_core->captureStop();
        m_core->shutdown();
    }
}

void TestTarvoCoreReal::roundTrip_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::newRow("keyframe, red") << QColor(220, 30, 40);
    QTest::newRow("delta, green") << QColor(20, 200, 60);
    QTest::newRow("delta, blue") << QColor(30, 60, 230);
    QTest::newRow("delta, white") << QColor(255, 255, 255);
}

void TestTarvoCoreReal::roundTrip()
{
    QFETCH(QColor, colour);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, colour);
    m_window->setPalette(palette);
    m_window->repaint();
    QGuiApplication::sync();
    QTest::qWait(100);

    // Frames come only when the screen changed, and frames of the previous colour may still be
    // on their way: take frames until one shows the new colour at every sample point.
    const QPoint samples[] = {{m_screenSize.width() / 4, m_screenSize.height() / 4},
                              {m_screenSize.width() * 3 / 4, m_screenSize.height() / 4},
                              {m_screenSize.width() / 4, m_screenSize.height() * 3 / 4},
                              {m_screenSize.width() - 5, m_screenSize.height() - 5}};
    QString last = QStringLiteral("no frame");
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const std::optional<QByteArray> encoded = m_core->captureFrame();
        if (!encoded) {
            QTest::qWait(33);
            continue;
        }
        const std::optional<DecodedFrame> frame = m_core->decodeFrame(*encoded);
        if (!frame) {
            last = QStringLiteral("a frame that did not decode");
            continue;
        }
        QCOMPARE(frame->pixels.size(), qsizetype(frame->width) * frame->height * 4);
        // The core scales only screens above its decode capacity; this one fits.
        QCOMPARE(QSize(frame->width, frame->height), m_screenSize);
        bool matches = true;
        for (const QPoint &p : samples) {
            const auto *px = reinterpret_cast<const uchar *>(frame->pixels.constData())
                + (qsizetype(p.y()) * frame->width + p.x()) * 4;
            const QColor got(px[0], px[1], px[2], px[3]);
            matches = matches && qAbs(got.red() - colour.red()) <= 12 && qAbs(got.green() - colour.green()) <= 12
                && qAbs(got.blue() - colour.blue()) <= 12 && got.alpha() == 255;
            if (!matches) {
                last = got.name(QColor::HexArgb);
                break;
            }
        }
        if (matches)
            return;
    }
    QFAIL(qPrintable(QStringLiteral("expected %1, last sample %2").arg(colour.name(), last)));
}

// An unchanged screen yields no frames; asking for a keyframe yields a whole picture anyway,
// which is what a host relies on when it accepts a new viewer.
void TestTarvoCoreReal::keyframeOnRequest()
{
    QDeadlineTimer settle(10000);
    int idleTicks = 0;
    while (idleTicks < 10 && !settle.hasExpired()) {
        idleTicks = m_core->captureFrame() ? 0 : idleTicks + 1;
        QTest::qWait(33);
    }
    QCOMPARE(idleTicks, 10);

    QVERIFY(m_core->requestKeyframe());
    std::optional<QByteArray> encoded;
    QDeadlineTimer deadline(10000);
    while (!(encoded = m_core->captureFrame()) && !deadline.hasExpired())
        QTest::qWait(33);
    QVERIFY(encoded);
    const std::optional<DecodedFrame> frame = m_core->decodeFrame(*encoded);
    QVERIFY(frame);
    QCOMPARE(QSize(frame->width, frame->height), m_screenSize);
}

// The real core says when to capture: on a still screen nothing is due at once (at most a look
// at the pointer later on), and a repaint wakes its descriptor and makes a frame due that then
// shows the new colour.
void TestTarvoCoreReal::captureDueWakesOnChange()
{
    std::optional<TarvoCore::CaptureDue> due;
    QDeadlineTimer settle(10000);
    bool still = false;
    while (!still && !settle.hasExpired()) {
        due = m_core->captureDue();
        QVERIFY(due);
        if (due->waitMs > 0)
            QTest::qWait(due->waitMs);
        still = due->waitMs < 0 || !m_core->captureFrame();
    }
    QVERIFY(still);
    due = m_core->captureDue();
    QVERIFY(due && due->waitMs != 0);
    QVERIFY(due->wakeDescriptor >= 0);

    QSocketNotifier notifier(due->wakeDescriptor, QSocketNotifier::Read);
    QSignalSpy woken(&notifier, &QSocketNotifier::activated);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, QColor(250, 200, 10));
    m_window->setPalette(palette);
    m_window->repaint();
    QGuiApplication::sync();
    QVERIFY(woken.count() > 0 || woken.wait(10000));
    notifier.setEnabled(false);
    // (QTRY_* evaluates its condition once more at the end, so these loops are spelt out.)
    QDeadlineTimer deadline(10000);
    while ((due = m_core->captureDue()) && due->waitMs < 0 && !deadline.hasExpired())
        QTest::qWait(5);
    QVERIFY(due && due->waitMs >= 0);
    QTest::qWait(due->waitMs);
    // The first frame may catch the window half repainted: take frames until it is done.
    QString last = QStringLiteral("no frame");
    while (!deadline.hasExpired()) {
        const std::optional<QByteArray> encoded = m_core->captureFrame();
        const std::optional<DecodedFrame> frame = encoded ? m_core->decodeFrame(*encoded) : std::nullopt;
        if (!frame) {
            QTest::qWait(5);
            continue;
        }
        // Away from the middle, where the pointer is drawn.
        const auto *pixel = reinterpret_cast<const uint8_t *>(frame->pixels.constData())
            + (size_t(frame->height / 4) * size_t(frame->width) + size_t(frame->width / 4)) * 4;
        if (qAbs(pixel[0] - 250) <= 12 && qAbs(pixel[1] - 200) <= 12 && qAbs(pixel[2] - 10) <= 12)
            return;
        last = QStringLiteral("%1 %2 %3").arg(pixel[0]).arg(pixel[1]).arg(pixel[2]);
    }
    QFAIL(qPrintable(QStringLiteral("the new colour never came, last sample ") + last));
}

QTEST_MAIN(TestTarvoCoreReal)
#include "test_tarvo_core_real.moc"
