/*
 * Checks the arguments of capture, input and preview calls and passes them to one capture pipeline
 * and one input injector for the local desktop. Stream frames are written by the pipeline into the
 * caller's buffer. A preview instead takes a snapshot, scales it down and writes it as JPEG,
 * reading the running pipeline's screen or, with capture stopped, one opened for previews. The
 * quality level outlives a pipeline and is given to each new one before it starts. Nothing here
 * locks: the C interface calls a session only under its own lock.
 */
#include "CoreSession.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace tarvo::core {
namespace {

constexpr int kCaptureFlagHidePointer = 0x1;
constexpr int kKnownCaptureFlags = kCaptureFlagHidePointer;
constexpr int kMaxFps = 240;
constexpr int kPreviewLongerSide = 800;

void logLine(const char *message)
{
    std::fprintf(stderr, "tarvo.core: %s\n", message);
}

// Draws again on 0, so a stream id is never 0.
uint32_t newStreamId()
{
    std::random_device random;
    uint32_t id = 0;
    while (id == 0)
        id = random();
    return id;
}

// Leaves port untouched when the member is missing, out of range or no integer; 8080.0 and "8080"
// are both refused.
bool portMember(const nlohmann::json &config, const char *name, int &port)
{
    auto it = config.find(name);
    if (it == config.end() || !it->is_number_integer())
        return false;
    auto value = it->get<int64_t>();
    // Tests the unsigned value itself, since one beyond int64_t changes in the conversion above:
    // 18446744073709551615 arrives there as -1.
    if (it->is_number_unsigned() && it->get<uint64_t>() > 65535)
        return false;
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

bool CoreSession::parseConfig(std::string_view json, CoreConfig &config)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    // Both ports are required. When the second is refused, config already holds the first.
    return portMember(parsed, "rendezvous_port", config.rendezvousPort)
        && portMember(parsed, "relay_server_port", config.relayServerPort);
}

std::unique_ptr<CoreSession> CoreSession::create(std::string_view configJson)
{
    CoreConfig config;
    if (!parseConfig(configJson, config)) {
        logLine("init refused: malformed configuration");
        return nullptr;
    }
    auto injector = input::InputInjector::open();
    if (!injector) {
        logLine("init failed: no usable display");
        return nullptr;
    }
    return std::unique_ptr<CoreSession>(new CoreSession(config, std::move(injector)));
}

CoreSession::CoreSession(CoreConfig config, std::unique_ptr<input::InputInjector> injector)
    : m_config(config)
    , m_injector(std::move(injector))
{
}

CoreSession::~CoreSession() = default;

int CoreSession::startCapture(int display, int flags, int fps)
{
    // A flag bit not known here refuses the call: flags 0x3 leaves 0x2 after the mask. A running
    // capture survives such a refusal.
    if ((flags & ~kKnownCaptureFlags) != 0 || fps < 0 || fps > kMaxFps || display < 0)
        return -1;
    // The old pipeline goes before the new screen is opened, so a failure from here on leaves
    // capture stopped.
    m_pipeline.reset();
    auto screen = capture::ScreenCapture::open(display);
    if (!screen) {
        logLine("capture start failed: screen cannot be read");
        return -1;
    }
    CapturePipeline::Options options;
    options.drawPointer = (flags & kCaptureFlagHidePointer) == 0;
    options.maxFps = fps;
    auto pipeline = std::make_unique<CapturePipeline>(std::move(screen), newStreamId(), options);
    applyQuality(*pipeline);
    if (!pipeline->start())
        return -1;
    // Stored only once started, so the other methods never meet a pipeline whose start failed.
    m_pipeline = std::move(pipeline);
    m_previewScreen.reset();
    return 0;
}

void CoreSession::stopCapture()
{
    m_pipeline.reset();
}

int CoreSession::captureFrame(uint8_t *out, int cap)
{
    // Without a capture this gives the same -1 as a failed frame; 0 means that nothing changed.
    return m_pipeline ? m_pipeline->nextFrame(out, cap) : -1;
}

int CoreSession::setQuality(int level)
{
    if (level < kLowestQuality || level > kLosslessQuality)
        return -1;
    // Kept even while capture is stopped, for the next startCapture().
    m_quality = level;
    if (m_pipeline)
        applyQuality(*m_pipeline);
    return 0;
}

// 1 saves bandwidth, 2 is what the encoder was tuned for, 3 keeps photographs sharp, 4 is exact.
void CoreSession::applyQuality(CapturePipeline &pipeline) const
{
    // Indexed by level minus 1: the default level 2 gives 75. Levels 3 and 4 share 90 and differ
    // in the lossless flag.
    static constexpr int kJpegQuality[] = {40, 75, 90, 90};
    pipeline.setPictureQuality(kJpegQuality[m_quality - kLowestQuality], m_quality == kLosslessQuality);
}

void CoreSession::requestKeyframe()
{
    if (m_pipeline)
        m_pipeline->requestKeyframe();
}

int CoreSession::captureDue(int *wakeDescriptor)
{
    *wakeDescriptor = m_pipeline ? m_pipeline->changeDescriptor() : -1;
    return m_pipeline ? m_pipeline->msUntilNextFrame() : -1;
}

int CoreSession::setPointerDrawn(bool drawn)
{
    if (!m_pipeline)
        return -1;
    m_pipeline->setDrawPointer(drawn);
    return 0;
}

int CoreSession::pointerPosition(int32_t *x, int32_t *y, uint32_t *serial) const
{
    // Null both without a capture and while the pointer is unknown; the outputs then stay
    // unwritten.
    const capture::CursorImage *pointer = m_pipeline ? m_pipeline->pointer() : nullptr;
    if (!pointer)
        return -1;
    *x = pointer->x;
    *y = pointer->y;
    *serial = uint32_t(pointer->serial);
    return 0;
}

int CoreSession::pointerShape(uint8_t *rgba, int cap, int32_t *width, int32_t *height, int32_t *hotX, int32_t *hotY,
                              uint32_t *serial) const
{
    const capture::CursorImage *pointer = m_pipeline ? m_pipeline->pointer() : nullptr;
    const size_t pixels = pointer ? size_t(pointer->width) * size_t(pointer->height) : 0;
    // Four bytes a pixel: a 24 by 24 shape needs a cap of at least 2304.
    if (!pointer || pointer->argb.size() < pixels || size_t(cap) < pixels * 4)
        return -1;
    // The desktop's 32-bit A,R,G,B values become bytes in the order the decoder writes pictures.
    for (size_t i = 0; i < pixels; ++i) {
        // For example 0x80402010 is written as the bytes 40 20 10 80, alpha last.
        const uint32_t argb = pointer->argb[i];
        rgba[i * 4] = uint8_t(argb >> 16);
        rgba[i * 4 + 1] = uint8_t(argb >> 8);
        rgba[i * 4 + 2] = uint8_t(argb);
        rgba[i * 4 + 3] = uint8_t(argb >> 24);
    }
    *width = pointer->width;
    *height = pointer->height;
    *hotX = pointer->hotX;
    *hotY = pointer->hotY;
    *serial = uint32_t(pointer->serial);
    return 0;
}

int CoreSession::captureJpeg(uint8_t *out, int cap, int quality)
{
    if (!out || cap < 1)
        return -1;
    capture::ScreenCapture *screen = m_pipeline ? &m_pipeline->screen() : nullptr;
    if (!screen) {
        // Opened on the first preview and kept for later ones. After a failed open the pointer is
        // still null, so the next call tries again.
        if (!m_previewScreen)
            m_previewScreen = capture::ScreenCapture::open(0);
        screen = m_previewScreen.get();
    }
    capture::ConstImage shot;
    if (!screen || !screen->snapshot(shot))
        return -1;
    capture::Size source{shot.width, shot.height};
    capture::Size target = capture::fitToLongerSide(source, kPreviewLongerSide);
    // Scaler and buffer are reused from preview to preview and set up anew only when either size
    // changes.
    if (!(m_previewScaler.source() == source) || !(m_previewScaler.target() == target)) {
        m_previewScaler.configure(source, target);
        m_preview.resize(target.width, target.height);
    }
    m_previewScaler.scale(shot, m_preview.image(), {0, 0, target.width, target.height});
    return m_jpeg.write(m_preview.image(), quality, out, cap);
}

int CoreSession::sendInput(std::string_view json)
{
    auto event = input::parseInputEvent(json); // refuses texts over MaxEventBytes unread
    if (!event)
        return -1;
    if (event->type == input::EventType::MouseMove) {
        // Positions are pixels of the pictures we send: the running stream's size, or the size
        // a stream would have, so that they mean the same with capture started or not.
        capture::Size picture = m_pipeline
            ? m_pipeline->pictureSize()
            : capture::fitToPixelCount({m_injector->screenWidth(), m_injector->screenHeight()});
        // Set before each move is injected, because starting or stopping capture can change the
        // picture size.
        m_injector->setPictureSize(picture.width, picture.height);
    }
    return m_injector->inject(*event) ? 0 : -1;
}

} // namespace tarvo::core
