// The capture thread's pacing against a scripted stand-in for the native core: it captures when
// the core's change descriptor wakes it, whatever time the core set besides, and without a
// descriptor it looks at the frame rate.
#include "CaptureWorker.h"
#include "FakeCoreControl.h"
#include "TarvoCore.h"

#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr int kHour = 3600000;

} // namespace

class TestCaptureWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void capturesWhenTheDescriptorWakesIt_data();
    void capturesWhenTheDescriptorWakesIt();
    void withoutADescriptorLooksAtTheFrameRate();
    void nothingIsCapturedWithoutViewers();

private:
    // A worker on this thread with capture started; `streaming` as a viewer would set it.
    void startWorker(bool streaming);

    std::unique_ptr<CaptureWorker> m_worker;
    FakeCoreControl *m_fake = nullptr;
    int m_pipe[2] = {-1, -1};
};

void TestCaptureWorker::init()
{
    QVERIFY(::pipe(m_pipe) == 0);
}

void TestCaptureWorker::cleanup()
{
    if (m_worker)
        m_worker->shutdown();
    m_worker.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TestCaptureWorker::startWorker(bool streaming)
{
    m_worker = std::make_unique<CaptureWorker>(std::make_unique<TarvoCore>());
    m_fake = loadedFake();
    QVERIFY(m_fake);
    *m_fake = FakeCoreControl{};
    m_fake->captureFrameResult = 0; // nothing to send until a test says so
    m_fake->dueResult = -1;
    m_fake->dueDescriptor = m_pipe[0];
    m_worker->initCore();
    m_worker->startCapture(1);
    m_worker->setStreaming(streaming);
}

void TestCaptureWorker::capturesWhenTheDescriptorWakesIt_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::newRow("waiting for a change") << -1;
    QTest::newRow("the pointer to be looked at in an hour") << kHour;
}

void TestCaptureWorker::capturesWhenTheDescriptorWakesIt()
{
    QFETCH(int, waitMs);
    startWorker(true);
    m_fake->dueResult = waitMs;
    // Asked again, the core answers with the waiting time, and then nothing happens.
    m_worker->requestKeyframe();
    QTRY_VERIFY(m_fake->dueCalls >= 2);
    const int capturesBefore = m_fake->captureFrameCalls;

    QSignalSpy frames(m_worker.get(), &CaptureWorker::frameCaptured);
    connect(m_worker.get(), &CaptureWorker::frameCaptured, this, [this] {
        // What woke the worker is consumed, as the core does with its display's events.
        char byte = 0;
        QCOMPARE(::read(m_pipe[0], &byte, 1), 1);
        m_fake->dueResult = -1;
    });
    // Something changed: the descriptor turns readable and the core now says "capture now".
    m_fake->captureFrameResult = 16;
    m_fake->dueResult = 0;
    QCOMPARE(::write(m_pipe[1], "x", 1), 1);
    QVERIFY(frames.wait());
    QVERIFY(m_fake->captureFrameCalls > capturesBefore);
}

void TestCaptureWorker::withoutADescriptorLooksAtTheFrameRate()
{
    startWorker(true);
    m_fake->dueDescriptor = -1;
    m_fake->captureFrameResult = 16;
    QSignalSpy frames(m_worker.get(), &CaptureWorker::frameCaptured);
    m_worker->requestKeyframe(); // the core answers -1: nothing known, nothing to wait on
    QTRY_VERIFY(frames.count() >= 3);
    QCOMPARE(frames.first().at(2).toBool(), true);
    QCOMPARE(frames.last().at(2).toBool(), false);
}

void TestCaptureWorker::nothingIsCapturedWithoutViewers()
{
    startWorker(false);
    m_fake->captureFrameResult = 16;
    m_fake->dueResult = 0;
    QCOMPARE(::write(m_pipe[1], "x", 1), 1);
    QCoreApplication::processEvents();
    // Streaming turned on: the first capture comes; before it, no call went to the core.
    QCOMPARE(m_fake->captureFrameCalls, 0);
    QCOMPARE(m_fake->dueCalls, 0);
    QSignalSpy frames(m_worker.get(), &CaptureWorker::frameCaptured);
    m_worker->setStreaming(true);
    QVERIFY(frames.wait());
}

QTEST_GUILESS_MAIN(TestCaptureWorker)
#include "test_capture_worker.moc"
