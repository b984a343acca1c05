// Encoder and decoder together: round trips, deltas, the base-sequence chain, keyframes and caps.
#include "Workloads.h"

#include "codec/EncodeManager.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"
#include "codec/FrameFormat.h"

#include <QtTest>

#include <vector>

using namespace tarvo;
using codec::FrameDecoder;
using codec::FrameEncoder;
using codec::PixelMemory;
using codec::Rect;
namespace format = codec::format;
using workload::Picture;

namespace {

constexpr int Cap = 4194304;
constexpr size_t OutCap = 8388608;

enum class Content { Solid, TextWindow, Icons, Photo, Desktop, Noise };

Picture makePicture(Content content, int width, int height, int variant = 0)
{
    Picture p(width, height);
    switch (content) {
    case Content::Solid:
        p.fill({0, 0, width, height}, 0x336699);
        break;
    case Content::TextWindow:
        p.fill({0, 0, width, height}, 0xdfe3e8);
        workload::drawWindow(p, {3, 2, width - 6, height - 4}, variant);
        break;
    case Content::Icons:
        p.fill({0, 0, width, height}, 0x101418);
        for (int i = 0; i * 52 < width; ++i)
            workload::drawIcon(p, i * 52, 4, i + variant);
        break;
    case Content::Photo:
        workload::drawMotion(p, variant);
        break;
    case Content::Desktop:
        p = workload::desktop(width, height);
        break;
    case Content::Noise:
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                p.set(x, y, uint32_t(x * 2654435761u ^ y * 40503u ^ variant * 977u) * 0x9E3779B1u >> 8);
        break;
    }
    return p;
}

// An encoder and a decoder wired together, with a guard zone after the decoder's capacity.
struct Link
{
    explicit Link(uint32_t stream = 1)
        : encoder(stream)
        , frame(Cap)
        , rgba(OutCap + Guard, 0xA5)
    {
    }
    static constexpr size_t Guard = 64;

    int encode(const Picture &p, std::span<const Rect> dirty = {})
    {
        return encoder.encode(p.view(), dirty, frame.data(), Cap);
    }
    int decode(int length)
    {
        return decoder.decode(frame.data(), size_t(length), rgba.data(), OutCap, &width, &height);
    }
    int send(const Picture &p, std::span<const Rect> dirty = {})
    {
        const int n = encode(p, dirty);
        if (n <= 0)
            return n;
        return decode(n) == 0 ? n : -100 - decode(n);
    }
    bool guardIntact() const
    {
        return std::all_of(rgba.begin() + OutCap, rgba.end(), [](uint8_t b) { return b == 0xA5; });
    }
    bool opaque() const
    {
        for (size_t i = 3; i < size_t(width) * size_t(height) * 4; i += 4)
            if (rgba[i] != 255)
                return false;
        return true;
    }

    FrameEncoder encoder;
    FrameDecoder decoder;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
};

std::vector<uint8_t> copyFrame(const Link &link, int n)
{
    return {link.frame.begin(), link.frame.begin() + n};
}

} // namespace

Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(tarvo::codec::Rect)

class TestFrameCodec : public QObject
{
    Q_OBJECT

private slots:
    void keyframeRoundTrip_data();
    void keyframeRoundTrip();
    void unchangedPictureWritesNothing();
    void smallChangeGivesSmallDelta_data();
    void smallChangeGivesSmallDelta();
    void dirtyHintBoundsTheComparison();
    void deltaChainRefusals_data();
    void deltaChainRefusals();
    void requestKeyframe();
    void sizeChangeForcesKeyframe();
    void capIsRespected_data();
    void capIsRespected();
    void failedEncodeKeepsTheStreamIntact();
    void invalidArguments_data();
    void invalidArguments();
    void longLosslessSequenceStaysExact();
    void streamThroughManyDeltasStaysExact();
    void viewerJoiningAtALaterKeyframeDecodesTheRest();
    void contentSentBeforeCostsLittle();
    void antiAliasedTextStaysExact();
    void scrolledRegionSendsOnlyNewLines_data();
    void scrolledRegionSendsOnlyNewLines();
    void draggedWindowSendsOnlyWhatItUncovers_data();
    void draggedWindowSendsOnlyWhatItUncovers();
    void draggedListingIsAMoveAndFills_data();
    void draggedListingIsAMoveAndFills();
    void adoptedPicturesComeBackStaleOnlyWhereSaid();
    void windowOpenedOverVideoIsExact();
    void motionEndsInAFullQualityPicture_data();
    void motionEndsInAFullQualityPicture();
    void losslessKeepsEveryPixel_data();
    void losslessKeepsEveryPixel();
    void losslessOverTheCapStillFits();
};

void TestFrameCodec::keyframeRoundTrip_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("lossless");

    QTest::newRow("solid") << Content::Solid << 640 << 480 << true;
    QTest::newRow("one pixel") << Content::Solid << 1 << 1 << true;
    QTest::newRow("text window") << Content::TextWindow << 640 << 360 << true;
    QTest::newRow("text window, odd size") << Content::TextWindow << 203 << 77 << true;
    QTest::newRow("icons") << Content::Icons << 300 << 56 << true;
    QTest::newRow("photo") << Content::Photo << 640 << 480 << false;
    QTest::newRow("photo, odd size") << Content::Photo << 333 << 65 << false;
    QTest::newRow("photo, thin strip") << Content::Photo << 1000 << 3 << false;
    QTest::newRow("desktop") << Content::Desktop << 1280 << 720 << false;
    QTest::newRow("full hd desktop") << Content::Desktop << 1920 << 1080 << false;
}

void TestFrameCodec::keyframeRoundTrip()
{
    QFETCH(Content, content);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, lossless);

    const Picture picture = makePicture(content, width, height);
    Link link;
    const int n = link.send(picture);
    QVERIFY2(n > 0, qPrintable(QString("send gave %1").arg(n)));
    QCOMPARE(link.width, width);
    QCOMPARE(link.height, height);
    QVERIFY(link.opaque());
    QVERIFY(link.guardIntact());
    const double quality = workload::psnr(picture, link.rgba.data());
    if (lossless)
        QVERIFY2(workload::sameRgb(picture, link.rgba.data()), qPrintable(QString("PSNR %1").arg(quality)));
    else
        QVERIFY2(quality >= 32.0, qPrintable(QString("PSNR %1").arg(quality)));
}

void TestFrameCodec::unchangedPictureWritesNothing()
{
    const Picture picture = makePicture(Content::Desktop, 800, 600);
    Link link;
    QVERIFY(link.send(picture) > 0);
    QCOMPARE(link.encode(picture), 0);
    const Rect hint[] = {{100, 100, 300, 200}};
    QCOMPARE(link.encode(picture, hint), 0);
    // A copy of the same pixels in other memory (what a fresh capture gives) is still no change.
    const Picture copy = picture;
    QCOMPARE(link.encode(copy), 0);
}

void TestFrameCodec::smallChangeGivesSmallDelta_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<Rect>("change");
    QTest::addColumn<bool>("lossless");

    QTest::newRow("one pixel") << Content::TextWindow << Rect{100, 100, 1, 1} << true;
    QTest::newRow("text cursor") << Content::TextWindow << Rect{300, 200, 2, 16} << true;
    QTest::newRow("a word across a tile edge") << Content::TextWindow << Rect{120, 60, 40, 16} << true;
    QTest::newRow("bottom right corner") << Content::TextWindow << Rect{1276, 716, 4, 4} << true;
    QTest::newRow("photo patch") << Content::Photo << Rect{196, 132, 56, 56} << false;
}

void TestFrameCodec::smallChangeGivesSmallDelta()
{
    QFETCH(Content, content);
    QFETCH(Rect, change);
    QFETCH(bool, lossless);

    const Picture before = makePicture(content, 1280, 720, 1);
    Picture after = before;
    const Picture other = makePicture(content, 1280, 720, 2);
    for (int y = change.y; y < change.y + change.height; ++y)
        for (int x = change.x; x < change.x + change.width; ++x)
            after.set(x, y, other.at(x, y) ^ 0x404040);

    for (bool hinted : {false, true}) {
        Link link;
        const int key = link.send(before);
        QVERIFY(key > 0);
        const Rect hint[] = {change};
        const int delta = link.send(after, hinted ? std::span<const Rect>(hint) : std::span<const Rect>());
        QVERIFY2(delta > 0, qPrintable(QString("delta gave %1").arg(delta)));
        QVERIFY2(delta * 10 < key, qPrintable(QString("delta %1 bytes, keyframe %2").arg(delta).arg(key)));
        if (lossless)
            QVERIFY(workload::sameRgb(after, link.rgba.data()));
        else
            QVERIFY(workload::psnr(after, link.rgba.data()) >= 32.0);
    }
}

void TestFrameCodec::dirtyHintBoundsTheComparison()
{
    const Picture before = makePicture(Content::TextWindow, 640, 360);
    Picture after = before;
    after.fill({500, 300, 8, 8}, 0xff0000);
    Link link;
    QVERIFY(link.send(before) > 0);
    // The capture side promised only this area may change: the change elsewhere is not looked at.
    const Rect elsewhere[] = {{0, 0, 100, 100}};
    QCOMPARE(link.encode(after, elsewhere), 0);
    const Rect covering[] = {{0, 0, 100, 100}, {498, 298, 4, 4}};
    QVERIFY(link.send(after, covering) > 0);
    QVERIFY(workload::sameRgb(after, link.rgba.data()));
}

void TestFrameCodec::deltaChainRefusals_data()
{
    // Frames: 0 = keyframe of stream 1, 1 and 2 = its deltas, 3 = a delta of stream 2 made on a
    // keyframe of the same picture and sequence. The row lists the frames fed in order and the
    // result expected for each.
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<int>>("results");

    QTest::newRow("in order") << QList<int>{0, 1, 2} << QList<int>{0, 0, 0};
    QTest::newRow("delta first") << QList<int>{1, 0, 1} << QList<int>{FrameDecoder::WrongBase, 0, 0};
    QTest::newRow("skipped delta, then refused until keyframe")
        << QList<int>{0, 2, 1, 2, 0, 1, 2}
        << QList<int>{0, FrameDecoder::WrongBase, FrameDecoder::WrongBase, FrameDecoder::WrongBase, 0, 0, 0};
    QTest::newRow("same delta twice") << QList<int>{0, 1, 1, 2}
                                      << QList<int>{0, 0, FrameDecoder::WrongBase, FrameDecoder::WrongBase};
    QTest::newRow("other stream") << QList<int>{0, 3, 1}
                                  << QList<int>{0, FrameDecoder::WrongStream, FrameDecoder::WrongBase};
}

void TestFrameCodec::deltaChainRefusals()
{
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, results);

    const Picture a = makePicture(Content::TextWindow, 320, 200, 1);
    Picture b = a, c = a;
    b.fill({10, 10, 30, 30}, 0x00ff00);
    c = b;
    c.fill({200, 100, 30, 30}, 0x0000ff);

    std::vector<std::vector<uint8_t>> frames;
    Link one(1), two(2);
    for (const Picture *p : {&a, static_cast<const Picture *>(&b), static_cast<const Picture *>(&c)}) {
        const int n = one.encode(*p);
        QVERIFY(n > 0);
        frames.push_back(copyFrame(one, n));
    }
    QVERIFY(two.encode(a) > 0);
    const int n = two.encode(b);
    QVERIFY(n > 0);
    frames.push_back(copyFrame(two, n));

    Link viewer;
    const Picture *expected[] = {&a, &b, &c, &b};
    for (qsizetype i = 0; i < order.size(); ++i) {
        const auto &frame = frames[size_t(order[i])];
        const int result = viewer.decoder.decode(frame.data(), frame.size(), viewer.rgba.data(), OutCap, &viewer.width,
                                                 &viewer.height);
        QCOMPARE(result, results[i]);
        if (result == 0)
            QVERIFY(workload::sameRgb(*expected[order[i]], viewer.rgba.data()));
    }
}

void TestFrameCodec::requestKeyframe()
{
    const Picture picture = makePicture(Content::TextWindow, 320, 200);
    Link link;
    const int first = link.send(picture);
    QVERIFY(first > 0);
    link.encoder.requestKeyframe();
    // Even an unchanged picture is sent whole, and a viewer that joins now can start from it.
    const int again = link.encode(picture);
    QCOMPARE(again, first);
    FrameDecoder late;
    std::vector<uint8_t> rgba(OutCap);
    int w = 0, h = 0;
    QCOMPARE(late.decode(link.frame.data(), size_t(again), rgba.data(), OutCap, &w, &h), 0);
    QVERIFY(workload::sameRgb(picture, rgba.data()));
    // The request is used up: the stream continues with deltas.
    QCOMPARE(link.encode(picture), 0);
}

void TestFrameCodec::sizeChangeForcesKeyframe()
{
    Link link;
    QVERIFY(link.send(makePicture(Content::TextWindow, 320, 200)) > 0);
    const Picture larger = makePicture(Content::TextWindow, 400, 300);
    const int n = link.encode(larger);
    QVERIFY(n > 0);
    FrameDecoder fresh;
    std::vector<uint8_t> rgba(OutCap);
    int w = 0, h = 0;
    QCOMPARE(fresh.decode(link.frame.data(), size_t(n), rgba.data(), OutCap, &w, &h), 0);
    QCOMPARE(w, 400);
    QCOMPARE(h, 300);
    QCOMPARE(link.decode(n), 0);
    QVERIFY(workload::sameRgb(larger, link.rgba.data()));
}

void TestFrameCodec::capIsRespected_data()
{
    // A cap either in bytes or as a share of the frame's size at full quality (`full`).
    QTest::addColumn<int>("bytes");
    QTest::addColumn<double>("share");
    QTest::addColumn<bool>("fits");

    QTest::newRow("1 byte") << 1 << 0.0 << false;
    QTest::newRow("header only") << int(codec::format::HeaderSize) << 0.0 << false;
    QTest::newRow("500 bytes") << 500 << 0.0 << false;
    QTest::newRow("exactly the full size") << 0 << 1.0 << true;
    QTest::newRow("one byte less than full") << -1 << 1.0 << true;
    QTest::newRow("three quarters") << 0 << 0.75 << true;
    QTest::newRow("four fifths") << 0 << 0.8 << true;
}

void TestFrameCodec::capIsRespected()
{
    QFETCH(int, bytes);
    QFETCH(double, share);
    QFETCH(bool, fits);

    // Text and photo side by side, so both the lower JPEG quality and the coarse fallback are needed.
    Picture picture = makePicture(Content::Photo, 640, 480, 3);
    const Picture text = makePicture(Content::TextWindow, 320, 480);
    picture.blit(text, {0, 0, 320, 480}, 0, 0);

    std::vector<uint8_t> out(size_t(Cap) + 4096, 0x5A);
    const int full = FrameEncoder(5).encode(picture.view(), {}, out.data(), Cap);
    QVERIFY(full > 0);
    const int cap = share > 0 ? int(full * share) + bytes : bytes;

    std::fill(out.begin(), out.end(), 0x5A);
    FrameEncoder encoder(5);
    const int n = encoder.encode(picture.view(), {}, out.data(), cap);
    QVERIFY(std::all_of(out.begin() + cap, out.end(), [](uint8_t b) { return b == 0x5A; }));
    QVERIFY2((n > 0) == fits, qPrintable(QString("cap %1 of %2 gave %3").arg(cap).arg(full).arg(n)));
    QVERIFY(n == -1 || (n > 0 && n <= cap));
    if (n > 0) {
        FrameDecoder decoder;
        std::vector<uint8_t> rgba(OutCap);
        int w = 0, h = 0;
        QCOMPARE(decoder.decode(out.data(), size_t(n), rgba.data(), OutCap, &w, &h), 0);
        QVERIFY(workload::psnr(picture, rgba.data()) > 20.0);
    }
}

void TestFrameCodec::failedEncodeKeepsTheStreamIntact()
{
    const Picture before = makePicture(Content::TextWindow, 640, 360);
    const Picture after = makePicture(Content::Photo, 640, 360, 4);
    Link link;
    QVERIFY(link.send(before) > 0);
    QCOMPARE(link.encoder.encode(after.view(), {}, link.frame.data(), 100), -1);
    // The refused change is still pending: the next call sends it as a delta the viewer accepts.
    const int n = link.send(after);
    QVERIFY2(n > 0, qPrintable(QString("send gave %1").arg(n)));
    QVERIFY(workload::psnr(after, link.rgba.data()) >= 32.0);
}

void TestFrameCodec::invalidArguments_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("stride");
    QTest::addColumn<bool>("nullPixels");
    QTest::addColumn<int>("cap");

    QTest::newRow("null pixels") << 64 << 64 << 256 << true << Cap;
    QTest::newRow("zero width") << 0 << 64 << 256 << false << Cap;
    QTest::newRow("negative height") << 64 << -1 << 256 << false << Cap;
    QTest::newRow("stride too small") << 64 << 64 << 255 << false << Cap;
    QTest::newRow("too wide for the format") << 70000 << 1 << 280000 << false << Cap;
    QTest::newRow("zero cap") << 64 << 64 << 256 << false << 0;
    QTest::newRow("negative cap") << 64 << 64 << 256 << false << -5;
}

void TestFrameCodec::invalidArguments()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, stride);
    QFETCH(bool, nullPixels);
    QFETCH(int, cap);

    std::vector<uint8_t> pixels(size_t(std::max(stride, 256)) * 64, 0x11);
    std::vector<uint8_t> out(64, 0x5A);
    FrameEncoder encoder(1);
    const codec::ImageView view{nullPixels ? nullptr : pixels.data(), width, height, stride};
    QCOMPARE(encoder.encode(view, {}, out.data(), cap), -1);
    QVERIFY(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x5A; }));
}

void TestFrameCodec::longLosslessSequenceStaysExact()
{
    // Windows opened, typed into and moved around on a flat background, sometimes with an exact
    // hint and sometimes with none: the viewer's picture must match the source after every frame.
    Picture screen(700, 500);
    screen.fill({0, 0, 700, 500}, 0x2b3a4a);
    Link link;
    QVERIFY(link.send(screen) > 0);
    for (int step = 0; step < 40; ++step) {
        const Rect area{(step * 37) % 500, (step * 53) % 350, 120 + step % 3 * 40, 90 + step % 4 * 10};
        workload::drawWindow(screen, area, step);
        const Rect hint[] = {area};
        const int n = link.send(screen, step % 2 ? std::span<const Rect>(hint) : std::span<const Rect>());
        QVERIFY2(n > 0, qPrintable(QString("step %1 gave %2").arg(step).arg(n)));
        QVERIFY2(workload::sameRgb(screen, link.rgba.data()), qPrintable(QString("step %1").arg(step)));
    }
}

// A terminal printing line after line beside a moving photo, through one compression stream:
// every frame decodes, the text is exact after each one and the photo stays close.
void TestFrameCodec::streamThroughManyDeltasStaysExact()
{
    Picture screen(1280, 720);
    workload::drawMotion(screen, 0);
    const workload::Terminal terminal(0, 0); // 960×640
    terminal.render(screen, 0);
    Link link;
    QVERIFY(link.send(screen) > 0);
    const Rect text = terminal.region();
    for (int step = 1; step <= 60; ++step) {
        Picture motion(1280, 720);
        workload::drawMotion(motion, step);
        screen.blit(motion, {960, 0, 320, 720}, 960, 0);
        screen.blit(motion, {0, 640, 960, 80}, 0, 640);
        terminal.render(screen, step);
        const int n = link.send(screen);
        QVERIFY2(n > 0, qPrintable(QString("step %1 gave %2").arg(step).arg(n)));
        int wrong = 0;
        for (int y = 0; y < text.height; ++y) {
            const uint8_t *d = link.rgba.data() + size_t(y) * 1280 * 4;
            for (int x = 0; x < text.width; ++x, d += 4)
                wrong += (uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2]) != screen.at(x, y);
        }
        QVERIFY2(wrong == 0, qPrintable(QString("step %1: %2 text pixels differ").arg(step).arg(wrong)));
        QVERIFY2(workload::psnr(screen, link.rgba.data()) > 30.0, qPrintable(QString("step %1").arg(step)));
    }
}

// A viewer that joins later gets the next keyframe and decodes everything after it exactly, as
// the first viewer does; the frames made before its keyframe mean nothing to it.
void TestFrameCodec::viewerJoiningAtALaterKeyframeDecodesTheRest()
{
    Picture screen(640, 400);
    screen.fill({0, 0, 640, 400}, 0x1e1e1e);
    const workload::Terminal terminal(0, 0);
    FrameEncoder encoder(7);
    std::vector<uint8_t> frame(Cap);
    Link first, later, confused;
    std::vector<uint8_t> before;
    for (int step = 0; step < 40; ++step) {
        terminal.render(screen, step);
        if (step == 20)
            encoder.requestKeyframe();
        const int n = encoder.encode(screen.view(), {}, frame.data(), Cap);
        QVERIFY(n > 0);
        auto decode = [&](Link &viewer) {
            return viewer.decoder.decode(frame.data(), size_t(n), viewer.rgba.data(), OutCap, &viewer.width,
                                         &viewer.height);
        };
        QCOMPARE(decode(first), 0);
        QVERIFY(workload::sameRgb(screen, first.rgba.data()));
        if (step == 19)
            before.assign(frame.begin(), frame.begin() + n);
        if (step >= 20) {
            QCOMPARE(decode(later), 0);
            QVERIFY2(workload::sameRgb(screen, later.rgba.data()), qPrintable(QString("step %1").arg(step)));
        }
        if (step == 20) {
            // The last delta before the keyframe, then the keyframe, then on as usual.
            QCOMPARE(confused.decoder.decode(before.data(), before.size(), confused.rgba.data(), OutCap,
                                             &confused.width, &confused.height),
                     int(FrameDecoder::WrongBase));
            QCOMPARE(decode(confused), 0);
        } else if (step > 20) {
            QCOMPARE(decode(confused), 0);
        }
    }
    QVERIFY(workload::sameRgb(screen, confused.rgba.data()));
}

// The compression stream remembers: text that was on the screen before costs a fraction of what
// it cost the first time, and a keyframe forgets. A status area of six lines shows two texts in
// turn (a small change, as typing or a ticking clock makes, which travels in the stream).
void TestFrameCodec::contentSentBeforeCostsLittle()
{
    Picture screen(640, 400);
    screen.fill({0, 0, 640, 400}, 0x1e1e1e);
    auto show = [&](int page) {
        for (int line = 0; line < 6; ++line) {
            const uint32_t seed = uint32_t(page * 2654435761u + line * 40503u);
            const QByteArray text = QByteArray::number(seed, 16) + " " + QByteArray::number(seed * 7u, 36) + " "
                + QByteArray::number(seed ^ 0x5bd1e995u, 8) + " " + QByteArray::number(seed, 2);
            workload::drawText(screen, 64, 64 + line * workload::CellHeight, text.constData(), 0xd0d0d0, 0x1e1e1e);
        }
    };
    show(1);
    Link link;
    QVERIFY(link.send(screen) > 0);
    std::vector<int> sizes;
    for (int step = 0; step < 6; ++step) {
        show(step % 2 ? 1 : 2);
        const int n = link.send(screen);
        QVERIFY(n > 0);
        QVERIFY(workload::sameRgb(screen, link.rgba.data()));
        sizes.push_back(n);
    }
    // sizes[0] is the first showing of page 2 and sizes[1] the first of page 1 as a delta;
    // after that each change is one the stream has seen.
    for (size_t i = 2; i < sizes.size(); ++i)
        QVERIFY2(sizes[i] * 4 < sizes[0],
                 qPrintable(QString("repeat %1: %2 bytes, first %3").arg(i).arg(sizes[i]).arg(sizes[0])));
    link.encoder.requestKeyframe();
    QVERIFY(link.send(screen) > 0);
    show(2);
    const int again = link.send(screen);
    QVERIFY2(again * 2 > sizes[0],
             qPrintable(QString("after a keyframe %1 bytes, first showing %2").arg(again).arg(sizes[0])));
}

// Smooths the area with a 3×3 tent, as a font rasteriser's anti-aliasing does: glyph edges get
// dozens of shades between each ink and the paper.
void antiAlias(Picture &picture, const Rect &area)
{
    const Picture sharp = picture;
    for (int y = area.y + 1; y < area.y + area.height - 1; ++y)
        for (int x = area.x + 1; x < area.x + area.width - 1; ++x) {
            uint32_t sum[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += (sharp.at(x + dx, y + dy) >> (8 * c) & 0xff) << (2 - std::abs(dx) - std::abs(dy));
            picture.set(x, y, sum[0] / 16 | sum[1] / 16 << 8 | sum[2] / 16 << 16);
        }
}

// A terminal with anti-aliased text in several colours (a listing, highlighted code) printing line
// after line: far more shades than a plain palette, but text on a background all the same. Every
// picture arrives exact, and a line like one printed before costs a fraction of the first.
void TestFrameCodec::antiAliasedTextStaysExact()
{
    constexpr uint32_t paper = 0xfafafa;
    const uint32_t inks[] = {0x202020, 0x1a5fb4, 0xc01c28, 0x26a269, 0x9141ac};
    Picture screen(1024, 400);
    screen.fill({0, 0, 1024, 400}, paper);
    Link link;
    QVERIFY(link.send(screen) > 0);
    std::vector<int> sizes;
    for (int line = 0; line < 16; ++line) {
        const int y = 8 + line * workload::CellHeight;
        // Every line says the same in the same colours but for its number, as printed logs do.
        int x = 8;
        const QByteArray number = QByteArray::number(line).rightJustified(3, '0').replace("", " ");
        workload::drawText(screen, x, y, number.constData(), inks[0], paper);
        x += 8 * workload::CellWidth;
        for (int word = 0; word < 8; ++word) {
            // Spaced letters: a pseudo-glyph fills its cell, a real one leaves paper around it.
            const char *text = "l o r e m ";
            workload::drawText(screen, x, y, text, inks[1 + word % 4], paper);
            x += 12 * workload::CellWidth;
        }
        const Rect row{0, y - 1, 1024, workload::CellHeight + 2};
        antiAlias(screen, row);
        const int n = link.send(screen);
        QVERIFY2(n > 0, qPrintable(QString("line %1 gave %2").arg(line).arg(n)));
        QVERIFY2(workload::sameRgb(screen, link.rgba.data()),
                 qPrintable(QString("line %1: PSNR %2").arg(line).arg(workload::psnr(screen, link.rgba.data()))));
        sizes.push_back(n);
    }
    QVERIFY2(sizes.back() * 3 < sizes.front(),
             qPrintable(QString("last line %1 bytes, first %2").arg(sizes.back()).arg(sizes.front())));
}

void TestFrameCodec::scrolledRegionSendsOnlyNewLines_data()
{
    // A terminal of 120×40 characters inside a desktop, advanced by `lines` lines of output (a
    // negative count scrolls back); `edit` also changes one character in the middle afterwards.
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("edit");

    QTest::newRow("one line") << 1 << false;
    QTest::newRow("three lines") << 3 << false;
    QTest::newRow("back one line") << -1 << false;
    QTest::newRow("one line and an edit") << 1 << true;
}

void TestFrameCodec::scrolledRegionSendsOnlyNewLines()
{
    QFETCH(int, lines);
    QFETCH(bool, edit);

    // Flat desktop and text windows around the terminal, all lossless, so the check can be exact.
    Picture screen(1280, 800);
    screen.fill({0, 0, 1280, 800}, 0x2b3a4a);
    workload::drawWindow(screen, {20, 20, 700, 500}, 1);
    workload::drawWindow(screen, {600, 300, 660, 480}, 2);
    const workload::Terminal terminal(150, 70);
    terminal.render(screen, 10);
    Link link;
    QVERIFY(link.send(screen) > 0);

    // What the whole terminal costs when it is new: the yardstick for a scrolled one.
    Picture fresh = screen;
    terminal.render(fresh, 500);
    Link yardstick;
    QVERIFY(yardstick.send(screen) > 0);
    const int whole = yardstick.send(fresh);
    QVERIFY(whole > 0);

    terminal.render(screen, 10 + lines);
    if (edit)
        workload::drawText(screen, terminal.region().x + 480, terminal.region().y + 320, "#", 0xff0000, 0x1e1e1e);
    const int n = link.send(screen);
    QVERIFY2(n > 0, qPrintable(QString("send gave %1").arg(n)));
    QVERIFY(workload::sameRgb(screen, link.rgba.data()));
    // The bytes follow the lines that came into view, not the size of the terminal.
    QVERIFY2(n * 8 < whole, qPrintable(QString("scroll frame %1 bytes, whole terminal %2").arg(n).arg(whole)));
}

void TestFrameCodec::draggedWindowSendsOnlyWhatItUncovers_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");

    QTest::newRow("down right") << 14 << 5;
    QTest::newRow("up left") << -9 << -20;
    QTest::newRow("sideways") << 30 << 0;
}

void TestFrameCodec::draggedWindowSendsOnlyWhatItUncovers()
{
    QFETCH(int, dx);
    QFETCH(int, dy);

    // A text window dragged over a flat desktop with a few stripes (all lossless, checked exactly).
    Picture background(1280, 800);
    background.fill({0, 0, 1280, 800}, 0x2b3a4a);
    for (int i = 0; i < 10; ++i)
        background.fill({0, i * 80, 1280, 8}, 0x3c4b5c);
    Picture window(480, 360);
    workload::drawWindow(window, {0, 0, 480, 360}, 5);

    Picture screen = background;
    Rect at{300, 200, 480, 360};
    screen.blit(window, {0, 0, 480, 360}, at.x, at.y);
    Link link;
    QVERIFY(link.send(screen) > 0);

    // The cost of the window appearing out of nothing: the yardstick.
    Link yardstick;
    QVERIFY(yardstick.send(background) > 0);
    const int whole = yardstick.send(screen);
    QVERIFY(whole > 0);

    for (int step = 0; step < 4; ++step) {
        const Rect old = at;
        at.x += dx;
        at.y += dy;
        screen.blit(background, old, old.x, old.y);
        screen.blit(window, {0, 0, 480, 360}, at.x, at.y);
        const Rect damage[] = {old, at};
        const int n = link.send(screen, damage);
        QVERIFY2(n > 0, qPrintable(QString("step %1 gave %2").arg(step).arg(n)));
        QVERIFY(workload::sameRgb(screen, link.rgba.data()));
        QVERIFY2(n * 4 < whole, qPrintable(QString("step %1: %2 bytes, window %3").arg(step).arg(n).arg(whole)));
    }
}

void TestFrameCodec::draggedListingIsAMoveAndFills_data()
{
    // Where the window is and how far it moves; a window partly beyond the screen's edge moves
    // only its visible part.
    QTest::addColumn<Rect>("at");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");

    QTest::newRow("on the screen, down right") << Rect{300, 150, 720, 520} << 14 << 5;
    QTest::newRow("on the screen, up left") << Rect{300, 150, 720, 520} << -14 << -5;
    QTest::newRow("beyond the right edge") << Rect{1180, 200, 720, 520} << 14 << 5;
    QTest::newRow("beyond the bottom edge") << Rect{400, 500, 720, 520} << -12 << 9;
}

// A terminal showing a file listing dragged over a plain desktop. Every line of a listing starts
// alike (permissions, owner, date), so most pieces of its rows are found in several places nearby;
// only the names tell where the window went. The frame must be the move plus one flat fill per
// cell of what the window uncovered: no text is sent again.
void TestFrameCodec::draggedListingIsAMoveAndFills()
{
    QFETCH(Rect, at);
    QFETCH(int, dx);
    QFETCH(int, dy);

    constexpr uint32_t desk = 0x2d5f8a;
    Picture window(at.width, at.height);
    window.fill({0, 0, at.width, at.height}, 0xffffff);
    const char *const names[] = {"awk", "base64", "cmp", "dirname", "env", "fold", "gzip", "head", "iconv", "join"};
    for (int line = 0; (line + 1) * workload::CellHeight < at.height; ++line) {
        const QByteArray text = "-rwxr-xr-x 1 root root  " + QByteArray::number(10000 + line * 7).rightJustified(7)
            + " Jan 10  2023 " + names[line % 10] + QByteArray::number(line);
        workload::drawText(window, 2, line * workload::CellHeight, text.constData(), 0x000000, 0xffffff);
    }
    Picture screen(1920, 1080);
    screen.fill({0, 0, 1920, 1080}, desk);
    screen.blit(window, {0, 0, std::min(at.width, 1920 - at.x), std::min(at.height, 1080 - at.y)}, at.x, at.y);
    Link link;
    QVERIFY(link.send(screen) > 0);

    const Rect old = at;
    at.x += dx;
    at.y += dy;
    screen.fill(old, desk);
    screen.blit(window, {0, 0, std::min(at.width, 1920 - at.x), std::min(at.height, 1080 - at.y)}, at.x, at.y);
    const int n = link.send(screen);
    QVERIFY2(n > 0, qPrintable(QString("send gave %1").arg(n)));
    QVERIFY(workload::sameRgb(screen, link.rgba.data()));

    // The uncovered strips touch at most this many cells: one column strip, one row strip.
    auto cellsAcross = [](int from, int length) {
        return (from + length - 1) / format::TileSize - from / format::TileSize + 1;
    };
    const int left = dx > 0 ? old.x : std::min(at.x + at.width, 1920);
    const int top = dy > 0 ? old.y : std::min(at.y + at.height, 1080);
    const int cells = cellsAcross(old.y, std::min(old.height, 1080 - old.y)) * cellsAcross(left, std::abs(dx))
        + cellsAcross(std::min(old.x, at.x), std::min(old.width + std::abs(dx), 1920 - std::min(old.x, at.x)))
            * cellsAcross(top, std::abs(dy));
    // Even before the stream compresses anything: the header, the move and a solid fill per cell.
    const int bound = int(format::HeaderSize + 2 * format::MaxVarintSize + format::ScrollSize + 4)
        + cells * int(format::EntrySize + 3);
    QVERIFY2(n <= bound,
             qPrintable(QString("%1 bytes, a move and %2 fills take at most %3").arg(n).arg(cells).arg(bound)));
}

// The encoder keeps each frame's picture and hands back the one before: once its owner has
// copied the areas said to be stale from the reference, it must hold the picture just sent, so
// that drawing the next change on it gives the next picture. Through edits, a move, full-screen
// motion, an unchanged picture, a keyframe and a size change.
void TestFrameCodec::adoptedPicturesComeBackStaleOnlyWhereSaid()
{
    Picture background(1280, 720);
    background.fill({0, 0, 1280, 720}, 0x2b3a4a);
    Picture window(480, 360);
    workload::drawWindow(window, {0, 0, 480, 360}, 5);
    std::vector<Picture> pictures;
    pictures.push_back(background);
    pictures.back().blit(window, {0, 0, 480, 360}, 300, 200);
    pictures.push_back(pictures.back());
    workload::drawText(pictures.back(), 340, 300, "edit", 0xff0000, 0xffffff);
    pictures.push_back(pictures.back()); // unchanged: no frame
    pictures.push_back(background);
    pictures.back().blit(window, {0, 0, 480, 360}, 314, 205);
    pictures.push_back(makePicture(Content::Photo, 1280, 720, 1));
    pictures.push_back(makePicture(Content::Photo, 1280, 720, 2));
    pictures.push_back(pictures[3]);                                // with a keyframe asked for
    pictures.push_back(makePicture(Content::TextWindow, 640, 360)); // a new size
    const size_t unchanged = 2, keyframe = 6;
    auto isPhoto = [](size_t i) { return i == 4 || i == 5; };

    FrameEncoder encoder(1);
    FrameDecoder decoder;
    std::vector<uint8_t> frame(Cap), rgba(OutCap);
    PixelMemory buffer;
    std::vector<Rect> stale;
    auto holds = [&buffer](const std::vector<uint8_t> &pixels) {
        return buffer.size() == pixels.size() && std::equal(pixels.begin(), pixels.end(), buffer.data());
    };
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture &next = pictures[i];
        // The owner draws the next picture on what it got back.
        if (buffer.size() != next.pixels.size())
            buffer = PixelMemory(next.pixels.size());
        std::memcpy(buffer.data(), next.pixels.data(), next.pixels.size());
        if (i == keyframe)
            encoder.requestKeyframe();
        const int n = encoder.encodeAndAdopt(buffer, next.width, next.height, {}, frame.data(), Cap, stale);
        if (i == unchanged) {
            QCOMPARE(n, 0);
            QVERIFY(stale.empty());
            QVERIFY(holds(next.pixels)); // left alone
            continue;
        }
        QVERIFY2(n > 0, qPrintable(QString("picture %1 gave %2").arg(i).arg(n)));
        int w = 0, h = 0;
        QCOMPARE(decoder.decode(frame.data(), size_t(n), rgba.data(), OutCap, &w, &h), 0);
        QCOMPARE(w, next.width);
        QVERIFY(isPhoto(i) ? workload::psnr(next, rgba.data()) >= 32.0 : workload::sameRgb(next, rgba.data()));
        const codec::ImageView reference = encoder.reference();
        QVERIFY(reference.width == next.width && reference.height == next.height);
        QVERIFY(std::equal(next.pixels.begin(), next.pixels.end(), reference.pixels));

        QCOMPARE(buffer.size(), next.pixels.size());
        for (const Rect &area : stale)
            for (int y = area.y; y < area.y + area.height; ++y)
                std::memcpy(buffer.data() + (size_t(y) * size_t(next.width) + size_t(area.x)) * 4,
                            reference.pixels + size_t(y) * size_t(reference.stride) + size_t(area.x) * 4,
                            size_t(area.width) * 4);
        QVERIFY2(holds(next.pixels),
                 qPrintable(QString("picture %1: stale beyond the %2 areas said").arg(i).arg(stale.size())));
    }
}

// Cells that keep changing as video are coded as JPEG again without a second look; a text
// window opened over the playing video must still arrive exact, not as the video's JPEG.
void TestFrameCodec::windowOpenedOverVideoIsExact()
{
    Link link;
    for (int frame = 0; frame < 4; ++frame)
        QVERIFY(link.send(makePicture(Content::Photo, 768, 448, frame)) > 0);
    Picture screen = makePicture(Content::Photo, 768, 448, 4);
    const Rect window{0, 64, 448, 320}; // on the cell grid: every cell it covers is text only
    workload::drawWindow(screen, window, 3);
    QVERIFY(link.send(screen) > 0);
    int differing = 0;
    for (int y = window.y; y < window.y + window.height; ++y)
        for (int x = window.x; x < window.x + window.width; ++x) {
            const uint8_t *d = link.rgba.data() + (size_t(y) * 768 + size_t(x)) * 4;
            differing += (uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2]) != screen.at(x, y);
        }
    QCOMPARE(differing, 0);
    QVERIFY(workload::psnr(screen, link.rgba.data()) >= 32.0);
}

namespace {

// PSNR over one area of the picture.
double psnrIn(const Picture &reference, const std::vector<uint8_t> &rgba, const Rect &area)
{
    Picture part(area.width, area.height);
    std::vector<uint8_t> decoded(size_t(area.width) * size_t(area.height) * 4);
    for (int y = 0; y < area.height; ++y) {
        part.blit(reference, {area.x, area.y + y, area.width, 1}, 0, y);
        std::memcpy(decoded.data() + size_t(y) * size_t(area.width) * 4,
                    rgba.data() + (size_t(area.y + y) * size_t(reference.width) + size_t(area.x)) * 4,
                    size_t(area.width) * 4);
    }
    return workload::psnr(part, decoded.data());
}

// Video with fine detail (alternate columns lighter and darker), which half resolution loses.
Picture detailedFilm(int width, int height, int frame)
{
    Picture p = makePicture(Content::Photo, width, height, frame);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int shift = (x + frame) % 2 ? 24 : -24;
            uint32_t c = p.at(x, y), out = 0;
            for (int k = 0; k < 3; ++k)
                out |= uint32_t(std::clamp(int(c >> (8 * k) & 0xff) + shift, 0, 255)) << (8 * k);
            p.set(x, y, out);
        }
    return p;
}

} // namespace

void TestFrameCodec::motionEndsInAFullQualityPicture_data()
{
    // How many more frames the right half keeps moving after the left half stopped.
    QTest::addColumn<int>("rightMovesOn");
    QTest::newRow("all of it stops") << 0;
    QTest::newRow("half of it moves on") << 12;
}

// Full-screen motion goes at half resolution while it lasts; once (a part of) it stops, that part
// is sent again and ends as good as a keyframe of the same picture would make it.
void TestFrameCodec::motionEndsInAFullQualityPicture()
{
    QFETCH(int, rightMovesOn);
    constexpr int width = 1280, height = 704;
    const Rect left{0, 0, 640, height}, right{640, 0, 640, height};
    Link link;
    Picture screen;
    int frame = 0;
    for (; frame < 6; ++frame) {
        screen = detailedFilm(width, height, frame);
        QVERIFY(link.send(screen) > 0);
    }
    QVERIFY(link.encoder.stats().byCoding[size_t(format::Coding::HalfJpeg)].rects > 0);
    QVERIFY(link.encoder.refreshPending());
    const double coarse = psnrIn(screen, link.rgba, left);
    for (int more = 0; more < rightMovesOn; ++more, ++frame) {
        const Picture moving = detailedFilm(width, height, frame);
        screen.blit(moving, right, right.x, right.y);
        QVERIFY(link.send(screen) > 0);
    }
    if (rightMovesOn > 0) {
        // The part that stopped was sent again while the rest kept moving.
        Link keyframe;
        QVERIFY(keyframe.send(screen) > 0);
        QVERIFY(psnrIn(screen, link.rgba, left) >= psnrIn(screen, keyframe.rgba, left) - 0.5);
    }
    // Nothing changes any more: what is still held at half resolution goes again, once.
    int calls = 0;
    while (link.encoder.refreshPending() && calls++ < 3)
        QVERIFY(link.send(screen) > 0);
    QVERIFY(!link.encoder.refreshPending());
    QCOMPARE(link.encode(screen), 0);

    Link keyframe;
    QVERIFY(keyframe.send(screen) > 0);
    for (const Rect &area : {left, right}) {
        const double full = psnrIn(screen, keyframe.rgba, area), shown = psnrIn(screen, link.rgba, area);
        QVERIFY2(shown >= full - 0.5, qPrintable(QString("%1 dB, a keyframe %2 dB").arg(shown).arg(full)));
    }
    QVERIFY2(psnrIn(screen, link.rgba, left) > coarse + 1, qPrintable(QString("%1 dB at half resolution").arg(coarse)));
}

void TestFrameCodec::losslessKeepsEveryPixel_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<int>("frames"); // of motion after the keyframe
    QTest::newRow("photo") << Content::Photo << 0;
    QTest::newRow("desktop") << Content::Desktop << 0;
    QTest::newRow("video playing") << Content::Photo << 8;
}

// Photographs and video too: no JPEG, no half resolution, frame after frame.
void TestFrameCodec::losslessKeepsEveryPixel()
{
    QFETCH(Content, content);
    QFETCH(int, frames);
    constexpr int width = 1280, height = 704;
    Link link;
    link.encoder.setLossless(true);
    for (int frame = 0; frame <= frames; ++frame) {
        const Picture picture = content == Content::Photo ? detailedFilm(width, height, frame)
                                                          : makePicture(content, width, height, frame);
        QVERIFY(link.send(picture) > 0);
        QVERIFY2(workload::sameRgb(picture, link.rgba.data()), qPrintable(QString("frame %1").arg(frame)));
    }
    const auto &coded = link.encoder.stats().byCoding;
    QCOMPARE(coded[size_t(format::Coding::Jpeg)].rects + coded[size_t(format::Coding::HalfJpeg)].rects, 0u);
    QVERIFY(coded[size_t(format::Coding::Raw)].rects > 0);
}

// Noise does not compress: exact, it would not fit, so it goes as JPEG rather than not at all.
void TestFrameCodec::losslessOverTheCapStillFits()
{
    const Picture noise = makePicture(Content::Noise, 1920, 1080);
    Link link;
    link.encoder.setLossless(true);
    const int n = link.send(noise);
    QVERIFY2(n > 0 && n <= Cap, qPrintable(QString("send gave %1").arg(n)));
    QVERIFY(link.encoder.stats().byCoding[size_t(format::Coding::Jpeg)].rects > 0);
}

QTEST_APPLESS_MAIN(TestFrameCodec)
#include "test_frame_codec.moc"
