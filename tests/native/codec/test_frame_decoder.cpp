// The decoder against damaged and hostile frames: every one is refused with the right reason,
// nothing is written past the output capacity, and the chain is broken until the next keyframe.
#include "Workloads.h"

#include "codec/FrameDecoder.h"
#include "codec/EncodeManager.h"
#include "codec/FrameEncoder.h"
#include "codec/FrameFormat.h"
#include "codec/FrameParser.h"
#include "codec/HalfJpegCoding.h"
#include "codec/StreamCompressor.h"
#include "codec/StreamDecompressor.h"

#include <QtTest>

#include <turbojpeg.h>

#include <array>
#include <optional>
#include <vector>

using namespace tarvo;
using namespace tarvo::codec::format;
using codec::FrameDecoder;
using codec::Rect;

// QtTest stores table cells as QVariant, so the Rect column of the scroll test needs this
// registration. The macro must stand at global scope, ahead of the first addColumn<Rect>.
Q_DECLARE_METATYPE(tarvo::codec::Rect)

namespace {

// 8 MiB, far more than the pictures here need: the largest that is decoded, 321×193 at 4 bytes a
// pixel, takes 247,812 bytes. TooLarge therefore comes up only where a row provokes it.
constexpr size_t OutCap = 8388608;
// Bytes kept behind the capacity the decoder is told of. Tests fill them with 0xA5 and look for
// changes, so an overrun of up to this many bytes shows up as a failed check instead of silent
// heap damage.
constexpr size_t Guard = 64;

// One entry of the rectangle table together with its payload. The coding is a plain byte and not a
// Coding, so that a test can also write values such as 0 or 6.
struct RectSpec
{
    Rect area;
    uint8_t coding;
    QByteArray payload;
};

// What a frame's raw part holds before it goes into the stream; tests spoil parts of it.
struct RawSpec
{
    // Tests fill this struct by position, as in RawSpec{{}, one, {}, {}, {}, true}, so the order
    // of the fields matters: put a new one at the end, or the existing rows change their meaning.
    std::optional<ScrollBlock> scroll;
    std::vector<RectSpec> rects;
    std::optional<uint32_t> count;     // the rectangle count written, when it is to lie
    QByteArray extraInline;            // bytes after the inline payloads
    std::optional<uint32_t> rawLength; // the raw length written, when it is to lie
    // Also sets FlagStandalone in the header, so the frame declares how it was compressed.
    bool standalone = false;           // compressed alone, outside the stream
    QByteArray afterPacked;            // bytes appended to the packed part
};

// Goes through the format's own putU32, so the byte order matches the real writer. It serves for
// the rectangle count and for patching four-byte header fields.
QByteArray u32(uint32_t v)
{
    QByteArray b(4, 0);
    putU32(reinterpret_cast<uint8_t *>(b.data()), v);
    return b;
}

// The length depends on the value, so the buffer starts at the maximum and is cut to what
// putVarint reports: 20 takes one byte, 0x7fff takes three.
QByteArray varint(uint32_t v)
{
    QByteArray b(int(MaxVarintSize), 0);
    b.resize(int(putVarint(reinterpret_cast<uint8_t *>(b.data()), v)));
    return b;
}

// Writes frames the way the encoder does, with a compression stream of its own: a keyframe
// restarts it and every delta continues it.
class FrameBuilder
{
public:
    // The raw part is the optional scroll block, the rectangle count, all table entries and then
    // the inline payloads. It is compressed and put behind the header and two varint lengths;
    // payloads that are not inline follow uncompressed. Frames must be built in the order they are
    // to be decoded, since each stream frame leans on the ones before it. The header is a copy
    // because flags are added to it.
    QByteArray build(FrameHeader header, const RawSpec &layout)
    {
        if (layout.scroll)
            header.flags |= FlagScroll;
        if (layout.standalone)
            header.flags |= FlagStandalone;
        QByteArray raw;
        if (layout.scroll) {
            QByteArray block(int(ScrollSize), 0);
            writeScroll(reinterpret_cast<uint8_t *>(block.data()), *layout.scroll);
            raw += block;
        }
        // The count may differ from the number of entries that really follow, which is how a row
        // lies about the table size.
        raw += u32(layout.count.value_or(uint32_t(layout.rects.size())));
        QByteArray inlined, tail;
        // Entries go straight into the raw part while payloads are collected aside, since the
        // whole table must come before the first payload. Both groups keep the order of the
        // rectangles.
        for (const RectSpec &r : layout.rects) {
            QByteArray entry(int(EntrySize), 0);
            writeEntry(reinterpret_cast<uint8_t *>(entry.data()),
                       {r.area, Coding(r.coding), uint32_t(r.payload.size())});
            entry[8] = char(r.coding); // codings the writer does not know stay as given
            raw += entry;
            (isInline(Coding(r.coding)) ? inlined : tail) += r.payload;
        }
        // The extra bytes count towards the raw length, so the lengths still agree and only the
        // sum of the payload sizes betrays them.
        raw += inlined + layout.extraInline;
        // Sized for the worst case first and cut to the real length after compression.
        QByteArray packed(int(codec::StreamCompressor::bound(size_t(raw.size()))), 0);
        const auto *rawBytes = reinterpret_cast<const uint8_t *>(raw.constData());
        auto *packedBytes = reinterpret_cast<uint8_t *>(packed.data());
        // A delta built next must not restart the stream, so the flag is cleared once a stream
        // frame has been written.
        if (header.keyframe())
            m_restart = true;
        // A standalone frame leaves m_restart alone: after a standalone keyframe the next stream
        // frame still starts a fresh stream.
        if (layout.standalone) {
            packed.resize(
                int(m_stream.compressAlone(rawBytes, size_t(raw.size()), packedBytes, size_t(packed.size()))));
        } else {
            packed.resize(
                int(m_stream.compress(m_restart, rawBytes, size_t(raw.size()), packedBytes, size_t(packed.size()))));
            m_restart = false;
        }
        // Appended before the packed length is taken, so that length covers the extra bytes. The
        // damage lies inside the packed part and not behind it.
        packed += layout.afterPacked;
        QByteArray bytes(int(HeaderSize), 0);
        writeHeader(reinterpret_cast<uint8_t *>(bytes.data()), header);
        // The raw length can be made to lie, but the packed length written here is the true one;
        // rows that need a false one patch the finished bytes.
        return bytes + varint(layout.rawLength.value_or(uint32_t(raw.size()))) + varint(uint32_t(packed.size()))
            + packed + tail;
    }

private:
    codec::StreamCompressor m_stream;
    // True at first, so even a delta built first starts a stream instead of continuing one that
    // does not exist.
    bool m_restart = true;
};

// A frame on a fresh stream, for the cases that need no history.
QByteArray build(FrameHeader header, std::vector<RectSpec> rects, std::optional<ScrollBlock> scroll = {})
{
    // The builder lives for this one call, so two frames made this way never share a history. A
    // delta that must follow a keyframe needs one FrameBuilder for both.
    return FrameBuilder().build(header, {scroll, std::move(rects)});
}

QByteArray build(FrameHeader header, const RawSpec &layout)
{
    // The same fresh stream, but with access to the fields that lie.
    return FrameBuilder().build(header, layout);
}

// The sequence is fixed at 1 so that deltaHeader's default of 2 is the direct successor. Stream 9
// is shared by both; another number makes a frame that belongs elsewhere.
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

// Starts from the keyframe's header, so stream and size match, and clears the flags. Pass 3 to
// leave a hole after sequence 1.
FrameHeader deltaHeader(int width, int height, uint32_t sequence = 2)
{
    FrameHeader h = keyHeader(width, height);
    h.flags = 0;
    h.sequence = sequence;
    return h;
}

// A solid payload is exactly three colour bytes. Equal values make the order of the channels
// irrelevant to the checks.
const QByteArray Grey("\x80\x80\x80", 3);

// A flat keyframe of stream 9, sequence 1, and a delta after it, from one stream: the base for
// the hand-made deltas.
struct FlatPair
{
    QByteArray keyframe;
    QByteArray delta;
};

// Rows in the damage table pair the keyframe of one call with the delta of another. That works
// because every call compresses the same keyframe first, so both streams have the same history.
// Changing the keyframe for some calls only would break those rows.
FlatPair flatPair(const std::vector<RectSpec> &delta = {{{0, 0, 8, 8}, uint8_t(Coding::Solid), "xyz"}},
                  std::optional<ScrollBlock> scroll = {})
{
    FrameBuilder builder;
    FlatPair pair;
    // Must be built before the delta: the builder's stream has to hold the keyframe when it
    // compresses what follows.
    pair.keyframe = builder.build(keyHeader(128, 128), {{}, {{{0, 0, 128, 128}, uint8_t(Coding::Solid), Grey}}});
    pair.delta = builder.build(deltaHeader(128, 128), {scroll, delta});
    return pair;
}

// Three colours for an 8×rows area, one index given as `bad`.
QByteArray palettePayload(uint8_t bad, int rows = 2)
{
    // The first byte is the number of colours less one, so 2 announces three colours of three
    // bytes each. The length of 10 is given because the data holds zero bytes, at which a plain C
    // string would end.
    QByteArray payload("\x02\xff\x00\x00\x00\xff\x00\x00\x00\xff", 10);
    for (int r = 0; r < rows; ++r)
        payload += QByteArray("\x00\x01\x02\x00\x00\x01\x02\x00", 8);
    // Ten bytes of count and colours come first, so the fourth index sits at 10 + 3 = 13. With
    // three colours, 2 is the last index allowed and 3 is the first beyond them.
    payload[13] = char(bad); // the first row's fourth index
    return payload;
}

// Makes a flat picture with 0x77 in every channel, so the decoded colour is known whatever the
// size. The same arguments are expected to give the same bytes, which lets rows call it twice to
// cut one in half.
QByteArray jpeg(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0x77);
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and no flags TurboJPEG allocates the output itself, so it has to be
    // released with tjFree.
    tjCompress2(handle, pixels.data(), width, width * 4, height, TJPF_BGRX, &buffer, &size, TJSAMP_420, 80, 0);
    // Copies the bytes, which must happen before the buffer is freed.
    QByteArray out(reinterpret_cast<const char *>(buffer), int(size));
    tjFree(buffer);
    tjDestroy(handle);
    return out;
}

// A real keyframe that holds all three codings, and a real delta on top of it.
struct RealFrames
{
    QByteArray keyframe;
    QByteArray delta;
    // Neither 200 nor 150 is a multiple of 64, so the right column and bottom row of cells are
    // partial ones.
    int width = 200;
    int height = 150;
};

// Built on first use and kept for the whole run, so every test sees the same two frames and the
// encoder runs once.
const RealFrames &realFrames()
{
    static const RealFrames frames = [] {
        RealFrames f;
        workload::Picture p(f.width, f.height);
        workload::drawMotion(p, 2);
        // Exactly one 64×64 cell of a single colour, meant to come out as Solid. The moving
        // picture around it and the window drawn next give the encoder reason to choose the other
        // codings; realFramesHoldEveryCoding checks that it did.
        p.fill({0, 0, 64, 64}, 0x123456);
        workload::drawWindow(p, {64, 0, 136, 80}, 3);
        codec::FrameEncoder encoder(4);
        std::vector<uint8_t> out(1 << 20);
        int n = encoder.encode(p.view(), {}, out.data(), int(out.size()));
        f.keyframe = QByteArray(reinterpret_cast<const char *>(out.data()), n);
        // A small change made after the first encode. The same encoder then has the first picture
        // as its base, so its second frame is a delta on the keyframe.
        p.fill({70, 40, 10, 10}, 0xff00ff);
        n = encoder.encode(p.view(), {}, out.data(), int(out.size()));
        // QByteArray takes a negative length to mean a string ended by a zero byte. Clamping turns
        // a failed encode into an empty frame, which the decode of the delta then reports.
        f.delta = QByteArray(reinterpret_cast<const char *>(out.data()), std::max(n, 0));
        return f;
    }();
    return frames;
}

// Where a keyframe's packed part starts, and the codings its table holds.
int packedOffset(const QByteArray &frame)
{
    // Both lengths are varints, so the offset has to be walked: each getVarint call adds the bytes
    // it used. The values themselves are not needed, hence the one shared variable. This expects a
    // well-formed frame.
    const auto *p = reinterpret_cast<const uint8_t *>(frame.constData());
    uint32_t value = 0;
    size_t at = HeaderSize;
    at += getVarint(p + at, size_t(frame.size()) - at, &value);
    at += getVarint(p + at, size_t(frame.size()) - at, &value);
    return int(at);
}

// Goes through the parser in the order it needs: the header gives the lengths, the decompressed
// bytes then give the table. Any failure returns an empty list, so a caller looking for a coding
// fails too.
std::vector<uint8_t> codingsOf(const QByteArray &keyframe)
{
    codec::FrameParser parser;
    const auto *p = reinterpret_cast<const uint8_t *>(keyframe.constData());
    if (!parser.parseHeader(p, size_t(keyframe.size())))
        return {};
    // The extra byte keeps the buffer from being empty when the raw length is zero.
    std::vector<uint8_t> raw(parser.rawLength() + 1);
    codec::StreamDecompressor stream;
    if (!stream.decompress(true, parser.packed(), parser.packedLength(), raw.data(), parser.rawLength())
        || !parser.parseRaw(raw.data(), parser.rawLength()))
        return {};
    std::vector<uint8_t> codings;
    for (const auto &rect : parser.rectangles())
        codings.push_back(uint8_t(rect.header.coding));
    return codings;
}

// Overwrites as many bytes as it is given, so the frame keeps its length and everything behind the
// patch stays in place. The frame is taken by value, so the caller's copy is unharmed and can
// serve many rows.
QByteArray patched(QByteArray frame, int offset, const QByteArray &bytes)
{
    frame.replace(offset, bytes.size(), bytes);
    return frame;
}

// For the two-byte width and height fields of the header.
QByteArray u16(uint32_t v)
{
    QByteArray b(2, 0);
    putU16(reinterpret_cast<uint8_t *>(b.data()), v);
    return b;
}

} // namespace

// QtTest runs the private slots in order. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, so the two names must stay paired.
class TestFrameDecoder : public QObject
{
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
    void halfSizeJpegDrawsOnlyItsArea();
    void halfSizeDeltaNeedsItsBase();
    void enlargingWeighsTheNearestHalfPixels_data();
    void enlargingWeighsTheNearestHalfPixels();
};

void TestFrameDecoder::realFramesHoldEveryCoding()
{
    // Checks the test material as well as the decoder: the truncation and patch rows are only
    // worth something if the real keyframe holds all three codings.
    const RealFrames &f = realFrames();
    const std::vector<uint8_t> codings = codingsOf(f.keyframe);
    for (Coding coding : {Coding::Solid, Coding::Palette, Coding::Jpeg})
        QVERIFY(std::find(codings.begin(), codings.end(), uint8_t(coding)) != codings.end());
    FrameDecoder decoder;
    std::vector<uint8_t> out(OutCap);
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(f.keyframe.constData()), size_t(f.keyframe.size()),
                            out.data(), OutCap, &w, &h),
             0);
    // Must go to the same decoder, right after the keyframe it was made from.
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(f.delta.constData()), size_t(f.delta.size()), out.data(),
                            OutCap, &w, &h),
             0);
}

// Rows marked as valid controls expect 0. They show that the hand-made frames are acceptable as
// such, so a refusal in a neighbouring row comes from its one change.
void TestFrameDecoder::refusesDamagedFrames_data()
{
    QTest::addColumn<QByteArray>("base"); // fed first and accepted, unless empty
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("expected");

    const RealFrames &real = realFrames();
    const QByteArray key = real.keyframe;
    const int malformed = FrameDecoder::Malformed;
    const int badPayload = FrameDecoder::BadPayload;

    QTest::newRow("empty") << QByteArray() << QByteArray() << malformed;
    // Each cut leaves its field absent or incomplete. The stream number fills bytes 6 to 9, so
    // nine bytes keep three of its four; the width fills 14 and 15, so fifteen bytes keep half of
    // it.
    const std::pair<const char *, int> cuts[] = {{"magic", 3},     {"version", 4}, {"flags", 5},  {"stream", 9},
                                                 {"sequence", 13}, {"width", 15},  {"height", 17}};
    for (const auto &[field, cut] : cuts)
        QTest::addRow("truncated in %s", field) << QByteArray() << key.left(cut) << malformed;
    QTest::newRow("header only") << QByteArray() << key.left(int(HeaderSize)) << malformed;
    QTest::newRow("truncated in the packed part") << QByteArray() << key.left(packedOffset(key) + 5) << malformed;
    QTest::newRow("truncated in the tail") << QByteArray() << key.chopped(1) << malformed;
    QTest::newRow("one byte extra") << QByteArray() << key + 'x' << malformed;

    QTest::newRow("bad magic") << QByteArray() << patched(key, 0, "TVFX") << malformed;
    QTest::newRow("version 1") << QByteArray() << patched(key, 4, "\x01") << malformed;
    QTest::newRow("version 2") << QByteArray() << patched(key, 4, "\x02") << malformed;
    QTest::newRow("version 4") << QByteArray() << patched(key, 4, "\x04") << malformed;
    QTest::newRow("unknown flag") << QByteArray() << patched(key, 5, "\x81") << malformed;
    QTest::newRow("zero width") << QByteArray() << patched(key, 14, u16(0)) << malformed;
    QTest::newRow("zero height") << QByteArray() << patched(key, 16, u16(0)) << malformed;
    // Four bytes at 14 cover width and height together and make 65535×65535, about 17 GB at 4
    // bytes a pixel. The header is well formed, so the answer is TooLarge and not Malformed.
    QTest::newRow("huge picture") << QByteArray() << patched(key, 14, u32(0xffffffff)) << int(FrameDecoder::TooLarge);
    // Zeroes the first packed bytes but leaves both lengths true, so only the decompression can
    // notice.
    QTest::newRow("corrupt stream") << QByteArray() << patched(key, packedOffset(key), QByteArray(4, 0)) << malformed;

    const uint8_t solid = uint8_t(Coding::Solid);
    // One rectangle that fills a 64×64 picture. Its raw part is 4 bytes of count, 13 of table
    // entry and 3 of colour: 20 bytes.
    const std::vector<RectSpec> one{{{0, 0, 64, 64}, solid, Grey}};
    const FrameHeader key64 = keyHeader(64, 64);
    QTest::newRow("hand-made, valid control") << QByteArray() << build(key64, one) << 0;
    const QByteArray good = build(key64, one);
    // The raw length of 20 takes one varint byte, so it sits at `at` and the packed length begins
    // at `at + 1`.
    const int at = int(HeaderSize);
    QTest::newRow("standalone, valid control") << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, {}, true}) << 0;
    QTest::newRow("standalone with a byte more")
        << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, {}, true, "z"}) << malformed;
    // zstd's one-call decompression reads on through frames set end to end, so a well-formed
    // second frame need not fail by itself. It has to be refused on its own account.
    QTest::newRow("standalone with a second zstd frame")
        << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, {}, true, QByteArray::fromHex("28b52ffd2000010000")})
        << malformed;
    // Claims 19 bytes where the frame unpacks to 20.
    QTest::newRow("standalone raw length one less")
        << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, 4 + 13 + 3 - 1, true}) << malformed;
    // Claims 21 bytes, one more than the stream yields.
    QTest::newRow("raw length one more") << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, 4 + 13 + 3 + 1})
                                         << malformed;
    QTest::newRow("raw length one less") << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, 4 + 13 + 3 - 1})
                                         << malformed;
    QTest::newRow("raw length beyond any frame")
        << QByteArray() << build(key64, RawSpec{{}, one, {}, {}, 1u << 30}) << malformed;
    // Three varint bytes are written over the length and the bytes after it; the claim of 32767 is
    // far more than what follows.
    QTest::newRow("packed length past the end") << QByteArray() << patched(good, at + 1, varint(0x7fff)) << malformed;
    QTest::newRow("packed length zero") << QByteArray() << patched(good, at + 1, varint(0)) << malformed;
    // A 32-bit value needs at most five groups of seven bits. Here five bytes say that more
    // follows, and the sixth ends the number; the one-byte raw length is dropped to make room.
    QTest::newRow("varint of six bytes") << QByteArray()
                                         << good.left(at) + QByteArray("\x80\x80\x80\x80\x80\x01", 6) + good.mid(at + 1)
                                         << malformed;
    QTest::newRow("rect count huge") << QByteArray() << build(key64, RawSpec{{}, one, 0xffffffff}) << malformed;
    // Behind the single entry only 3 payload bytes remain, too few for the second entry of 13.
    QTest::newRow("rect count one more") << QByteArray() << build(key64, RawSpec{{}, one, 2}) << malformed;
    // With a count of 1 the second entry is read as inline data: 13 + 6 = 19 bytes are left where
    // the first rectangle needs 3. The right half of the picture would be uncovered as well.
    QTest::newRow("rect count one less")
        << QByteArray()
        << build(keyHeader(128, 64), RawSpec{{}, {{{0, 0, 64, 64}, solid, Grey}, {{64, 0, 64, 64}, solid, Grey}}, 1})
        << malformed;
    QTest::newRow("inline bytes left over") << QByteArray() << build(key64, RawSpec{{}, one, {}, "z"}) << malformed;
    QTest::newRow("unknown coding 0") << QByteArray() << build(key64, {{{0, 0, 64, 64}, 0, Grey}}) << malformed;
    QTest::newRow("unknown coding 6") << QByteArray() << build(key64, {{{0, 0, 64, 64}, 6, Grey}}) << malformed;
    QTest::newRow("rect moved outside") << QByteArray() << build(key64, {{{64, 0, 64, 64}, solid, Grey}}) << malformed;
    QTest::newRow("rect of zero width") << QByteArray() << build(key64, {{{0, 0, 0, 64}, solid, Grey}}) << malformed;
    // 64 + 65 = 129, one column more than the picture has.
    QTest::newRow("rect past the right edge")
        << QByteArray() << build(keyHeader(128, 64), {{{0, 0, 64, 64}, solid, Grey}, {{64, 0, 65, 64}, solid, Grey}})
        << malformed;
    QTest::newRow("overlapping rects") << QByteArray()
                                       << build(keyHeader(128, 64),
                                                {{{0, 0, 128, 64}, solid, Grey}, {{64, 0, 64, 64}, solid, Grey}})
                                       << malformed;
    // The two halves do not overlap and cover the whole picture, yet they are refused: a 64×64
    // cell belongs to one rectangle at most.
    QTest::newRow("two rects in one cell")
        << QByteArray() << build(key64, {{{0, 0, 32, 64}, solid, Grey}, {{32, 0, 32, 64}, solid, Grey}}) << malformed;
    // A keyframe has no earlier picture to show through, so its rectangles must cover everything.
    // A delta may leave gaps.
    QTest::newRow("keyframe with a gap") << QByteArray() << build(keyHeader(128, 64), {{{0, 0, 64, 64}, solid, Grey}})
                                         << malformed;
    QTest::newRow("rect beyond 16-bit picture")
        << QByteArray() << build(key64, {{{0, 0, 65535, 65535}, solid, Grey}}) << malformed;

    // From here on the table and all lengths are consistent and only a payload is wrong, so the
    // answer changes from Malformed to BadPayload.
    QTest::newRow("solid of 2 bytes") << QByteArray() << build(key64, {{{0, 0, 64, 64}, solid, "ab"}}) << badPayload;
    QTest::newRow("solid of 4 bytes") << QByteArray() << build(key64, {{{0, 0, 64, 64}, solid, "abcd"}}) << badPayload;
    const uint8_t raw = uint8_t(Coding::Raw);
    // Raw takes 3 bytes a pixel: 8 × 2 × 3 = 48, so 47 and 49 are both refused.
    QTest::newRow("raw one byte short")
        << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, raw, QByteArray(8 * 2 * 3 - 1, 'r')}}) << badPayload;
    QTest::newRow("raw one byte over")
        << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, raw, QByteArray(8 * 2 * 3 + 1, 'r')}}) << badPayload;
    const uint8_t palette = uint8_t(Coding::Palette);
    QTest::newRow("palette, valid control")
        << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, palette, palettePayload(2)}}) << 0;
    QTest::newRow("palette index past the colours")
        << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, palette, palettePayload(3)}}) << badPayload;
    // An 8×3 area needs 24 indexes and the payload holds two rows, 16.
    QTest::newRow("palette with too few rows")
        << QByteArray() << build(keyHeader(8, 3), {{{0, 0, 8, 3}, palette, palettePayload(2)}}) << badPayload;
    // Three colours are announced and nothing follows.
    QTest::newRow("palette with no data")
        << QByteArray() << build(keyHeader(8, 2), {{{0, 0, 8, 2}, palette, "\x02"}}) << badPayload;
    const uint8_t jpg = uint8_t(Coding::Jpeg);
    QTest::newRow("jpeg, valid control") << QByteArray() << build(key64, {{{0, 0, 64, 64}, jpg, jpeg(64, 64)}}) << 0;
    QTest::newRow("jpeg of another size")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, jpg, jpeg(32, 32)}}) << badPayload;
    // The table entry gives the length of the shortened data, so the frame itself adds up and only
    // the JPEG decoding can tell.
    QTest::newRow("jpeg cut in half") << QByteArray()
                                      << build(key64,
                                               {{{0, 0, 64, 64}, jpg, jpeg(64, 64).left(jpeg(64, 64).size() / 2)}})
                                      << badPayload;
    // Two zero bytes replace the marker, so the length stays the same.
    QTest::newRow("jpeg without its start marker")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, jpg, QByteArray(2, 0) + jpeg(64, 64).mid(2)}}) << badPayload;
    QTest::newRow("jpeg of no bytes") << QByteArray() << build(key64, {{{0, 0, 64, 64}, jpg, QByteArray()}})
                                      << badPayload;
    // Half size: exactly ceil(width / 2) × ceil(height / 2), nothing else.
    const uint8_t half = uint8_t(Coding::HalfJpeg);
    QTest::newRow("half jpeg, valid control")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, half, jpeg(32, 32)}}) << 0;
    // 63 halves to 32 and 61 to 31, both rounded up; the row with 31×30 has the same area rounded
    // down.
    QTest::newRow("half jpeg of an odd area, valid control")
        << QByteArray() << build(keyHeader(63, 61), {{{0, 0, 63, 61}, half, jpeg(32, 31)}}) << 0;
    QTest::newRow("half jpeg of the full size")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, half, jpeg(64, 64)}}) << badPayload;
    QTest::newRow("half jpeg rounded down")
        << QByteArray() << build(keyHeader(63, 61), {{{0, 0, 63, 61}, half, jpeg(31, 30)}}) << badPayload;
    QTest::newRow("half jpeg a column short")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, half, jpeg(31, 32)}}) << badPayload;
    QTest::newRow("half jpeg cut in half")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, half, jpeg(32, 32).left(jpeg(32, 32).size() / 2)}})
        << badPayload;
    QTest::newRow("half jpeg of no bytes")
        << QByteArray() << build(key64, {{{0, 0, 64, 64}, half, QByteArray()}}) << badPayload;

    // The four rows after the control each patch one header field and leave the packed part
    // intact, so the header checks alone must refuse them. Stream 9 and sequence 2 are what the
    // decoder expects.
    const FlatPair flat = flatPair();
    QTest::newRow("delta, valid control") << flat.keyframe << flat.delta << 0;
    QTest::newRow("delta of another size")
        << flat.keyframe << patched(flat.delta, 14, u16(64)) << int(FrameDecoder::WrongBase);
    QTest::newRow("delta of another stream")
        << flat.keyframe << patched(flat.delta, 6, u32(10)) << int(FrameDecoder::WrongStream);
    QTest::newRow("delta skipping one") << flat.keyframe << patched(flat.delta, 10, u32(3))
                                        << int(FrameDecoder::WrongBase);
    // Sequence 1 is the one the decoder already holds, so applying the delta again is refused just
    // like skipping ahead to 3.
    QTest::newRow("delta again") << flat.keyframe << patched(flat.delta, 10, u32(1)) << int(FrameDecoder::WrongBase);
    // The right numbers, but compressed on another history: the stream cannot read it.
    FrameBuilder other;
    // Never fed to the decoder; it only fills this builder's stream with a history of its own.
    other.build(keyHeader(128, 128),
                {{}, {{{0, 0, 128, 128}, palette, QByteArray(1, 0) + Grey + QByteArray(128 * 128, 0)}}});
    // Repeats the payload of the keyframe above, so that the compressed form refers back to bytes
    // the decoder under test has never seen. The header fits the flat keyframe, so the failure
    // appears in decompression: Malformed and not WrongBase.
    const QByteArray foreign = other.build(
        deltaHeader(128, 128), {{}, {{{0, 0, 128, 128}, palette, QByteArray(1, 0) + Grey + QByteArray(128 * 128, 0)}}});
    QTest::newRow("delta on another history") << flat.keyframe << foreign << malformed;
    {
        FrameBuilder mixed;
        const QByteArray k = mixed.build(keyHeader(128, 128), {{}, {{{0, 0, 128, 128}, solid, Grey}}});
        mixed.build(deltaHeader(128, 128), {{}, {{{0, 0, 8, 8}, solid, "abc"}}}); // not fed: breaks the chain
        // The header carries 3 after a keyframe of 1, so the missing frame is noticed from the
        // sequence and reported as WrongBase.
        QTest::newRow("delta with its stream part missing")
            << k << mixed.build(deltaHeader(128, 128, 3), {{}, {{{0, 0, 8, 8}, solid, "abc"}}})
            << int(FrameDecoder::WrongBase);
    }
    // ScrollBlock takes the area, then the vertical and then the horizontal distance. No rectangle
    // comes with it, which a delta allows.
    QTest::newRow("scroll, valid control")
        << flat.keyframe << flatPair({}, ScrollBlock{{0, 0, 128, 128}, -16}).delta << 0;
    QTest::newRow("scroll in a keyframe")
        << QByteArray()
        << build(keyHeader(128, 128), {{{0, 0, 128, 128}, solid, Grey}}, ScrollBlock{{0, 0, 128, 128}, 8}) << malformed;
    QTest::newRow("scroll by nothing") << flat.keyframe << flatPair({}, ScrollBlock{{0, 0, 128, 128}, 0}).delta
                                       << malformed;
    // Moving 64 rows by 64 leaves no row whose source lies inside the area, so the distance must
    // stay below the height.
    QTest::newRow("scroll as tall as its area")
        << flat.keyframe << flatPair({}, ScrollBlock{{0, 0, 128, 64}, -64}).delta << malformed;
    QTest::newRow("move sideways, valid control")
        << flat.keyframe << flatPair({}, ScrollBlock{{0, 0, 128, 128}, 5, -7}).delta << 0;
    QTest::newRow("move as wide as its area")
        << flat.keyframe << flatPair({}, ScrollBlock{{0, 0, 64, 64}, 0, 64}).delta << malformed;
    // The limit holds for each direction separately: a valid vertical step of 1 does not excuse a
    // horizontal one of the full width.
    QTest::newRow("move left as wide as its area")
        << flat.keyframe << flatPair({}, ScrollBlock{{0, 0, 64, 64}, 1, -64}).delta << malformed;
    QTest::newRow("scroll area outside") << flat.keyframe << flatPair({}, ScrollBlock{{64, 0, 65, 64}, 4}).delta
                                         << malformed;
    // A delta needs no coverage, so only the bounds stand between these and a write past the
    // picture's edge. One column too many claims the first cell of the next grid row, or in the
    // bottom row a cell past the end of the grid.
    QTest::newRow("delta rect past the right edge")
        << flat.keyframe << flatPair({{{64, 0, 65, 64}, solid, "xyz"}}).delta << malformed;
    QTest::newRow("delta rect past the right edge, bottom row")
        << flat.keyframe << flatPair({{{64, 64, 65, 64}, solid, "xyz"}}).delta << malformed;
    QTest::newRow("delta rect past the bottom edge")
        << flat.keyframe << flatPair({{{64, 64, 64, 65}, solid, "xyz"}}).delta << malformed;
}

void TestFrameDecoder::refusesDamagedFrames()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, frame);
    QFETCH(int, expected);

    // A fresh decoder for each row, so no row inherits a stream or a held picture from another.
    FrameDecoder decoder;
    // Longer than the capacity passed to decode by Guard bytes, all holding a pattern that a stray
    // write would change.
    std::vector<uint8_t> out(OutCap + Guard, 0xA5);
    int w = -1, h = -1;
    auto decode = [&](const QByteArray &bytes) {
        return decoder.decode(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), out.data(),
                              OutCap, &w, &h);
    };
    if (!base.isEmpty())
        QCOMPARE(decode(base), 0);
    QCOMPARE(decode(frame), expected);
    // Checked after accepted frames too, not only after refused ones.
    QVERIFY(std::all_of(out.begin() + OutCap, out.end(), [](uint8_t b) { return b == 0xA5; }));
    // Only rows with a base had a chain to break; the others never held a picture.
    if (expected != 0 && !base.isEmpty()) {
        // The chain is broken: even the delta made for the held picture is refused now, until
        // the keyframe comes again.
        const FlatPair flat = flatPair();
        QCOMPARE(decode(flat.delta), int(FrameDecoder::WrongBase));
        QCOMPARE(decode(flat.keyframe), 0);
        // The delta refused a moment ago is accepted unchanged, so the earlier refusal was due to
        // the decoder's state and not to its bytes.
        QCOMPARE(decode(flat.delta), 0);
    }
}

void TestFrameDecoder::outputCapacity_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("expected");

    // 200 × 150 × 4 = 120,000 bytes. The first factor is widened so the product is formed in 64
    // bits.
    const qint64 exact = qint64(realFrames().width) * realFrames().height * 4;
    QTest::newRow("exact") << exact << 0;
    QTest::newRow("one byte short") << exact - 1 << int(FrameDecoder::TooLarge);
    // The buffer still has its guard bytes, so the pointer is valid and the answer is TooLarge,
    // not BadArgument.
    QTest::newRow("zero") << qint64(0) << int(FrameDecoder::TooLarge);
}

void TestFrameDecoder::outputCapacity()
{
    QFETCH(qint64, capacity);
    QFETCH(int, expected);

    const QByteArray &key = realFrames().keyframe;
    // The guard begins right at the stated capacity, so for the row one byte short even a single
    // byte too many is caught.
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
    // The area is 50 rows high, so just one row survives: row 30 lands on row 79. This is the
    // largest step allowed.
    QTest::newRow("down 49 inside a band") << Rect{0, 30, 64, 50} << 0 << 49;
    QTest::newRow("right 40") << Rect{10, 10, 100, 100} << 40 << 0;
    QTest::newRow("left 3") << Rect{10, 10, 100, 100} << -3 << 0;
    // Source and target overlap both ways. A copy that went through the pixels in the wrong order
    // would read ones it had already overwritten; the next row needs the opposite order.
    QTest::newRow("down right, overlapping") << Rect{5, 7, 120, 110} << 14 << 5;
    QTest::newRow("up left, overlapping") << Rect{0, 0, 128, 128} << -14 << -5;
    QTest::newRow("up right") << Rect{20, 20, 90, 90} << 30 << -30;
}

void TestFrameDecoder::scrollMovesTheHeldPicture()
{
    QFETCH(Rect, area);
    QFETCH(int, dx);
    QFETCH(int, dy);

    // The model the decoded picture is compared with. The third channel is 0 throughout and is
    // left out.
    auto colour = [](int x, int y) { return std::array<int, 2>{y, x / 16}; };
    // Each 64×64 cell: a palette of its 64 rows × 4 column groups, one index per pixel.
    std::vector<RectSpec> cells;
    for (int cy = 0; cy < 2; ++cy) {
        for (int cx = 0; cx < 2; ++cx) {
            // 255 announces 256 colours, the fullest palette: 64 rows times 4 groups.
            QByteArray payload(1, char(255));
            // Colours are stored row by row, so the one for a row and group has index row × 4 +
            // group. The cell's position is added to make the colours follow the whole picture's
            // coordinates.
            for (int row = 0; row < 64; ++row)
                for (int group = 0; group < 4; ++group)
                    payload += char(cy * 64 + row) + QByteArray(1, char(cx * 4 + group)) + QByteArray(1, 0);
            // In the upper right cell, row 10 and x 35 give index 10 × 4 + 2 = 42, whose colour is
            // (10, 6). In the picture that pixel has x = 99, and 99 / 16 is 6 as well.
            for (int row = 0; row < 64; ++row)
                for (int x = 0; x < 64; ++x)
                    payload += char(row * 4 + x / 16);
            cells.push_back({{cx * 64, cy * 64, 64, 64}, uint8_t(Coding::Palette), payload});
        }
    }
    FrameBuilder builder;
    const QByteArray key = builder.build(keyHeader(128, 128), {{}, cells});
    // The vertical distance comes first in the block, unlike in the test's columns. The frame has
    // no rectangles, so every change in the picture is the move's doing.
    const QByteArray move = builder.build(deltaHeader(128, 128), {ScrollBlock{area, dy, dx}, {}});

    FrameDecoder decoder;
    std::vector<uint8_t> out(OutCap);
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(key.constData()), size_t(key.size()), out.data(), OutCap,
                            &w, &h),
             0);
    // Output rows follow each other without padding at 4 bytes a pixel; 128 is the picture's
    // width.
    auto at = [&](int x, int y) {
        const uint8_t *p = &out[(size_t(y) * 128 + size_t(x)) * 4];
        return std::array<int, 2>{p[0], p[1]};
    };
    // Makes sure the keyframe came out right, so a later mismatch points to the move. Steps of 5
    // still touch every 16-pixel group.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; x += 5)
            QCOMPARE(at(x, y), colour(x, y));
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(move.constData()), size_t(move.size()), out.data(),
                            OutCap, &w, &h),
             0);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            // A pixel has moved content only if both it and its source lie in the area. For "right
            // 40" the area spans x 10 to 109, so 50 to 109 are moved and x 50 shows what was at
            // 10. The strip from 10 to 49 keeps its old pixels, as does everything outside.
            const bool moved = x >= area.x + std::max(dx, 0) && x < area.x + area.width + std::min(dx, 0)
                && y >= area.y + std::max(dy, 0) && y < area.y + area.height + std::min(dy, 0);
            // Compared by hand so that the failure names the pixel.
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
    // The same decoder takes a proper call afterwards, so the refused ones left it usable.
    QCOMPARE(decoder.decode(data, size_t(key.size()), out.data(), OutCap, &w, &h), 0);
}

// A half-size JPEG is scaled up into exactly its rectangle: a flat grey picture gets a flat
// patch of the JPEG's colour there and nothing anywhere else.
void TestFrameDecoder::halfSizeJpegDrawsOnlyItsArea()
{
    // Odd in both directions, so the JPEG must be 31×19. The area ends at x 124 and y 100, short
    // of the picture's edge, which leaves visible grey on all sides for any overdraw.
    const Rect area{64, 64, 61, 37};
    const FlatPair pair = flatPair({{area, uint8_t(Coding::HalfJpeg), jpeg(31, 19)}});
    FrameDecoder decoder;
    std::vector<uint8_t> out(OutCap + Guard, 0xA5);
    int w = 0, h = 0;
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(pair.keyframe.constData()), size_t(pair.keyframe.size()),
                            out.data(), OutCap, &w, &h),
             0);
    QCOMPARE(decoder.decode(reinterpret_cast<const uint8_t *>(pair.delta.constData()), size_t(pair.delta.size()),
                            out.data(), OutCap, &w, &h),
             0);
    // Differences are counted and checked once at the end, which also shows how far off a failing
    // run is.
    int wrong = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const uint8_t *p = &out[(size_t(y) * 128 + size_t(x)) * 4];
            const bool inside = x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
            const int expected = inside ? 0x77 : 0x80;
            // JPEG is lossy, so a difference of 2 is allowed. The two greys, 119 and 128, are 9
            // apart and cannot be confused within that.
            for (int c = 0; c < 3; ++c)
                wrong += std::abs(p[c] - expected) > 2;
            // The fourth byte must be opaque both inside the patch and around it.
            wrong += p[3] != 255;
        }
    QCOMPARE(wrong, 0);
    QVERIFY(std::all_of(out.begin() + OutCap, out.end(), [](uint8_t b) { return b == 0xA5; }));
}

// The encoder's half-size deltas of full-screen motion, and its refresh once the motion stops,
// apply only on the picture they were made from.
void TestFrameDecoder::halfSizeDeltaNeedsItsBase()
{
    // One encoder makes all the frames, so each delta builds on the one before it.
    codec::FrameEncoder encoder(4);
    std::vector<QByteArray> frames;
    std::vector<uint8_t> buffer(1 << 22);
    workload::Picture film(321, 193); // odd: the last column and row of cells are a pixel wide
    for (int frame = 0; frame < 5; ++frame) {
        workload::drawMotion(film, frame);
        const int n = encoder.encode(film.view(), {}, buffer.data(), int(buffer.size()));
        QVERIFY(n > 0);
        frames.emplace_back(reinterpret_cast<const char *>(buffer.data()), n);
    }
    // Without this the test could pass on frames that hold no half-size rectangles at all.
    QVERIFY(encoder.stats().byCoding[size_t(Coding::HalfJpeg)].rects > 0);
    // The film has not changed since the last encode, yet a frame is still expected: the refresh
    // that follows half-size deltas. It becomes frames[5].
    const int refresh = encoder.encode(film.view(), {}, buffer.data(), int(buffer.size()));
    QVERIFY(refresh > 0);
    frames.emplace_back(reinterpret_cast<const char *>(buffer.data()), refresh);

    std::vector<uint8_t> out(OutCap);
    int w = 0, h = 0;
    auto feed = [&](FrameDecoder &decoder, const QByteArray &frame) {
        return decoder.decode(reinterpret_cast<const uint8_t *>(frame.constData()), size_t(frame.size()), out.data(),
                              OutCap, &w, &h);
    };
    FrameDecoder whole;
    for (const QByteArray &frame : frames)
        QCOMPARE(feed(whole, frame), 0);
    // The film still holds the last picture encoded, so this measures the result after the
    // refresh.
    QVERIFY(workload::psnr(film, out.data()) >= 32.0);

    // One half-size delta lost on the way: the next is refused, and so is the refresh.
    FrameDecoder gap;
    for (size_t i = 0; i < 3; ++i)
        QCOMPARE(feed(gap, frames[i]), 0);
    // frames[3] was left out, so frames[4] finds the wrong base. The refresh after it cannot mend
    // the chain, because it is a delta as well.
    QCOMPARE(feed(gap, frames[4]), int(FrameDecoder::WrongBase));
    QCOMPARE(feed(gap, frames[5]), int(FrameDecoder::WrongBase));
    // The same deltas on a keyframe of another stream: refused as well.
    FrameDecoder other;
    // The same size as the film, so the stream is what tells this keyframe from the right one.
    QCOMPARE(feed(other, build(keyHeader(321, 193, 5), {{{0, 0, 321, 193}, uint8_t(Coding::Solid), Grey}})), 0);
    QCOMPARE(feed(other, frames[3]), int(FrameDecoder::WrongStream));
}

void TestFrameDecoder::enlargingWeighsTheNearestHalfPixels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The half picture is one pixel too, so every neighbour is that pixel: (16 × v + 8) / 16 gives
    // v back.
    QTest::newRow("one pixel") << 1 << 1;
    QTest::newRow("odd") << 11 << 7;
    QTest::newRow("even, wider than a vector") << 22 << 4;
    QTest::newRow("a cell") << 64 << 64;
}

// Every output pixel is (9 × its nearest half pixel + 3 × each side neighbour + the diagonal
// one + 8) / 16, the edges repeating themselves: the fast path and the plain one alike.
void TestFrameDecoder::enlargingWeighsTheNearestHalfPixels()
{
    QFETCH(int, width);
    QFETCH(int, height);
    using codec::HalfJpegCoding;
    const int hw = HalfJpegCoding::halfOf(width), hh = HalfJpegCoding::halfOf(height);
    std::vector<uint8_t> half(size_t(hw) * size_t(hh) * 4);
    // A mixed pattern in which neighbouring pixels and channels differ, so a wrong neighbour or a
    // swapped channel changes the result.
    for (size_t i = 0; i < half.size(); ++i)
        half[i] = uint8_t(i * 97 + i / 5 * 31);
    // Eight bytes longer than the pixels of a row, to show that the stride is respected and the
    // gap left untouched.
    const size_t stride = size_t(width) * 4 + 8;
    std::vector<uint8_t> out(stride * size_t(height), 0xA5);
    // Working space supplied by the caller: one row of half pixels with room for two more, four
    // channels each. Weighted sums outgrow a byte, hence 16 bits.
    std::vector<uint16_t> blend(size_t(hw + 2) * 4);
    HalfJpegCoding::enlarge(half.data(), width, height, out.data(), stride, blend.data());
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int hx = x / 2, hy = y / 2;
            // Two output pixels share a half pixel: the even one leans to the left neighbour, the
            // odd one to the right. So x = 4 mixes half pixels 2 and 1, and x = 5 mixes 2 and 3.
            // At x = 0 the neighbour would be -1 and is clamped to 0.
            const int nx = std::clamp(x % 2 ? hx + 1 : hx - 1, 0, hw - 1);
            const int ny = std::clamp(y % 2 ? hy + 1 : hy - 1, 0, hh - 1);
            auto at = [&](int px, int py, int k) {
                return int(half[(size_t(py) * size_t(hw) + size_t(px)) * 4 + size_t(k)]);
            };
            for (int k = 0; k < 4; ++k) {
                // The weights add up to 16 and the 8 rounds. A nearest value of 100 among zeros
                // gives (900 + 8) >> 4 = 56. The comparison is exact, so an implementation that
                // rounds in between would fail.
                const int expected = (9 * at(hx, hy, k) + 3 * at(nx, hy, k) + 3 * at(hx, ny, k) + at(nx, ny, k) + 8)
                    >> 4;
                wrong += out[size_t(y) * stride + size_t(x) * 4 + size_t(k)] != expected;
            }
            // Nothing written past the row's pixels.
            if (x == width - 1)
                for (size_t gap = 0; gap < 8; ++gap)
                    wrong += out[size_t(y) * stride + size_t(width) * 4 + gap] != 0xA5;
        }
    QCOMPARE(wrong, 0);
}

// Runs the tests without creating an application object, so a slot that needs an event loop would
// not work here. The moc include below is required because the Q_OBJECT class is declared in a
// source file.
QTEST_APPLESS_MAIN(TestFrameDecoder)
#include "test_frame_decoder.moc"
