#pragma once

#include "codec/Image.h"

#include <cstddef>
#include <cstdint>

// The byte layout of one encoded frame. Everything is little endian.
//
//   frame  := header rect*
//   header := magic u32 "TVFR" | version u8 | flags u8 | reserved u16 (0)
//             | streamId u32 | sequence u32 | baseSequence u32
//             | width u16 | height u16 | rectCount u32
//             [ scroll: x u16 | y u16 | width u16 | height u16 | dy i16 | dx i16 ]  when FlagScroll
//   rect   := x u16 | y u16 | width u16 | height u16 | coding u8 | reserved u8 (0) | length u32 | payload
//
// A delta applies only to the picture made by frame `baseSequence` of the same stream. The scroll
// block, when present, moves the content of an area of the held picture by (dx, dy) before the
// rectangles are drawn (a scrolled page, a dragged window); the area holds both where the content
// was and where it goes.
// No two rectangles of a frame touch the same 64×64 grid cell, so they can be decoded independently;
// a keyframe's rectangles cover the whole picture.
namespace tarvo::codec::format {

constexpr uint32_t Magic = 0x52465654; // "TVFR" in memory order
constexpr uint8_t Version = 1;
constexpr uint8_t FlagKeyframe = 0x01;
constexpr uint8_t FlagScroll = 0x02;
constexpr uint8_t KnownFlags = FlagKeyframe | FlagScroll;
constexpr int TileSize = 64;
constexpr int MaxDimension = 65535;

constexpr size_t HeaderSize = 28;
constexpr size_t ScrollSize = 12;
constexpr size_t RectHeaderSize = 14;

enum class Coding : uint8_t {
    Solid = 1,   // one colour: R, G, B
    Palette = 2, // up to 256 colours and packed indices, zstd
    Jpeg = 3,    // a baseline JPEG of exactly the rectangle's size
};

struct FrameHeader {
    uint8_t flags = 0;
    uint32_t streamId = 0;
    uint32_t sequence = 0;
    uint32_t baseSequence = 0;
    int width = 0;
    int height = 0;
    uint32_t rectCount = 0;
    bool keyframe() const { return flags & FlagKeyframe; }
};

struct ScrollBlock {
    Rect area;
    int dy = 0;
    int dx = 0;
};

struct RectHeader {
    Rect area;
    Coding coding = Coding::Solid;
    uint32_t length = 0;
};

inline void putU16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putU32(uint8_t *p, uint32_t v) { putU16(p, v & 0xffff); putU16(p + 2, v >> 16); }
inline uint32_t getU16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t getU32(const uint8_t *p) { return getU16(p) | getU16(p + 2) << 16; }

void writeHeader(uint8_t *p, const FrameHeader &header);
void writeScroll(uint8_t *p, const ScrollBlock &scroll);
void writeRectHeader(uint8_t *p, const RectHeader &rect);

// Readers check only what the bytes themselves can tell; the decoder checks them against the picture.
bool readHeader(const uint8_t *p, size_t len, FrameHeader *header);
ScrollBlock readScroll(const uint8_t *p);
bool readRectHeader(const uint8_t *p, RectHeader *rect);

bool isKnownCoding(uint8_t value);

} // namespace tarvo::codec::format
