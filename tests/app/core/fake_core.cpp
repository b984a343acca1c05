// Stand-in for the native core with the same exports (each can be left out at build time with
// FAKE_OMIT_<name>), whose results are scripted through fake_core_control().
#include "FakeCoreControl.h"

#include <algorithm>
#include <cstring>

// C linkage keeps the names unmangled, so that dlsym finds them as written; default visibility
// exports them even from a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct tarvo_decoder
{
    // Counts from 1 in order of creation, which leaves 0 free in lastDecoder for the shared
    // decoder.
    int number;
};

namespace {

// Static storage starts it zeroed, so a process that scripts nothing, such as the loading probe,
// gets 0 from every scripted export and a working decoder_create.
FakeCoreControl control;

// A count of 0 writes nothing. The call number shifts the pattern, so stale output shows: call 1
// starts 14, 21, 28 and call 2 starts 27, 34, 41.
void fill(uint8_t *buffer, int64_t count, int call)
{
    for (int64_t i = 0; i < count; ++i)
        buffer[i] = fakeCoreByte(i, call);
}

// Records the full length even when the copy is cut at 4096 bytes. No terminator is copied and
// older bytes stay: "abcdef" followed by "xy" leaves "xycdef" with length 2, so a reader must go
// by lastTextLength, capped at the buffer size.
int32_t recordText(const char *text)
{
    const size_t length = std::strlen(text);
    control.lastTextLength = int32_t(length);
    std::memcpy(control.lastText, text, std::min(length, sizeof control.lastText));
    return int32_t(length);
}

} // namespace

FAKE_EXPORT FakeCoreControl *fake_core_control()
{
    return &control;
}

// Clears the script along with the counters, so results must be set after it. Pointers from
// fake_core_control() stay good, and decoder numbers begin at 1 again.
FAKE_EXPORT void fake_core_reset()
{
    control = FakeCoreControl{};
}

#ifndef FAKE_OMIT_tarvo_init
FAKE_EXPORT int32_t tarvo_init(const char *config)
{
    ++control.initCalls;
    // Lands in the same lastText as tarvo_send_input; the later call wins.
    recordText(config);
    return control.initResult;
}
#endif

#ifndef FAKE_OMIT_tarvo_shutdown
FAKE_EXPORT void tarvo_shutdown()
{
    ++control.shutdownCalls;
}
#endif

#ifndef FAKE_OMIT_tarvo_capture_start
FAKE_EXPORT int32_t tarvo_capture_start(int32_t a, int32_t b, int32_t c)
{
    ++control.captureStartCalls;
    control.captureStartArgs[0] = a;
    control.captureStartArgs[1] = b;
    control.captureStartArgs[2] = c;
    return control.captureStartResult;
}
#endif

#ifndef FAKE_OMIT_tarvo_capture_stop
FAKE_EXPORT void tarvo_capture_stop()
{
    ++control.captureStopCalls;
}
#endif

#ifndef FAKE_OMIT_tarvo_capture_frame
FAKE_EXPORT int32_t tarvo_capture_frame(uint8_t *buffer, int32_t capacity)
{
    const int call = ++control.captureFrameCalls;
    control.lastCapacity = capacity;
    // A negative result writes nothing, and one above the capacity fills only the capacity yet is
    // returned unchanged: 100 scripted with room for 64 writes 64 bytes and returns 100. The
    // capacity must not be negative, since clamp needs ordered bounds.
    fill(buffer, std::clamp(control.captureFrameResult, 0, capacity), call);
    return control.captureFrameResult;
}
#endif

#ifndef FAKE_OMIT_tarvo_capture_jpeg
FAKE_EXPORT int32_t tarvo_capture_jpeg(uint8_t *buffer, int32_t capacity, int32_t quality)
{
    const int call = ++control.captureJpegCalls;
    control.lastCapacity = capacity;
    control.lastQuality = quality;
    fill(buffer, std::clamp(control.captureJpegResult, 0, capacity), call);
    return control.captureJpegResult;
}
#endif

#ifndef FAKE_OMIT_tarvo_connect
// The three connection exports fail with -1 and share one counter. They exist because the binding
// refuses a library that lacks tarvo_connect, for one.
FAKE_EXPORT int32_t tarvo_connect(const char *, int32_t)
{
    ++control.connectionCalls;
    return -1;
}
#endif

#ifndef FAKE_OMIT_tarvo_send
FAKE_EXPORT int32_t tarvo_send(uint8_t *, int32_t)
{
    ++control.connectionCalls;
    return -1;
}
#endif

#ifndef FAKE_OMIT_tarvo_recv
FAKE_EXPORT int32_t tarvo_recv(uint8_t *, int32_t)
{
    ++control.connectionCalls;
    return -1;
}
#endif

namespace {

// Both decoders give the scripted result; a decoder handle only adds which one was used.
int32_t decode(const uint8_t *data, int32_t length, uint8_t *out, int32_t capacity, int32_t *width, int32_t *height)
{
    const int call = ++control.decodeCalls;
    control.lastDecodeLength = length;
    control.lastDecodeCapacity = capacity;
    // A negative length would turn into a huge size_t. When the copy is skipped, lastDecodeInput
    // keeps the earlier call's bytes.
    if (length > 0)
        std::memcpy(control.lastDecodeInput, data, std::min<size_t>(size_t(length), sizeof control.lastDecodeInput));
    *width = control.decodeWidth;
    *height = control.decodeHeight;
    // Writes what a sound decoder would for the reported size, never past the capacity.
    // Scripted sizes may be absurd on purpose (2^31 x 2^31): the product must not overflow.
    const int64_t pixels = int64_t(control.decodeWidth) * control.decodeHeight;
    // Dividing the capacity avoids multiplying a huge pixel count. For 2 x 2, a capacity of 16
    // gives 4 <= 4 and 16 bytes; a capacity of 15 gives 4 > 3, so all 15 bytes are filled. A zero
    // or negative product writes nothing.
    const int64_t size = pixels > 0 && pixels <= capacity / 4 ? pixels * 4 : (pixels > 0 ? capacity : 0);
    fill(out, size, call);
    return control.decodeResult;
}

} // namespace

#ifndef FAKE_OMIT_tarvo_decode_frame
FAKE_EXPORT int32_t tarvo_decode_frame(const uint8_t *data, int32_t length, uint8_t *out, int32_t capacity,
                                       int32_t *width, int32_t *height)
{
    ++control.sharedDecodeCalls;
    control.lastDecoder = 0;
    return decode(data, length, out, capacity, width, height);
}
#endif

#ifndef FAKE_OMIT_tarvo_decoder_create
FAKE_EXPORT tarvo_decoder *tarvo_decoder_create()
{
    if (control.decoderCreateFails)
        return nullptr;
    // One counter serves as both tally and number; a scripted failure returns earlier and uses up
    // neither.
    return new tarvo_decoder{++control.decoderCreateCalls};
}
#endif

#ifndef FAKE_OMIT_tarvo_decoder_decode
FAKE_EXPORT int32_t tarvo_decoder_decode(tarvo_decoder *decoder, const uint8_t *data, int32_t length, uint8_t *out,
                                         int32_t capacity, int32_t *width, int32_t *height)
{
    // -1 marks a null handle, distinct from the shared decoder's 0; the decode still goes ahead.
    control.lastDecoder = decoder ? decoder->number : -1;
    return decode(data, length, out, capacity, width, height);
}
#endif

#ifndef FAKE_OMIT_tarvo_decoder_destroy
FAKE_EXPORT void tarvo_decoder_destroy(tarvo_decoder *decoder)
{
    // Null is not counted, so equal create and destroy counts mean that each handle made was
    // released.
    if (decoder)
        ++control.decoderDestroyCalls;
    delete decoder;
}
#endif

#ifndef FAKE_OMIT_tarvo_send_input
FAKE_EXPORT int32_t tarvo_send_input(const char *event)
{
    ++control.sendInputCalls;
    recordText(event);
    return control.sendInputResult;
}
#endif

#ifndef FAKE_OMIT_tarvo_request_keyframe
FAKE_EXPORT int32_t tarvo_request_keyframe()
{
    ++control.keyframeCalls;
    return control.keyframeResult;
}
#endif

#ifndef FAKE_OMIT_tarvo_capture_due
FAKE_EXPORT int32_t tarvo_capture_due(int32_t *wakeFd)
{
    ++control.dueCalls;
    // The descriptor is written whatever the result, and a caller may pass null to do without it.
    if (wakeFd)
        *wakeFd = control.dueDescriptor;
    return control.dueResult;
}
#endif
