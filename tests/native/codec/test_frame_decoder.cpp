// The decoder against damaged and hostile frames: every one is refused with the right reason,
// nothing is written past the output capacity, and the chain is broken until the next keyframe.
#include "Workloads.h"

#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"
#include "codec/FrameFormat.h"

#include <QtTest>

#include <turbojpeg.h>
#include <zstd.h>

#include <array>
#include <optional>
#include <vector>

using namespace tarvo;
using namespace tarvo::codec::format;
using codec::FrameDecoder;
using codec::Rect;

Q_DECLARE_METATYPE(tarvo::codec::Rect)

namespace {

constexpr size_t OutCap = 8388608;
constexpr size_t Guard = 64;

struct RectSpec {
    Rect area;
    uint8_t coding;
    QByteArray payload;
};

QByteArray build(FrameHeader header, const std::vector<RectSpec> &rects, std::optional<ScrollBlock> scroll = {},
                 std::optional<uint32_t> count = {})
{
    if (scroll)
        header.flags |= FlagScroll;
    header.rectCount = count.value_or(uint32_t(rects.size()));
    QByteArray bytes(int(HeaderSize), 0);
    writeHeader(reinterpret_cast<uint8_t *>(bytes.data()), header);
    if (scroll) {
        QByteArray block(int(ScrollSize), 0);
        writeScroll(reinterpret_cast<uint8_t *>(block.data()), *scroll);
        bytes += block;
    }
    for (const RectSpec &r : rects) {
        QByteArray head(int(RectHeaderSize), 0);
        writeRectHeader(reinterpret_cast<uint8_t *>(head.data()),
                        {r.area, Coding(r.coding), uint32_t(r.payload.size())});
        bytes += head + r.payload;
    }
    return bytes;
}

FrameHeader keyHeader(int width, int height, uint32_t stream = 9)
{
    FrameHeader h;
    h.flags = FlagKeyframe;
    h.streamId = stream;
    h.sequence = 1;
    h.width = width;
    h.height = height;
    return h;
}

FrameHeader deltaHeader(int width, int height)
{
    FrameHeader h = keyHeader(width, height);
    h.flags = 0;
    h.sequence = 2;
    h.baseSequence = 1;
    return h;
}

const QByteArray Grey("\x80\x80\x80", 3);

// A flat 128×128 keyframe of stream 9, sequence 1: the base for the hand-made deltas.
QByteArray flatKeyframe()
{
    return build(keyHeader(128, 128), {{{0, 0, 128, 128}, uint8_t(Coding::Solid), Grey}});
}

QByteArray zstd(const QByteArray &raw)
{
    QByteArray out(int(ZSTD_compressBound(size_t(raw.size()))), 0);
    out.resize(int(ZSTD_compress(out.data(), size_t(out.size()), raw.constData(), size_t(raw.size()), 3)));
    return out;
}

// Three colours (2-bit indices) for an 8×2 area, with one index given as `bad`.
QByteArray palettePayload(uint8_t bad, int rows = 2)
{
    QByteArray raw("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9);
    for (int r = 0; r < rows; ++r)
        raw += QByteArray("\x18\x18", 2); // indices 0, 1, 2, 0
    raw[9] = char(0x18 | (bad & 3));      // the first row's first byte: indices 0, 1, 2, bad
    return char(2) + zstd(raw);
}

QByteArray jpeg(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0x77);
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), width, width * 4, height, TJPF_BGRX, &buffer, &size, TJSAMP_420, 80, 0);
    QByteArray out(reinterpret_cast<const char *>(buffer), int(size));
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

// A real keyframe that holds all three codings, and a real delta on top of it.
struct RealFrames {
    QByteArray keyframe;
    QByteArray delta;
    int width = 200;
    int height = 150;
};

const RealFrames &realFrames()
{
    static const RealFrames frames = [] {
        RealFrames f;
        workload::Picture p(f.width, f.height);
        workload::drawMotion(p, 2);
        p.fill({0, 0, 64, 64}, 0x123456);
        workload::drawWindow(p, {64, 0, 136, 80}, 3);
        codec::FrameEncoder encoder(4);
        std::vector<uint8_t> out(1 << 20);
        int n = encoder.encode(p.view(), {}, out.data(), int(out.size()));
        f.keyframe = QByteArray(reinterpret_cast<const char *>(out.data()), n);
        p.fill({70, 40, 10, 10}, 0xff00ff);
        n = encoder.encode(p.view(), {}, out.data(), int(out.size()));
        f.delta = QByteArray(reinterpret_cast<const char *>(out.data()), std::max(n, 0));
        return f;
    }();
    return frames;
}

// Offset of the header of the first rectangle with this coding in a frame without a scroll block.
int rectOffset(const QByteArray &frame, Coding coding)
{
    const auto *p = reinterpret_cast<const uint8_t *>(frame.constData());
    for (size_t at = HeaderSize; at + RectHeaderSize <= size_t(frame.size());
         at += RectHeaderSize + getU32(p + at + 10)) {
        if (p[at + 8] == uint8_t(coding))
            return int(at);
    }
    return -1;
}

QByteArray patched(QByteArray frame, int offset, const QByteArray &bytes)
{
    frame.replace(offset, bytes.size(), bytes);
    return frame;
}

QByteArray u32(uint32_t v)
{
    QByteArray b(4, 0);
    putU32(reinterpret_cast<uint8_t *>(b.data()), v);
    return b;
}

QByteArray u16(uint32_t v)
{
    QByteArray b(2, 0);
    putU16(reinterpret_cast<uint8_t *>(b.data()), v);
    return b;
}

} // namespace

class TestFrameDecoder : public QObject {
    Q_OBJECT

private slots:
    void realFramesHoldEveryCoding();
    void refusesDamagedFrames_data();
    void refusesDamagedFrames();
    void outputCapacity_data();
    void outputCapacity();
    void scrollMovesTheHeldPicture_data();
    void scrollMovesTheHeldPicture();
    void nullArguments();
};

void TestFrameDecoder::realFramesHoldEveryCoding()
{
    // The damaged-payload rows below patch these codings; make sure they are really there.
    const RealFrames &f = realFrames();
    QVERIFY(rectOffset(f.keyframe, Coding::Solid) > 0);
    QVERIFY(rectOffset(f.keyframe, Coding::Palette) > 0);
    QVERIFY(rectOffset(f.keyframe, Coding::Jpeg) > 0);
    FrameDecoder decoder;
    std::vector<uint8_t> out(OutCap);
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(f.keyframe.constData()), size_t(f.keyframe.size()),
                            out.data(), OutCap, &w, &h), 0);
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(f.delta.constData()), size_t(f.delta.size()),
                            out.data(), OutCap, &w, &h), 0);
}

void TestFrameDecoder::refusesDamagedFrames_data()
{
    QTest::addColumn<QByteArray>("base");  // fed first and accepted, unless empty
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("expected");

    const RealFrames &real = realFrames();
    const QByteArray key = real.keyframe;
    const QByteArray flat = flatKeyframe();
    const int malformed = FrameDecoder::Malformed;
    const int badPayload = FrameDecoder::BadPayload;

    QTest::newRow("empty") << QByteArray() << QByteArray() << malformed;
    const std::pair<const char *, int> cuts[] = {{"magic", 3}, {"version", 4}, {"flags", 5}, {"reserved", 7},
                                                 {"stream", 11}, {"sequence", 15}, {"base", 19}, {"width", 21},
                                                 {"height", 23}, {"rect count", 27}};
    for (const auto &[field, cut] : cuts)
        QTest::addRow("truncated in %s", field) << QByteArray() << key.left(cut) << malformed;
    QTest::newRow("header only") << QByteArray() << key.left(int(HeaderSize)) << malformed;
    QTest::newRow("truncated in a rect header") << QByteArray() << key.left(int(HeaderSize + 9)) << malformed;
    QTest::newRow("truncated in the last payload") << QByteArray() << key.chopped(1) << malformed;
    QTest::newRow("one byte extra") << QByteArray() << key + 'x' << malformed;

    QTest::newRow("bad magic") << QByteArray() << patched(key, 0, "TVFX") << malformed;
    QTest::newRow("version 2") << QByteArray() << patched(key, 4, "\x02") << malformed;
    QTest::newRow("unknown flag") << QByteArray() << patched(key, 5, "\x81") << malformed;
    QTest::newRow("reserved header bytes") << QByteArray() << patched(key, 6, "\x01") << malformed;
    QTest::newRow("zero width") << QByteArray() << patched(key, 20, u16(0)) << malformed;
    QTest::newRow("zero height") << QByteArray() << patched(key, 22, u16(0)) << malformed;
    QTest::newRow("huge picture") << QByteArray() << patched(key, 20, u32(0xffffffff)) << int(FrameDecoder::TooLarge);
    QTest::newRow("rect count huge") << QByteArray() << patched(key, 24, u32(0xffffffff)) << malformed;
    const uint32_t count = getU32(reinterpret_cast<const uint8_t *>(key.constData()) + 24);
    QTest::newRow("rect count one more") << QByteArray() << patched(key, 24, u32(count + 1)) << malformed;
    QTest::newRow("rect count one less") << QByteArray() << patched(key, 24, u32(count - 1)) << malformed;
    const int first = int(HeaderSize);
    QTest::newRow("payload length past the end") << QByteArray() << patched(key, first + 10, u32(0xfffffff0)) << malformed;
    QTest::newRow("payload length one more") << QByteArray()
        << patched(key, first + 10, u32(getU32(reinterpret_cast<const uint8_t *>(key.constData()) + first + 10) + 1))
        << malformed;
    QTest::newRow("unknown coding 0") << QByteArray() << patched(key, first + 8, QByteArray(1, 0)) << malformed;
    QTest::newRow("unknown coding 4") << QByteArray() << patched(key, first + 8, "\x04") << malformed;
    QTest::newRow("rect reserved byte") << QByteArray() << patched(key, first + 9, "\x01") << malformed;
    QTest::newRow("rect moved outside") << QByteArray() << patched(key, first, u16(real.width)) << malformed;
    QTest::newRow("rect of zero width") << QByteArray() << patched(key, first + 4, u16(0)) << malformed;

    const uint8_t solid = uint8_t(Coding::Solid);
    QTest::newRow("rect past the right edge")
        << QByteArray() << build(keyHeader(128, 64), {{{0, 0, 64, 64}, solid, Grey}, {{64, 0, 65, 64}, solid, Grey}})
        << malformed;
    QTest::newRow("overlapping rects")
        << QByteArray() << build(keyHeader(128, 64), {{{0, 0, 128, 64}, solid, Grey}, {{64, 0, 64, 64}, solid, Grey}})
        << malformed;
    QTest::newRow("two rects in one cell")
        << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 32, 64}, solid, Grey}, {{32, 0, 32, 64}, solid, Grey}})
        << malformed;
    QTest::newRow("keyframe with a gap") << QByteArray() << build(keyHeader(128, 64), {{{0, 0, 64, 64}, solid, Grey}})
                                         << malformed;
    QTest::newRow("rect beyond 16-bit picture")
        << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 65535, 65535}, solid, Grey}}) << malformed;

    QTest::newRow("solid of 2 bytes") << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 64, 64}, solid, "ab"}})
                                      << badPayload;
    QTest::newRow("solid of 4 bytes") << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 64, 64}, solid, "abcd"}})
                                      << badPayload;
    const uint8_t palette = uint8_t(Coding::Palette);
    QTest::newRow("palette, valid control") << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, palette, palettePayload(2)}})
                                            << 0;
    QTest::newRow("palette index past the colours")
        << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, palette, palettePayload(3)}}) << badPayload;
    QTest::newRow("palette with too few rows")
        << QByteArray() << build(keyHeader(8, 3), {{{0, 0, 8, 3}, palette, palettePayload(2)}}) << badPayload;
    QTest::newRow("palette with no data") << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, palette, "\x02"}})
                                          << badPayload;
    const int pal = rectOffset(key, Coding::Palette);
    QTest::newRow("corrupt zstd") << QByteArray() << patched(key, pal + int(RectHeaderSize) + 1, QByteArray(4, 0))
                                  << badPayload;
    const uint8_t jpg = uint8_t(Coding::Jpeg);
    QTest::newRow("jpeg, valid control") << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 64, 64}, jpg, jpeg(64, 64)}})
                                         << 0;
    QTest::newRow("jpeg of another size") << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 64, 64}, jpg, jpeg(32, 32)}})
                                          << badPayload;
    QTest::newRow("jpeg cut in half")
        << QByteArray() << build(keyHeader(64, 64), {{{0, 0, 64, 64}, jpg, jpeg(64, 64).left(jpeg(64, 64).size() / 2)}})
        << badPayload;
    const int jp = rectOffset(key, Coding::Jpeg);
    QTest::newRow("jpeg without its start marker") << QByteArray() << patched(key, jp + int(RectHeaderSize), QByteArray(2, 0))
                                                   << badPayload;

    const QByteArray delta = build(deltaHeader(128, 128), {{{0, 0, 8, 8}, solid, "xyz"}});
    QTest::newRow("delta, valid control") << flat << delta << 0;
    QTest::newRow("delta of another size") << flat << build(deltaHeader(128, 64), {}) << int(FrameDecoder::WrongBase);
    QTest::newRow("scroll, valid control") << flat << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 128, 128}, -16}) << 0;
    QTest::newRow("scroll in a keyframe") << QByteArray()
        << build(keyHeader(128, 128), {{{0, 0, 128, 128}, solid, Grey}}, ScrollBlock{{0, 0, 128, 128}, 8}) << malformed;
    QTest::newRow("scroll by nothing") << flat << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 128, 128}, 0})
                                       << malformed;
    QTest::newRow("scroll as tall as its area") << flat
        << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 128, 64}, -64}) << malformed;
    QTest::newRow("move sideways, valid control") << flat
        << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 128, 128}, 5, -7}) << 0;
    QTest::newRow("move as wide as its area") << flat
        << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 64, 64}, 0, 64}) << malformed;
    QTest::newRow("move left as wide as its area") << flat
        << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 64, 64}, 1, -64}) << malformed;
    QTest::newRow("scroll area outside") << flat << build(deltaHeader(128, 128), {}, ScrollBlock{{64, 0, 65, 64}, 4})
                                         << malformed;
    QTest::newRow("scroll block cut short") << flat
        << build(deltaHeader(128, 128), {}, ScrollBlock{{0, 0, 128, 128}, 4}).left(int(HeaderSize + 6)) << malformed;
}

void TestFrameDecoder::refusesDamagedFrames()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, frame);
    QFETCH(int, expected);

    FrameDecoder decoder;
    std::vector<uint8_t> out(OutCap + Guard, 0xA5);
    int w = -1, h = -1;
    auto decode = [&](const QByteArray &bytes) {
        return decoder.decode(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), out.data(),
                              OutCap, &w, &h);
    };
    if (!base.isEmpty())
        QCOMPARE(decode(base), 0);
    QCOMPARE(decode(frame), expected);
    QVERIFY(std::all_of(out.begin() + OutCap, out.end(), [](uint8_t b) { return b == 0xA5; }));
    if (expected != 0 && !base.isEmpty()) {
        // The chain is broken: even a delta made for the held picture is refused now.
        const QByteArray good = build(deltaHeader(128, 128), {{{0, 0, 8, 8}, uint8_t(Coding::Solid), "xyz"}});
        QCOMPARE(decode(good), int(FrameDecoder::WrongBase));
        QCOMPARE(decode(base), 0);
        QCOMPARE(decode(good), 0);
    }
}

void TestFrameDecoder::outputCapacity_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("expected");

    const qint64 exact = qint64(realFrames().width) * realFrames().height * 4;
    QTest::newRow("exact") << exact << 0;
    QTest::newRow("one byte short") << exact - 1 << int(FrameDecoder::TooLarge);
    QTest::newRow("zero") << qint64(0) << int(FrameDecoder::TooLarge);
}

void TestFrameDecoder::outputCapacity()
{
    QFETCH(qint64, capacity);
    QFETCH(int, expected);

    const QByteArray &key = realFrames().keyframe;
    std::vector<uint8_t> out(size_t(capacity) + Guard, 0xA5);
    FrameDecoder decoder;
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(key.constData()), size_t(key.size()), out.data(),
                            size_t(capacity), &w, &h),
             expected);
    QVERIFY(std::all_of(out.begin() + capacity, out.end(), [](uint8_t b) { return b == 0xA5; }));
}

void TestFrameDecoder::scrollMovesTheHeldPicture_data()
{
    // A 128×128 picture with the colour (y, x / 16, 0) at (x, y). The content of the area moves by
    // (dx, dy); every pixel must then show what a plain model of the move says.
    QTest::addColumn<Rect>("area");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");

    QTest::newRow("up 16, left half") << Rect{0, 0, 64, 128} << 0 << -16;
    QTest::newRow("down 16, left half") << Rect{0, 0, 64, 128} << 0 << 16;
    QTest::newRow("up 1 inside a band") << Rect{0, 30, 64, 50} << 0 << -1;
    QTest::newRow("down 49 inside a band") << Rect{0, 30, 64, 50} << 0 << 49;
    QTest::newRow("right 40") << Rect{10, 10, 100, 100} << 40 << 0;
    QTest::newRow("left 3") << Rect{10, 10, 100, 100} << -3 << 0;
    QTest::newRow("down right, overlapping") << Rect{5, 7, 120, 110} << 14 << 5;
    QTest::newRow("up left, overlapping") << Rect{0, 0, 128, 128} << -14 << -5;
    QTest::newRow("up right") << Rect{20, 20, 90, 90} << 30 << -30;
}

void TestFrameDecoder::scrollMovesTheHeldPicture()
{
    QFETCH(Rect, area);
    QFETCH(int, dx);
    QFETCH(int, dy);

    auto colour = [](int x, int y) { return std::array<int, 2>{y, x / 16}; };
    // Each 64×64 cell: a palette of its 64 rows × 4 column groups, one index per pixel.
    std::vector<RectSpec> cells;
    for (int cy = 0; cy < 2; ++cy) {
        for (int cx = 0; cx < 2; ++cx) {
            QByteArray raw;
            for (int row = 0; row < 64; ++row)
                for (int group = 0; group < 4; ++group)
                    raw += char(cy * 64 + row) + QByteArray(1, char(cx * 4 + group)) + QByteArray(1, 0);
            for (int row = 0; row < 64; ++row)
                for (int x = 0; x < 64; ++x)
                    raw += char(row * 4 + x / 16);
            cells.push_back({{cx * 64, cy * 64, 64, 64}, uint8_t(Coding::Palette), char(255) + zstd(raw)});
        }
    }
    const QByteArray key = build(keyHeader(128, 128), cells);
    ScrollBlock block{area, dy, dx};
    const QByteArray move = build(deltaHeader(128, 128), {}, block);

    FrameDecoder decoder;
    std::vector<uint8_t> out(OutCap);
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(key.constData()), size_t(key.size()), out.data(), OutCap, &w, &h), 0);
    auto at = [&](int x, int y) {
        const uint8_t *p = &out[(size_t(y) * 128 + size_t(x)) * 4];
        return std::array<int, 2>{p[0], p[1]};
    };
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; x += 5)
            QCOMPARE(at(x, y), colour(x, y));
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(move.constData()), size_t(move.size()), out.data(), OutCap, &w, &h), 0);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const bool moved = x >= area.x + std::max(dx, 0) && x < area.x + area.width + std::min(dx, 0)
                               && y >= area.y + std::max(dy, 0) && y < area.y + area.height + std::min(dy, 0);
            if (at(x, y) != (moved ? colour(x - dx, y - dy) : colour(x, y)))
                QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void TestFrameDecoder::nullArguments()
{
    FrameDecoder decoder;
    const QByteArray &key = realFrames().keyframe;
    const auto *data = reinterpret_cast<const uint8_t *>(key.constData());
    std::vector<uint8_t> out(OutCap);
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(nullptr, 10, out.data(), OutCap, &w, &h), int(FrameDecoder::BadArgument));
    QCOMPARE(decoder.decode(data, size_t(key.size()), nullptr, OutCap, &w, &h), int(FrameDecoder::BadArgument));
    QCOMPARE(decoder.decode(data, size_t(key.size()), out.data(), OutCap, nullptr, &h), int(FrameDecoder::BadArgument));
    QCOMPARE(decoder.decode(data, size_t(key.size()), out.data(), OutCap, &w, &h), 0);
}

QTEST_APPLESS_MAIN(TestFrameDecoder)
#include "test_frame_decoder.moc"
