#include "codec/JpegCoding.h"

#include <turbojpeg.h>

#include <algorithm>

namespace tarvo::codec {

bool JpegCoding::encode(const TileJob &job, CodingContext &context, Bytes &out) const
{
    tjhandle handle = context.jpegCompressor();
    if (!handle || !job.image)
        return false;
    const Rect &a = job.area;
    out.resize(tjBufSize(a.width, a.height, TJSAMP_420));
    unsigned char *buffer = out.data();
    unsigned long size = out.size();
    const uint8_t *source = job.image->pixels + size_t(a.y) * size_t(job.image->stride) + size_t(a.x) * 4;
    // Fast integer DCT: indistinguishable at these qualities and noticeably quicker.
    const int flags = TJFLAG_NOREALLOC | TJFLAG_FASTDCT;
    if (tjCompress2(handle, source, a.width, job.image->stride, a.height, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                    std::clamp(job.quality, 1, 100), flags)
        != 0)
        return false;
    out.resize(size);
    return true;
}

bool JpegCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                        CodingContext &context) const
{
    tjhandle handle = context.jpegDecompressor();
    if (!handle || length == 0 || length > 0xffffffffu)
        return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, payload, static_cast<unsigned long>(length), &width, &height, &subsampling,
                            &colourspace)
        != 0)
        return false;
    // TurboJPEG would silently scale a picture of another size; only an exact fit may be drawn.
    if (width != area.width || height != area.height)
        return false;
    // Warnings mean damaged data; scan limit keeps a hostile progressive file from eating the CPU.
    const int flags = TJFLAG_FASTDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    return tjDecompress2(handle, payload, static_cast<unsigned long>(length), canvas.at(area.x, area.y), area.width,
                         int(canvas.stride), area.height, TJPF_RGBA, flags)
        == 0;
}

} // namespace tarvo::codec
