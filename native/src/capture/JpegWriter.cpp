#include "JpegWriter.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace tarvo::capture {

JpegWriter::JpegWriter()
    : m_handle(tjInitCompress())
{
}

JpegWriter::~JpegWriter()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

int JpegWriter::write(const ConstImage &picture, int quality, uint8_t *out, int cap)
{
    if (!m_handle || !out || cap < 1 || !picture.pixels || picture.width <= 0 || picture.height <= 0)
        return -1;
    quality = std::clamp(quality, 1, 100);
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // Let TurboJPEG allocate: writing straight into a caller buffer that is too small would
    // make it fail without saying how much was needed.
    int rc = tjCompress2(static_cast<tjhandle>(m_handle), picture.pixels, picture.width, picture.stride, picture.height,
                         TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    int result = -1;
    if (rc == 0 && size > 0 && size <= static_cast<unsigned long>(cap)) {
        std::memcpy(out, jpeg, size);
        result = static_cast<int>(size);
    }
    tjFree(jpeg);
    return result;
}

} // namespace tarvo::capture
