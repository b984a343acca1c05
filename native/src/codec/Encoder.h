#pragma once

#include "codec/CodingContext.h"
#include "codec/FrameFormat.h"
#include "codec/Image.h"

namespace tarvo::codec {

struct TileAnalysis;

// One area of the picture to code.
struct TileJob
{
    const ImageView *image = nullptr;
    Rect area;
    const TileAnalysis *analysis = nullptr; // what the classifier found for exactly this area
    int quality = 80;                       // for lossy codings
};

// One way of coding a rectangle. Implementations hold no state of their own, so one instance serves
// every worker; per-thread handles and scratch memory come in the context.
class Encoder
{
public:
    virtual ~Encoder() = default;
    virtual format::Coding coding() const = 0;
    // Replaces out with the payload; false when this coding cannot represent the job.
    virtual bool encode(const TileJob &job, CodingContext &context, Bytes &out) const = 0;
};

} // namespace tarvo::codec
