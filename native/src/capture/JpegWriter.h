// JPEG compression of a B,G,R,X picture through TurboJPEG.
#pragma once

#include "Picture.h"

#include <cstdint>

namespace tarvo::capture {

class JpegWriter
{
public:
    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter &) = delete;
    JpegWriter &operator=(const JpegWriter &) = delete;

    // Writes the picture as a JPEG of the given quality (clamped to 1..100) into out.
    // Returns its length, or -1 when it failed or does not fit in cap bytes.
    int write(const ConstImage &picture, int quality, uint8_t *out, int cap);

private:
    void *m_handle = nullptr;
};

} // namespace tarvo::capture
