// Decoded frames turned into pictures to paint: the byte order, bilinear resampling against a
// plain reference computed here in floating point, the picture's size from the fit, and canvases
// reused once the page lets go of them.
#include "PictureConverter.h"
#include "PictureFit.h"
#include "RgbaResampler.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

DecodedFrame randomFrame(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    DecodedFrame frame{size.width(), size.height(), QByteArray(qsizetype(size.width()) * size.height() * 4, 0)};
    auto *bytes = reinterpret_cast<uchar *>(frame.pixels.data());
    for (qsizetype i = 0; i < frame.pixels.size(); ++i)
        bytes[i] = (i % 4 == 3) ? 255 : uchar(random.bounded(256));
    return frame;
}

// The decoded colour at a pixel, channel c (0 red, 1 green, 2 blue).
double channel(const DecodedFrame &frame, int x, int y, int c)
{
    return uchar(frame.pixels.at((qsizetype(y) * frame.width + x) * 4 + c));
}

// Bilinear sampling with pixel centres on pixel centres and edges repeated.
double reference(const DecodedFrame &frame, QSize to, int x, int y, int c)
{
    const double sx = std::clamp((x + 0.5) * frame.width / to.width() - 0.5, 0.0, double(frame.width - 1));
    const double sy = std::clamp((y + 0.5) * frame.height / to.height() - 0.5, 0.0, double(frame.height - 1));
    const int x0 = int(sx), y0 = int(sy);
    const int x1 = std::min(x0 + 1, frame.width - 1), y1 = std::min(y0 + 1, frame.height - 1);
    const double fx = sx - x0, fy = sy - y0;
    const double top = channel(frame, x0, y0, c) * (1 - fx) + channel(frame, x1, y0, c) * fx;
    const double bottom = channel(frame, x0, y1, c) * (1 - fx) + channel(frame, x1, y1, c) * fx;
    return top * (1 - fy) + bottom * fy;
}

QImage resampled(const DecodedFrame &frame, QSize to)
{
    QImage out(to, QImage::Format_RGB32);
    RgbaResampler resampler;
    resampler.resample(reinterpret_cast<const uint8_t *>(frame.pixels.constData()), QSize(frame.width, frame.height),
                       out.bits(), to, out.bytesPerLine());
    return out;
}

} // namespace

class TestPictureConverter : public QObject
{
    Q_OBJECT

private slots:
    void sameSizeKeepsEveryPixel();
    void resamplesLikeBilinear_data();
    void resamplesLikeBilinear();
    void solidColourStaysExact_data();
    void solidColourStaysExact();
    void pictureHasThePaintedSize_data();
    void pictureHasThePaintedSize();
    void canvasesAreReused();
    void changedAreasOnlyGiveTheWholePicture_data();
    void changedAreasOnlyGiveTheWholePicture();
};

void TestPictureConverter::sameSizeKeepsEveryPixel()
{
    const DecodedFrame frame = randomFrame(QSize(37, 11), 1); // odd width: the tail of each row
    const QImage out = resampled(frame, QSize(37, 11));
    const QImage expected = QImage(reinterpret_cast<const uchar *>(frame.pixels.constData()), 37, 11, 37 * 4,
                                   QImage::Format_RGBA8888)
                                .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(out, expected);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            QCOMPARE(qAlpha(out.pixel(x, y)), 255);
}

void TestPictureConverter::resamplesLikeBilinear_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("1920x1080 down to 1180x664") << QSize(1920, 1080) << QSize(1180, 664);
    QTest::newRow("1280x720 down to 1180x664") << QSize(1280, 720) << QSize(1180, 664);
    QTest::newRow("800x400 up to 1280x640") << QSize(800, 400) << QSize(1280, 640);
    QTest::newRow("odd, down") << QSize(7, 5) << QSize(3, 2);
    QTest::newRow("odd, up") << QSize(5, 3) << QSize(11, 7);
    QTest::newRow("one column") << QSize(1, 4) << QSize(3, 9);
}

void TestPictureConverter::resamplesLikeBilinear()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    const DecodedFrame frame = randomFrame(from, 7);
    const QImage out = resampled(frame, to);
    // 8-bit weights: at most about one step of rounding per blend.
    double worst = 0;
    const int step = to.width() > 100 ? 7 : 1; // every pixel of the small ones, a sample of the rest
    for (int y = 0; y < to.height(); y += (to.height() > 100 ? 5 : 1)) {
        for (int x = 0; x < to.width(); x += step) {
            const QRgb got = out.pixel(x, y);
            const int channels[] = {qRed(got), qGreen(got), qBlue(got)};
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(channels[c] - reference(frame, to, x, y, c)));
            QCOMPARE(qAlpha(got), 255);
        }
        // The last column: nothing past the row's end was blended in.
        const QRgb last = out.pixel(to.width() - 1, y);
        worst = std::max(worst, std::abs(qRed(last) - reference(frame, to, to.width() - 1, y, 0)));
    }
    QVERIFY2(worst <= 2.5, qPrintable(QString::number(worst)));
}

void TestPictureConverter::solidColourStaysExact_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("down") << QSize(1920, 1080) << QSize(1180, 664);
    QTest::newRow("up") << QSize(800, 400) << QSize(1280, 640);
}

void TestPictureConverter::solidColourStaysExact()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    DecodedFrame frame{from.width(), from.height(), QByteArray()};
    for (int i = 0; i < from.width() * from.height(); ++i)
        frame.pixels.append("\xd2\x1e\x87\xff", 4); // 210, 30, 135
    const QImage out = resampled(frame, to);
    for (int y = 0; y < to.height(); y += 13)
        for (int x = 0; x < to.width(); x += 11)
            QCOMPARE(out.pixel(x, y), qRgb(210, 30, 135));
}

void TestPictureConverter::pictureHasThePaintedSize_data()
{
    QTest::addColumn<QSize>("remote");
    QTest::addColumn<QSize>("view");
    QTest::newRow("1920x1080 in 1280x664") << QSize(1920, 1080) << QSize(1280, 664);
    QTest::newRow("800x400 in 1280x664") << QSize(800, 400) << QSize(1280, 664);
    QTest::newRow("no view yet") << QSize(800, 400) << QSize();
}

void TestPictureConverter::pictureHasThePaintedSize()
{
    QFETCH(QSize, remote);
    QFETCH(QSize, view);
    PictureConverter converter;
    const QImage picture = converter.convert(randomFrame(remote, 3), view);
    QCOMPARE(picture.size(), view.isEmpty() ? remote : PictureFit(view, remote).pixelTarget().size());
    QCOMPARE(picture.format(), QImage::Format_RGB32);
}

// A stream of frames draws into the same few canvases: once the page lets go of a picture its
// memory is used again; while the page holds pictures, new ones never overwrite them.
void TestPictureConverter::canvasesAreReused()
{
    PictureConverter converter;
    const DecodedFrame frame = randomFrame(QSize(64, 48), 5);
    const QSize view(32, 24);
    const uchar *first = nullptr;
    {
        const QImage shown = converter.convert(frame, view);
        first = shown.constBits();
    }
    QImage shown = converter.convert(frame, view);
    QCOMPARE(shown.constBits(), first);

    QList<QImage> held{shown};
    for (int i = 0; i < 4; ++i)
        held << converter.convert(frame, view);
    QSet<const uchar *> memory;
    for (const QImage &picture : held)
        memory.insert(picture.constBits());
    QCOMPARE(memory.size(), held.size()); // none drawn over another still held
    const QImage copy = held.first().copy();
    converter.convert(randomFrame(QSize(64, 48), 6), view);
    QCOMPARE(held.first(), copy);
}

void TestPictureConverter::changedAreasOnlyGiveTheWholePicture_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("same size") << QSize(64, 48) << QSize(64, 48);
    QTest::newRow("down") << QSize(200, 120) << QSize(130, 77);
    QTest::newRow("up by more than three") << QSize(50, 30) << QSize(173, 101);
    QTest::newRow("odd, down") << QSize(7, 5) << QSize(3, 2);
}

// Frames that change a few areas each, some of them decoded in a burst and never converted, the
// page holding the picture it shows so that the canvases take turns: each converted picture is
// exactly what converting the whole frame gives.
void TestPictureConverter::changedAreasOnlyGiveTheWholePicture()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    PictureConverter converter;
    DecodedFrame frame = randomFrame(from, 11);
    converter.noteChanges(frame);
    QImage shown = converter.convert(frame, to);
    QRandomGenerator random(12);
    auto *bytes = reinterpret_cast<uchar *>(frame.pixels.data());
    for (int step = 0; step < 12; ++step) {
        frame.changed.clear();
        for (int n = 0; n < 1 + step % 3; ++n) {
            const QRect area(random.bounded(from.width()), random.bounded(from.height()), 1 + random.bounded(9),
                             1 + random.bounded(5));
            frame.changed << (area & QRect(QPoint(), from));
            for (int y = frame.changed.last().top(); y <= frame.changed.last().bottom(); ++y)
                for (int x = frame.changed.last().left(); x <= frame.changed.last().right(); ++x)
                    for (int c = 0; c < 3; ++c)
                        bytes[(qsizetype(y) * from.width() + x) * 4 + c] = uchar(random.bounded(256));
        }
        converter.noteChanges(frame);
        if (step % 3 == 1)
            continue; // one of a burst: only the last of it is shown
        const QImage next = converter.convert(frame, to);
        QVERIFY(next.constBits() != shown.constBits());
        QVERIFY2(next == resampled(frame, next.size()), qPrintable(QString("step %1").arg(step)));
        shown = next;
    }
}

QTEST_GUILESS_MAIN(TestPictureConverter)
#include "test_picture_converter.moc"
