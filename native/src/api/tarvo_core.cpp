// The C interface of the native core. Each entry point guards its arguments, never lets an
// exception cross into C, and works on the one session that the process's users of the core
// share, or on a decoder handle of the caller's own.
#include "tarvo_core.h"

#include "CoreSession.h"
#include "codec/FrameDecoder.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

// Several parts of a process (a host, viewers) may call at once from their own threads.
std::mutex g_lock;
// The counted inits not yet matched by a shutdown: the session lives while one remains, so that
// one part's shutdown never ends another's capture.
int g_users = 0;
std::unique_ptr<tarvo::core::CoreSession> g_session;
// A viewer decodes without needing the local desktop (and ignores init's result), so the
// decoder exists whenever the configuration was accepted, display or not.
std::unique_ptr<tarvo::codec::FrameDecoder> g_decoder;

int32_t decodeInto(tarvo::codec::FrameDecoder &decoder, const uint8_t *data, int32_t len, uint8_t *out, int32_t outCap,
                   int32_t *width, int32_t *height)
{
    if (!data || len < 1 || !out || outCap < 1 || !width || !height)
        return -1;
    int w = 0;
    int h = 0;
    int rc = decoder.decode(data, static_cast<size_t>(len), out, static_cast<size_t>(outCap), &w, &h);
    if (rc != 0 || w <= 0 || h <= 0 || static_cast<long long>(w) * h * 4 > outCap)
        return -1;
    *width = w;
    *height = h;
    return 0;
}

std::unique_ptr<tarvo::core::CoreSession> createSession(const char *config)
{
    try {
        return tarvo::core::CoreSession::create(config);
    } catch (...) {
        return nullptr;
    }
}

template<typename Call>
int32_t guarded(Call &&call)
{
    try {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_session)
            return -1;
        return call(*g_session);
    } catch (...) {
        return -1;
    }
}

} // namespace

// Each handle has a lock of its own, so that decoders of different streams never wait for each
// other or for the session.
struct tarvo_decoder
{
    std::mutex lock;
    tarvo::codec::FrameDecoder decoder;
    std::vector<tarvo::codec::Rect> changed; // kept: a stream allocates nothing
};

#pragma GCC visibility push(default)

extern "C" {

int32_t tarvo_init(const char *config)
{
    if (!config)
        return -1;
    try {
        tarvo::core::CoreConfig parsed;
        if (!tarvo::core::CoreSession::parseConfig(config, parsed))
            return -1;
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_decoder)
            g_decoder = std::make_unique<tarvo::codec::FrameDecoder>();
        // Counted from here on whatever the display does, so that the caller's shutdown is owed.
        ++g_users;
        if (!g_session)
            g_session = createSession(config);
        return g_session ? 0 : TARVO_INIT_NO_DISPLAY;
    } catch (...) {
        return -1;
    }
}

void tarvo_shutdown(void)
{
    try {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_users == 0 || --g_users > 0)
            return;
        g_session.reset();
        g_decoder.reset();
    } catch (...) {
    }
}

int32_t tarvo_capture_start(int32_t display, int32_t flags, int32_t fps)
{
    return guarded([&](auto &session) { return session.startCapture(display, flags, fps); });
}

void tarvo_capture_stop(void)
{
    guarded([](auto &session) {
        session.stopCapture();
        return 0;
    });
}

int32_t tarvo_capture_frame(uint8_t *buf, int32_t cap)
{
    return guarded([&](auto &session) { return session.captureFrame(buf, cap); });
}

int32_t tarvo_request_keyframe(void)
{
    return guarded([](auto &session) {
        session.requestKeyframe();
        return 0;
    });
}

int32_t tarvo_set_quality(int32_t level)
{
    return guarded([&](auto &session) { return session.setQuality(level); });
}

int32_t tarvo_capture_due(int32_t *wakeFd)
{
    if (wakeFd)
        *wakeFd = -1;
    return guarded([&](auto &session) {
        int descriptor = -1;
        const int due = session.captureDue(&descriptor);
        if (wakeFd)
            *wakeFd = descriptor;
        return due;
    });
}

int32_t tarvo_set_pointer_drawn(int32_t drawn)
{
    if (drawn != 0 && drawn != 1)
        return -1;
    return guarded([&](auto &session) { return session.setPointerDrawn(drawn == 1); });
}

int32_t tarvo_pointer_position(int32_t *x, int32_t *y, uint32_t *serial)
{
    if (!x || !y || !serial)
        return -1;
    return guarded([&](auto &session) { return session.pointerPosition(x, y, serial); });
}

int32_t tarvo_pointer_shape(uint8_t *rgba, int32_t cap, int32_t *width, int32_t *height, int32_t *hotX, int32_t *hotY,
                            uint32_t *serial)
{
    if (!rgba || cap < 1 || !width || !height || !hotX || !hotY || !serial)
        return -1;
    return guarded([&](auto &session) { return session.pointerShape(rgba, cap, width, height, hotX, hotY, serial); });
}

int32_t tarvo_capture_jpeg(uint8_t *buf, int32_t cap, int32_t quality)
{
    return guarded([&](auto &session) { return session.captureJpeg(buf, cap, quality); });
}

int32_t tarvo_decode_frame(const uint8_t *data, int32_t len, uint8_t *out, int32_t outCap, int32_t *width,
                           int32_t *height)
{
    try {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_decoder)
            return -1;
        return decodeInto(*g_decoder, data, len, out, outCap, width, height);
    } catch (...) {
        return -1;
    }
}

tarvo_decoder *tarvo_decoder_create(void)
{
    try {
        return new tarvo_decoder;
    } catch (...) {
        return nullptr;
    }
}

int32_t tarvo_decoder_decode(tarvo_decoder *decoder, const uint8_t *data, int32_t len, uint8_t *out, int32_t outCap,
                             int32_t *width, int32_t *height)
{
    if (!decoder)
        return -1;
    try {
        std::lock_guard<std::mutex> lock(decoder->lock);
        return decodeInto(decoder->decoder, data, len, out, outCap, width, height);
    } catch (...) {
        return -1;
    }
}

int32_t tarvo_decoder_decode_changes(tarvo_decoder *decoder, const uint8_t *data, int32_t len, uint8_t *out,
                                     int32_t outCap, int32_t *width, int32_t *height, int32_t *areas,
                                     int32_t maxAreas, int32_t *areaCount)
{
    if (!decoder || !data || len < 1 || !out || outCap < 1 || !width || !height || maxAreas < 0
        || (maxAreas > 0 && !areas) || !areaCount)
        return -1;
    try {
        std::lock_guard<std::mutex> lock(decoder->lock);
        int w = 0;
        int h = 0;
        const int rc = decoder->decoder.decodeChanges(data, size_t(len), out, size_t(outCap), &w, &h, decoder->changed,
                                                      size_t(maxAreas));
        if (rc != 0 || w <= 0 || h <= 0 || static_cast<long long>(w) * h * 4 > outCap)
            return -1;
        *width = w;
        *height = h;
        // The whole picture, when it was written whole, is one area and always fits.
        const auto &changed = decoder->changed;
        if (maxAreas == 0 || changed.size() > size_t(maxAreas)) {
            if (maxAreas > 0) {
                const int32_t whole[4] = {0, 0, w, h};
                std::copy(std::begin(whole), std::end(whole), areas);
            }
            *areaCount = maxAreas > 0 ? 1 : 0;
            return 0;
        }
        for (size_t i = 0; i < changed.size(); ++i) {
            areas[i * 4] = changed[i].x;
            areas[i * 4 + 1] = changed[i].y;
            areas[i * 4 + 2] = changed[i].width;
            areas[i * 4 + 3] = changed[i].height;
        }
        *areaCount = int32_t(changed.size());
        return 0;
    } catch (...) {
        return -1;
    }
}

void tarvo_decoder_destroy(tarvo_decoder *decoder)
{
    delete decoder;
}

int32_t tarvo_send_input(const char *event)
{
    if (!event)
        return -1;
    return guarded([&](auto &session) { return session.sendInput(std::string_view(event)); });
}

int32_t tarvo_connect(const char *, int32_t)
{
    return -1;
}

int32_t tarvo_send(const uint8_t *, int32_t)
{
    return -1;
}

int32_t tarvo_recv(uint8_t *, int32_t)
{
    return -1;
}

} // extern "C"

#pragma GCC visibility pop
