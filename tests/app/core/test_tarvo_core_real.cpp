// The binding with the real native core on a virtual display: what a full-screen window shows is
// captured, encoded, decoded again and compared, first as a keyframe and then as deltas.
#include "TarvoCore.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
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
            matches = matches && qAbs(got.red() - colour.red()) <= 12
                      && qAbs(got.green() - colour.green()) <= 12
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

QTEST_MAIN(TestTarvoCoreReal)
#include "test_tarvo_core_real.moc"
