// Turns the screen into a stream of encoded frames: reads what changed into the picture
// (straight in where the desktop shares memory and the picture is the screen's size, else into
// the capture's mirror and scaled from there), draws the pointer in, and hands the changed parts
// to the frame encoder. Nothing is read, composed or compared when nothing was reported changed.
#pragma once

#include "FramePacer.h"
#include "ScreenCapture.h"
#include "PictureScaler.h"
#include "codec/FrameEncoder.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarvo::core {

class CapturePipeline
{
public:
    struct Options
    {
        bool drawPointer = true;
        int maxFps = 0; // 0: no limit
        // Where the time comes from; empty: the steady clock. Tests script it.
        std::function<FramePacer::Clock::time_point()> clock;
    };

    // Takes over the capture; the stream id tells this stream's frames from earlier ones.
    CapturePipeline(std::unique_ptr<capture::ScreenCapture> capture, uint32_t streamId, Options options);

    bool start();
    capture::Size pictureSize() const { return m_scaler.target(); }
    void requestKeyframe() { m_keyframePending = true; }
    // How the picture is coded from the next frame on; a change of it is sent as a keyframe, so
    // that what the viewer holds is all of the new quality.
    void setPictureQuality(int jpegQuality, bool lossless);
    // Draws the pointer into the picture or leaves it out from the next frame on; the frame
    // carries the pointer's area either way. Once called, the pointer is looked at while it is
    // left out too, so that pointer() stays current for a caller that shows it by other means.
    void setDrawPointer(bool draw);
    // The pointer as of the last frame: its hotspot in picture coordinates, its shape unscaled
    // (as it is drawn into the picture); null when it is not known.
    const capture::CursorImage *pointer() const { return m_pointer.width > 0 ? &m_pointer : nullptr; }

    // One frame into out: its length, 0 when nothing changed, -1 on failure.
    int nextFrame(uint8_t *out, int cap);

    // When nextFrame() is next worth calling: 0 now, N > 0 in N milliseconds (a change waits
    // for the frame rate, or the pointer is due to be looked at), -1 when nothing is known to
    // have changed (then the change descriptor, when there is one, becomes readable on the next
    // change). Asks the desktop nothing.
    int msUntilNextFrame();
    int changeDescriptor() const { return m_capture->changeDescriptor(); }

    // The two halves of nextFrame, separate so that benchmarks can time them.
    // prepare() updates the composed picture and tells whether there is anything to encode.
    bool prepare();
    int encode(uint8_t *out, int cap);
    // The picture of the last frame (or, after prepare(), of the next one).
    capture::ConstImage picture() const;

    capture::ScreenCapture &screen() { return *m_capture; }

private:
    void resizePicture(capture::Size screen);
    capture::Image pictureImage();
    bool readsDirectly() const { return m_shared[0].pixels != nullptr; }
    bool findChanges();
    bool drawChanges();
    bool fail();
    void addDirty(const capture::Rect &rect);
    void catchUp();
    void keepPictureShared();
    FramePacer::Clock::time_point now() const;
    FramePacer::Clock::duration untilRefresh(FramePacer::Clock::time_point time) const;
    bool pointerToRedraw(bool force);
    void liftPointer();
    void placePointer();

    std::unique_ptr<capture::ScreenCapture> m_capture;
    codec::FrameEncoder m_encoder;
    Options m_options;
    capture::PictureScaler m_scaler;
    codec::PixelMemory m_picture; // the picture being composed, of m_scaler.target()'s size
    // Where the screen is read straight into the pictures (1:1, memory shared with the desktop):
    // the two the picture and the encoder's reference take turns in. Else empty, and the screen
    // goes through the capture's mirror.
    std::array<capture::ScreenCapture::SharedPicture, 2> m_shared;
    std::vector<capture::Rect> m_changed; // screen coordinates, from the last update
    std::vector<codec::Rect> m_dirty;     // picture coordinates, for the encoder
    // The encoder keeps each frame's picture and hands back its previous one, which is behind
    // in these areas (picture coordinates) until prepare() brings it up to date.
    std::vector<codec::Rect> m_stale;
    bool m_keyframePending = true;
    bool m_failed = false;
    bool m_pointerShown = false;
    bool m_trackPointer;              // the pointer is looked at: drawn, or reported by pointer()
    bool m_pointerModeChanged = false; // drawn or left out since the last frame: its area redone
    capture::CursorImage m_pointer;     // as last drawn, its position in picture coordinates
    capture::CursorImage m_nextPointer; // scratch for the pointer as read now
    capture::Rect m_pointerRect;        // where the pointer was drawn in the picture
    std::vector<uint8_t> m_underPointer; // the picture's pixels there before it was drawn
    FramePacer m_pacer;
    FramePacer::Clock::time_point m_lastChange{}; // when prepare() last found the picture changed
};

} // namespace tarvo::core
