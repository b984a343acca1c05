/*
 * Wraps TurboJPEG for whole areas: BGRX pixels in, RGBA pixels out. JpegCoding works directly on
 * the rows of the image and the canvas, while HalfJpegCoding calls the same two functions with its
 * half-size buffers. The TurboJPEG handles come from the CodingContext, and a null one counts as
 * failure.
 */
#include "codec/JpegCoding.h"

#include <turbojpeg.h>

#include <algorithm>

namespace tarvo::codec {

bool compressJpeg(void *handle, const uint8_t *pixels, int width, int stride, int height, int quality, Bytes &out)
{
    if (!handle)
        return false;
    // The worst-case size is needed up front, since TJFLAG_NOREALLOC forbids TurboJPEG to grow the
    // buffer. The vector is cut to the real size afterwards; on failure its content is
    // meaningless.
    out.resize(tjBufSize(width, height, TJSAMP_420));
    unsigned char *buffer = out.data();
    unsigned long size = out.size();
    // Fast integer DCT: indistinguishable at these qualities and noticeably quicker.
    const int flags = TJFLAG_NOREALLOC | TJFLAG_FASTDCT;
    if (tjCompress2(handle, pixels, width, stride, height, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                    std::clamp(quality, 1, 100), flags)
        != 0)
        return false;
    out.resize(size);
    return true;
}

bool decompressJpeg(void *handle, const uint8_t *payload, size_t length, int width, int height, uint8_t *target,
                    int stride)
{
    // The upper limit keeps the casts below lossless where unsigned long has 32 bits.
    if (!handle || length == 0 || length > 0xffffffffu)
        return false;
    int actualWidth = 0, actualHeight = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, payload, static_cast<unsigned long>(length), &actualWidth, &actualHeight,
                            &subsampling, &colourspace)
        != 0)
        return false;
    // Compared before decoding, because the target has room for the expected size only.
    if (actualWidth != width || actualHeight != height)
        return false;
    // Warnings mean damaged data; scan limit keeps a hostile progressive file from eating the CPU.
    const int flags = TJFLAG_FASTDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    return tjDecompress2(handle, payload, static_cast<unsigned long>(length), target, width, stride, height, TJPF_RGBA,
                         flags)
        == 0;
}

bool JpegCoding::encode(const TileJob &job, CodingContext &context, Bytes &out) const
{
    if (!job.image)
        return false;
    const Rect &a = job.area;
    // Points at the area's first pixel; passing the image's own stride lets TurboJPEG step over
    // the pixels beside the area without a copy.
    const uint8_t *source = job.image->pixels + size_t(a.y) * size_t(job.image->stride) + size_t(a.x) * 4;
    return compressJpeg(context.jpegCompressor(), source, a.width, int(job.image->stride), a.height, job.quality, out);
}

bool JpegCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                        CodingContext &context) const
{
    return decompressJpeg(context.jpegDecompressor(), payload, length, area.width, area.height,
                          canvas.at(area.x, area.y), int(canvas.stride));
}

} // namespace tarvo::codec
