#pragma once

#include "DecodedFrame.h"
#include "NativeLibrary.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct tarvo_decoder; // the core's decoder handle, opaque

// The application's only way into the native core library. Construction opens the library by
// its bare file name and binds all of its exports, throwing NativeLibraryError when the library
// or an export is missing. Every call copies its results out into Qt values: no native pointer
// or buffer leaves this class. Calls on one instance are synchronous and must not overlap;
// instances are independent and may be used on different threads.
//
// Each instance is one user of the core's one session: its init counts once however often it is
// called, and its shutdown (or its destruction) ends only its own share, so a host capturing and
// a viewer in the same process never end each other's session.
class TarvoCore
{
public:
    // Capacities handed to the core; results never exceed them.
    static constexpr int32_t FrameCapacity = 4194304;
    static constexpr int32_t JpegCapacity = 8388608;
    static constexpr int32_t DecodeCapacity = 8388608;
    static constexpr int32_t JpegQuality = 55;

    TarvoCore();
    ~TarvoCore();

    TarvoCore(const TarvoCore &) = delete;
    TarvoCore &operator=(const TarvoCore &) = delete;

    // The fixed configuration text handed to the core's initialisation.
    static QByteArray configText();
    // Whether an encoded frame starts a stream afresh (decodes without any frame before it):
    // the keyframe bit of its header (magic "TVFR", version, flags; bit 0 of the flags).
    static bool isKeyframe(const QByteArray &frame);

    // True when the core is ready. Once it is, later calls ask the core nothing; after a failure
    // (no display) a later call tries again.
    bool init();
    // Ends this instance's share of the session and releases its decoder. Only what this
    // instance's init acquired: other instances keep their capture.
    void shutdown();
    bool captureStart();
    void captureStop();
    // One encoded frame, or nothing when the core has none right now.
    std::optional<QByteArray> captureFrame();
    // A JPEG picture of the screen, or nothing.
    std::optional<QByteArray> captureJpeg();
    bool sendInput(const QString &text);
    // Decodes with a decoder of this instance's own when the core has decoder handles, so that
    // instances decoding different streams, even on different threads, never disturb each
    // other; with an older core every instance shares the core's one decoder. The decoder is
    // made on first use and released by shutdown, so the stream starts again with a keyframe.
    std::optional<DecodedFrame> decodeFrame(const QByteArray &bytes);
    // The same decoding, straight into `frame`: its pixel array is kept at the decode capacity
    // and reused from frame to frame, so a stream of pictures costs no allocation and no copy
    // beyond the core's own. False when the core refused the bytes: the frame keeps its size,
    // but its pixels are not to be trusted any more.
    bool decodeFrameInto(const QByteArray &bytes, DecodedFrame &frame);
    // Asks the core to make its next frame a keyframe. False when the core reports failure or
    // has no such export.
    bool requestKeyframe();
    // Sets how the core codes its frames, 1 (fewest bytes) to 4 (lossless). False when the core
    // refuses the level or has no such export: it then keeps coding as it did.
    bool setQuality(int level);

    // When a capture is next worth making, as the core reports it (tarvo_capture_due).
    struct CaptureDue
    {
        int waitMs = -1;         // 0: capture now; > 0: in that many ms; -1: on the next change
        int wakeDescriptor = -1; // readable on the next change, only to be waited on; -1: none
    };
    // Nothing when the core has no such export: then captureFrame is polled at the frame rate.
    std::optional<CaptureDue> captureDue();

    // The pointer apart from the picture, for viewers that draw it themselves. A core without
    // these exports always draws it into the picture and reports nothing.
    struct PointerPosition
    {
        int x = 0; // the hotspot, in pixels of the picture
        int y = 0;
        quint32 serial = 0; // of the shape; changes whenever the shape does
    };
    struct PointerShape
    {
        int width = 0;
        int height = 0;
        int hotX = 0;
        int hotY = 0;
        quint32 serial = 0;
        QByteArray rgba; // width x height premultiplied R,G,B,A, rows without gaps
    };
    bool hasPointerReports() const { return m_pointerExports.position != nullptr; }
    // Draws the pointer into the running capture's picture or leaves it out, from the next frame
    // on. False without a running capture or without the export.
    bool setPointerDrawn(bool drawn);
    // As of the last captureFrame; nothing when the core knows none (or cannot say).
    std::optional<PointerPosition> pointerPosition();
    std::optional<PointerShape> pointerShape();

private:
    using TextFn = int32_t (*)(const char *); // init and send_input both take one text
    using VoidFn = void (*)();
    using CaptureStartFn = int32_t (*)(int32_t, int32_t, int32_t);
    using CaptureFrameFn = int32_t (*)(uint8_t *, int32_t);
    using CaptureJpegFn = int32_t (*)(uint8_t *, int32_t, int32_t);
    using ConnectFn = int32_t (*)(const char *, int32_t);
    using TransferFn = int32_t (*)(uint8_t *, int32_t);
    using DecodeFrameFn = int32_t (*)(const uint8_t *, int32_t, uint8_t *, int32_t, int32_t *, int32_t *);
    using RequestKeyframeFn = int32_t (*)();
    using SetQualityFn = int32_t (*)(int32_t);
    using CaptureDueFn = int32_t (*)(int32_t *);
    using DecoderCreateFn = tarvo_decoder *(*)();
    using DecoderDecodeFn = int32_t (*)(tarvo_decoder *, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t *,
                                        int32_t *);
    using DecoderDestroyFn = void (*)(tarvo_decoder *);
    using DecoderDecodeChangesFn = int32_t (*)(tarvo_decoder *, const uint8_t *, int32_t, uint8_t *, int32_t, int32_t *,
                                               int32_t *, int32_t *, int32_t, int32_t *);

    // The optional decoder handle exports, all three or none.
    struct DecoderExports
    {
        DecoderCreateFn create = nullptr;
        DecoderDecodeFn decode = nullptr;
        DecoderDestroyFn destroy = nullptr;
        DecoderDecodeChangesFn decodeChanges = nullptr; // newer cores only, with the three
    };
    using SetPointerDrawnFn = int32_t (*)(int32_t);
    using PointerPositionFn = int32_t (*)(int32_t *, int32_t *, uint32_t *);
    using PointerShapeFn = int32_t (*)(uint8_t *, int32_t, int32_t *, int32_t *, int32_t *, int32_t *, uint32_t *);
    // The optional pointer exports, all three or none.
    struct PointerExports
    {
        SetPointerDrawnFn setDrawn = nullptr;
        PointerPositionFn position = nullptr;
        PointerShapeFn shape = nullptr;
    };
    // The most changed areas a frame reports before it counts as a change of everything.
    static constexpr int32_t kMaxChangedAreas = 64;

    // tarvo_init's result when the configuration was accepted without a display: counted all the
    // same, so that this instance owes a shutdown.
    static constexpr int32_t InitNoDisplay = -2;

    template<typename Fn>
    Fn bind(const char *symbol) const;
    static bool callWithText(TextFn function, const QString &text, const char *what);
    DecoderExports bindDecoderExports() const;
    PointerExports bindPointerExports() const;
    // With `changed`, `out` holds the picture of the last call and only the frame's changes are
    // written into it, listed in `changed` (when the core can; else the whole picture, no list).
    int32_t runDecoder(const QByteArray &bytes, uint8_t *out, int32_t *width, int32_t *height,
                       QList<QRect> *changed = nullptr);
    void releaseDecoder();
    uint8_t *captureBuffer();
    uint8_t *largeBuffer();

    NativeLibrary m_lib;
    const TextFn m_init;
    const VoidFn m_shutdown;
    const CaptureStartFn m_captureStart;
    const VoidFn m_captureStop;
    const CaptureFrameFn m_captureFrame;
    const CaptureJpegFn m_captureJpeg;
    [[maybe_unused]] const ConnectFn m_connect; // bound, not called
    [[maybe_unused]] const TransferFn m_send;
    [[maybe_unused]] const TransferFn m_recv;
    const DecodeFrameFn m_decodeFrame;
    const TextFn m_sendInput;
    const RequestKeyframeFn m_requestKeyframe;
    const SetQualityFn m_setQuality;
    const CaptureDueFn m_captureDue;
    const DecoderExports m_decoderExports;
    const PointerExports m_pointerExports;

    tarvo_decoder *m_decoder = nullptr;
    bool m_initialised = false; // the core counted this instance's init and is owed a shutdown
    bool m_ready = false;

    // Output buffers kept for the life of the instance instead of allocated per call: a host
    // captures every 33 ms and a viewer decodes every frame. The 8 MiB buffer serves both the
    // preview JPEG and decoding, which never run at the same time.
    std::unique_ptr<uint8_t[]> m_captureBuffer;
    std::unique_ptr<uint8_t[]> m_largeBuffer;
};
