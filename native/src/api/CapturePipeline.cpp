#include "CapturePipeline.h"

#include "CursorOverlay.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvo::core {

using capture::Rect;

CapturePipeline::CapturePipeline(std::unique_ptr<capture::ScreenCapture> capture, uint32_t streamId, Options options)
    : m_capture(std::move(capture))
    , m_encoder(streamId)
    , m_options(std::move(options))
    , m_trackPointer(m_options.drawPointer)
    , m_pacer(m_options.maxFps)
{
}

bool CapturePipeline::start()
{
    if (!m_capture->startTracking())
        return false;
    resizePicture(m_capture->screenSize());
    m_keyframePending = true;
    m_pacer.reset();
    return true;
}

void CapturePipeline::resizePicture(capture::Size screen)
{
    capture::Size picture = capture::fitToPixelCount(screen);
    m_scaler.configure(screen, picture);
    const size_t bytes = size_t(picture.width) * size_t(picture.height) * 4;
    m_shared = {};
    if (picture == screen) {
        for (capture::ScreenCapture::SharedPicture &shared : m_shared)
            shared = m_capture->sharedPicture();
        if (m_shared[0].bytes != bytes || m_shared[1].bytes != bytes)
            m_shared = {};
    }
    m_picture = readsDirectly() ? codec::PixelMemory(m_shared[0].pixels, bytes, m_shared[0].keeper)
                                : codec::PixelMemory(bytes);
    m_stale.clear(); // a new size starts with a keyframe, which draws everything
    m_pointerShown = false;
    m_pointerRect = {};
}

capture::Image CapturePipeline::pictureImage()
{
    const capture::Size size = m_scaler.target();
    return {m_picture.data(), size.width, size.height, size.width * 4};
}

void CapturePipeline::setPictureQuality(int jpegQuality, bool lossless)
{
    m_encoder.setJpegQuality(jpegQuality);
    m_encoder.setLossless(lossless);
    m_keyframePending = true;
}

void CapturePipeline::setDrawPointer(bool draw)
{
    m_trackPointer = true;
    if (m_options.drawPointer == draw)
        return;
    m_options.drawPointer = draw;
    m_pointerModeChanged = true;
}

int CapturePipeline::nextFrame(uint8_t *out, int cap)
{
    if (!out || cap < 1)
        return -1;
    const FramePacer::Clock::time_point callStart = now();
    if (!m_pacer.mayDeliver(callStart))
        return 0;
    if (!prepare())
        return m_failed ? -1 : 0;
    int length = encode(out, cap);
    if (length > 0)
        m_pacer.delivered(callStart);
    return length;
}

int CapturePipeline::msUntilNextFrame()
{
    // A failed read is retried a little later, not in a tight loop.
    constexpr int kRetryMs = 100;
    if (m_failed)
        return kRetryMs;
    int changeMs = m_keyframePending || m_pointerModeChanged ? 0 : m_capture->msUntilChange(m_trackPointer);
    if (changeMs < 0 && m_encoder.refreshPending())
        changeMs = int(std::chrono::ceil<std::chrono::milliseconds>(untilRefresh(now())).count());
    if (changeMs < 0)
        return -1;
    const auto wait = m_pacer.untilAllowed(now());
    return std::max(changeMs, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
}

FramePacer::Clock::time_point CapturePipeline::now() const
{
    return m_options.clock ? m_options.clock() : FramePacer::Clock::now();
}

bool CapturePipeline::prepare()
{
    m_changed.clear();
    m_dirty.clear();
    m_failed = false;
    if (!findChanges())
        return fail();
    catchUp();
    // The pointer is taken out before the screen is read in and drawn again after, so that what
    // lies under it is always the screen's.
    const bool pointerRedrawn = pointerToRedraw(!m_changed.empty() || std::exchange(m_pointerModeChanged, false));
    if (pointerRedrawn)
        liftPointer();
    if (!drawChanges())
        return fail();
    if (pointerRedrawn && m_options.drawPointer)
        placePointer();
    const FramePacer::Clock::time_point time = now();
    if (!m_dirty.empty())
        m_lastChange = time;
    return m_keyframePending || !m_dirty.empty()
        || (m_encoder.refreshPending() && untilRefresh(time) == FramePacer::Clock::duration::zero());
}

bool CapturePipeline::fail()
{
    m_failed = true;
    m_keyframePending = true;
    return false;
}

// Learns what changed on the screen; read at once into the mirror when the picture is composed
// from it, else left for drawChanges() to read into the picture.
bool CapturePipeline::findChanges()
{
    const bool direct = readsDirectly();
    if (!(direct ? m_capture->findChanges(m_keyframePending, m_changed)
                 : m_capture->update(m_keyframePending, m_changed)))
        return false;
    if (m_capture->screenSize() == m_scaler.source())
        return true;
    resizePicture(m_capture->screenSize());
    m_keyframePending = true;
    if (direct && !readsDirectly()) {
        // From now on composed from the mirror, which was not read while the pictures were.
        m_changed.clear();
        return m_capture->update(true, m_changed);
    }
    return true;
}

// Puts what changed on the screen into the picture.
bool CapturePipeline::drawChanges()
{
    if (readsDirectly()) {
        if (!m_capture->readInto(m_changed, pictureImage()))
            return false;
        for (const Rect &rect : m_changed)
            addDirty(rect);
        return true;
    }
    const capture::ConstImage mirror = m_capture->mirror();
    const capture::Image picture = pictureImage();
    for (const Rect &rect : m_changed) {
        Rect target = m_scaler.mapToTarget(rect);
        m_scaler.scale(mirror, picture, target);
        addDirty(target);
    }
    return true;
}

// Parts sent at half resolution while they moved go again in full once the screen has been
// still for a moment: not on the first quiet tick, which under motion is often just a frame
// that came late.
FramePacer::Clock::duration CapturePipeline::untilRefresh(FramePacer::Clock::time_point time) const
{
    constexpr auto kRefreshAfter = std::chrono::milliseconds(100);
    return std::max(FramePacer::Clock::duration::zero(), m_lastChange + kRefreshAfter - time);
}

// Brings the picture the encoder handed back up to date, except where this update redraws it
// from the screen anyway (everything, under full-screen motion).
void CapturePipeline::catchUp()
{
    if (m_stale.empty())
        return;
    const codec::ImageView reference = m_encoder.reference();
    const capture::Image picture = pictureImage();
    for (const codec::Rect &area : m_stale) {
        const Rect stale{area.x, area.y, area.width, area.height};
        const bool redrawn = std::any_of(m_changed.begin(), m_changed.end(), [&](const Rect &rect) {
            return m_scaler.mapToTarget(rect).intersected(stale) == stale;
        });
        if (redrawn)
            continue;
        for (int y = stale.y; y < stale.bottom(); ++y)
            std::memcpy(picture.pixels + size_t(y) * size_t(picture.stride) + size_t(stale.x) * 4,
                        reference.pixels + size_t(y) * size_t(reference.stride) + size_t(stale.x) * 4,
                        size_t(stale.width) * 4);
    }
    m_stale.clear();
}

// The encoder hands back the picture it held before. Its first, and its first after a size
// change, is memory of its own that the screen cannot be read into; the shared picture it does
// not hold takes that one's place, behind everywhere.
void CapturePipeline::keepPictureShared()
{
    if (!readsDirectly())
        return;
    for (const capture::ScreenCapture::SharedPicture &shared : m_shared)
        if (shared.pixels == m_picture.data())
            return;
    const uint8_t *held = m_encoder.reference().pixels;
    for (const capture::ScreenCapture::SharedPicture &shared : m_shared) {
        if (shared.pixels == held)
            continue;
        m_picture = codec::PixelMemory(shared.pixels, shared.bytes, shared.keeper);
        const capture::Size size = m_scaler.target();
        m_stale.assign(1, codec::Rect{0, 0, size.width, size.height});
        return;
    }
}

capture::ConstImage CapturePipeline::picture() const
{
    const capture::Size size = m_scaler.target();
    if (m_stale.empty())
        return capture::ConstImage{m_picture.data(), size.width, size.height, size.width * 4};
    const codec::ImageView reference = m_encoder.reference();
    return {reference.pixels, reference.width, reference.height, reference.stride};
}

// Reads the pointer and tells whether it is to be drawn anew: it moved or changed shape, or
// `force`, when the screen changed and may have been read over it.
bool CapturePipeline::pointerToRedraw(bool force)
{
    if (!m_trackPointer || (!force && !m_capture->cursorMayHaveChanged()))
        return false;
    // Read into a kept image: its pixel storage is reused from frame to frame.
    capture::CursorImage &pointer = m_nextPointer;
    if (!m_capture->cursor(pointer))
        pointer = {};
    const Rect placed{m_scaler.mapX(pointer.x) - pointer.hotX, m_scaler.mapY(pointer.y) - pointer.hotY, pointer.width,
                      pointer.height};
    // The placed rectangle carries the size, so a same-sized new shape shows only in the serial.
    const bool moved = !m_pointerShown || !(placed == m_pointer.rect()) || pointer.serial != m_pointer.serial;
    if (!moved && !force)
        return false;
    std::swap(m_pointer, pointer);
    // Remember the placed position so that the next comparison is in picture coordinates.
    m_pointer.x = placed.x + m_pointer.hotX;
    m_pointer.y = placed.y + m_pointer.hotY;
    return true;
}

// Puts back what the pointer was drawn over.
void CapturePipeline::liftPointer()
{
    if (!m_pointerShown)
        return;
    m_pointerShown = false;
    const capture::Image picture = pictureImage();
    const size_t rowBytes = size_t(m_pointerRect.width) * 4;
    for (int y = 0; y < m_pointerRect.height; ++y)
        std::memcpy(picture.pixels + size_t(m_pointerRect.y + y) * size_t(picture.stride) + size_t(m_pointerRect.x) * 4,
                    m_underPointer.data() + size_t(y) * rowBytes, rowBytes);
    addDirty(m_pointerRect);
}

// Draws the pointer read last, keeping what it covers.
void CapturePipeline::placePointer()
{
    const capture::Image picture = pictureImage();
    const Rect placed = m_pointer.rect();
    const Rect area = placed.intersected({0, 0, picture.width, picture.height});
    const size_t rowBytes = size_t(area.width) * 4;
    m_underPointer.resize(rowBytes * size_t(area.height));
    for (int y = 0; y < area.height; ++y)
        std::memcpy(m_underPointer.data() + size_t(y) * rowBytes,
                    picture.pixels + size_t(area.y + y) * size_t(picture.stride) + size_t(area.x) * 4, rowBytes);
    m_pointerRect = capture::drawCursor(picture, m_pointer, placed.x, placed.y);
    m_pointerShown = true;
    addDirty(m_pointerRect);
}

void CapturePipeline::addDirty(const Rect &rect)
{
    if (!rect.isEmpty())
        m_dirty.push_back({rect.x, rect.y, rect.width, rect.height});
}

int CapturePipeline::encode(uint8_t *out, int cap)
{
    const bool keyframe = m_keyframePending;
    if (keyframe)
        m_encoder.requestKeyframe();
    const capture::Size size = m_scaler.target();
    // A keyframe covers the whole picture: no hint, the encoder takes everything.
    // Nothing on the screen changed when only the encoder's refresh is due: an empty area says so.
    if (!keyframe && m_dirty.empty())
        m_dirty.push_back({});
    std::span<const codec::Rect> hint = keyframe ? std::span<const codec::Rect>()
                                                 : std::span<const codec::Rect>(m_dirty);
    int length = m_encoder.encodeAndAdopt(m_picture, size.width, size.height, hint, out, cap, m_stale);
    if (length < 0) {
        // The encoder may have moved on without the receiver; start over with a whole picture.
        m_keyframePending = true;
        return -1;
    }
    if (length > 0)
        keepPictureShared();
    if (keyframe && length > 0)
        m_keyframePending = false;
    return length;
}

} // namespace tarvo::core
