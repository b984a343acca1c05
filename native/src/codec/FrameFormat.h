#pragma once

#include "codec/Image.h"

#include <cstddef>
#include <cstdint>

// The byte layout of one encoded frame. Everything is little endian.
//
//   frame   := header | rawLength varint | packedLength varint | packed | tail
//   header  := magic u32 "TVFR" | version u8 | flags u8 | streamId u32 | sequence u32
//              | width u16 | height u16
//   packed  := the next packedLength bytes of the stream's zstd stream, decompressing to exactly
//              rawLength bytes of:
//   raw     := [ scroll ] rectCount u32 | entry* | inline payloads
//   scroll  := x u16 | y u16 | width u16 | height u16 | dy i16 | dx i16      when FlagScroll
//   entry   := x u16 | y u16 | width u16 | height u16 | coding u8 | length u32
//   tail    := the payloads of the JPEG and half-size JPEG rectangles, in entry order
//
// The inline payloads are those of the other codings, in entry order. A varint is an unsigned
// LEB128 number of at most five bytes.
//
// One zstd stream runs through all frames of a picture stream: it starts afresh with the first
// frame after a keyframe (the keyframe included) and every later frame continues it, flushed at
// the end of each frame. A frame with FlagStandalone (a large one, which the stream's thorough
// compression would make slow) is instead one zstd frame of its own and leaves the stream as it
// was. So content sent before (a glyph, a
// rectangle's position, a palette) costs a few bytes when it comes again, and a decoder can read
// a delta only with the compression state of exactly the frame before it. A delta applies only to
// the picture made by frame `sequence - 1` of the same stream. The scroll block moves the content
// of an area of the held picture by (dx, dy) before the rectangles are drawn (a scrolled page, a
// dragged window); the area holds both where the content was and where it goes.
// No two rectangles of a frame touch the same 64×64 grid cell, so they can be decoded independently;
// a keyframe's rectangles cover the whole picture.
namespace tarvo::codec::format {

constexpr uint32_t Magic = 0x52465654; // "TVFR" in memory order
constexpr uint8_t Version = 3;
constexpr uint8_t FlagKeyframe = 0x01;
constexpr uint8_t FlagScroll = 0x02;
constexpr uint8_t FlagStandalone = 0x04; // packed is a zstd frame of its own, outside the stream
constexpr uint8_t KnownFlags = FlagKeyframe | FlagScroll | FlagStandalone;
constexpr int TileSize = 64;
constexpr int MaxDimension = 65535;
// The stream's history: what a frame can refer back to. The decoder refuses larger windows.
constexpr int WindowLog = 22;

constexpr size_t HeaderSize = 18;
constexpr size_t MaxVarintSize = 5;
constexpr size_t ScrollSize = 12;
constexpr size_t EntrySize = 13;

enum class Coding : uint8_t {
    Solid = 1,    // one colour: R, G, B (inline)
    Palette = 2,  // up to 256 colours and one index byte per pixel (inline)
    Jpeg = 3,     // a baseline JPEG of exactly the rectangle's size (in the tail)
    HalfJpeg = 4, // a baseline JPEG of half the rectangle's size, rounded up, to be scaled up (in the tail)
    Raw = 5,      // every pixel, lossless: R, G, B as differences from the pixel to the left (inline)
};

struct FrameHeader
{
    uint8_t flags = 0;
    uint32_t streamId = 0;
    uint32_t sequence = 0;
    int width = 0;
    int height = 0;
    bool keyframe() const { return flags & FlagKeyframe; }
};

struct ScrollBlock
{
    Rect area;
    int dy = 0;
    int dx = 0;
};

struct RectHeader
{
    Rect area;
    Coding coding = Coding::Solid;
    uint32_t length = 0;
};

inline void putU16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putU32(uint8_t *p, uint32_t v)
{
    putU16(p, v & 0xffff);
    putU16(p + 2, v >> 16);
}
inline uint32_t getU16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t getU32(const uint8_t *p)
{
    return getU16(p) | getU16(p + 2) << 16;
}

// Writes v at p; returns the byte count (1..5).
size_t putVarint(uint8_t *p, uint32_t v);
// Reads a varint of at most five bytes that fits 32 bits; 0 when there is none at p.
size_t getVarint(const uint8_t *p, size_t len, uint32_t *v);

void writeHeader(uint8_t *p, const FrameHeader &header);
void writeScroll(uint8_t *p, const ScrollBlock &scroll);
void writeEntry(uint8_t *p, const RectHeader &rect);

// Readers check only what the bytes themselves can tell; the decoder checks them against the picture.
bool readHeader(const uint8_t *p, size_t len, FrameHeader *header);
ScrollBlock readScroll(const uint8_t *p);
bool readEntry(const uint8_t *p, RectHeader *rect);

bool isKnownCoding(uint8_t value);
inline bool isInline(Coding coding)
{
    return coding != Coding::Jpeg && coding != Coding::HalfJpeg;
}

// The most raw bytes a frame of this picture can need: anything above is not a frame of ours.
size_t maxRawLength(int width, int height);

} // namespace tarvo::codec::format
