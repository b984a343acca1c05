#include "TarvoCore.h"

#include "ServicePorts.h"

#include <QLoggingCategory>

#include <algorithm>
#include <array>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

Q_LOGGING_CATEGORY(lcCore, "tarvo.core")

namespace {

// Zero-filled once, so that no byte the core did not write can be older than this instance.
std::unique_ptr<uint8_t[]> allocateBuffer(int32_t size)
{
    try {
        return std::make_unique<uint8_t[]>(size_t(size));
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("cannot allocate " + std::to_string(size) + " bytes");
    }
}

// A length the core reports is used only when it lies within the capacity it was given.
std::optional<QByteArray> copyOut(const uint8_t *buffer, int32_t length, int32_t capacity, const char *what)
{
    if (length < 1)
        return std::nullopt;
    if (length > capacity) {
        qCWarning(lcCore, "%s reported %d bytes for a %d-byte buffer, ignored", what, length, capacity);
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char *>(buffer), length);
}

} // namespace

// Bound in the order the core's contract lists them; the first missing one ends construction.
TarvoCore::TarvoCore()
    : m_lib(NativeLibrary::fileName(QStringLiteral("tarvo_core")))
    , m_init(bind<TextFn>("tarvo_init"))
    , m_shutdown(bind<VoidFn>("tarvo_shutdown"))
    , m_captureStart(bind<CaptureStartFn>("tarvo_capture_start"))
    , m_captureStop(bind<VoidFn>("tarvo_capture_stop"))
    , m_captureFrame(bind<CaptureFrameFn>("tarvo_capture_frame"))
    , m_captureJpeg(bind<CaptureJpegFn>("tarvo_capture_jpeg"))
    , m_connect(bind<ConnectFn>("tarvo_connect"))
    , m_send(bind<TransferFn>("tarvo_send"))
    , m_recv(bind<TransferFn>("tarvo_recv"))
    , m_decodeFrame(bind<DecodeFrameFn>("tarvo_decode_frame"))
    , m_sendInput(bind<TextFn>("tarvo_send_input"))
    , m_requestKeyframe(reinterpret_cast<RequestKeyframeFn>(m_lib.resolveOptional("tarvo_request_keyframe")))
    , m_setQuality(reinterpret_cast<SetQualityFn>(m_lib.resolveOptional("tarvo_set_quality")))
    , m_captureDue(reinterpret_cast<CaptureDueFn>(m_lib.resolveOptional("tarvo_capture_due")))
    , m_decoderExports(bindDecoderExports())
    , m_pointerExports(bindPointerExports())
{
    qCDebug(lcCore, "bound %s%s%s%s", qPrintable(m_lib.fileName()), m_requestKeyframe ? " with keyframe requests" : "",
            m_captureDue ? " with capture timing" : "", m_decoderExports.create ? " with decoders of its own" : "");
}

TarvoCore::~TarvoCore()
{
    shutdown();
}

template<typename Fn>
Fn TarvoCore::bind(const char *symbol) const
{
    return reinterpret_cast<Fn>(m_lib.resolve(symbol));
}

// A core with only some of them is not trusted with handles: one it could not destroy would leak.
TarvoCore::DecoderExports TarvoCore::bindDecoderExports() const
{
    const DecoderExports exports{
        reinterpret_cast<DecoderCreateFn>(m_lib.resolveOptional("tarvo_decoder_create")),
        reinterpret_cast<DecoderDecodeFn>(m_lib.resolveOptional("tarvo_decoder_decode")),
        reinterpret_cast<DecoderDestroyFn>(m_lib.resolveOptional("tarvo_decoder_destroy")),
        reinterpret_cast<DecoderDecodeChangesFn>(m_lib.resolveOptional("tarvo_decoder_decode_changes")),
    };
    if (!exports.create || !exports.decode || !exports.destroy)
        return {};
    return exports;
}

QByteArray TarvoCore::configText()
{
    // The core keeps the ports it is given but reaches no server itself.
    return QStringLiteral("{\"rendezvous_port\": %1, \"relay_server_port\": %2}")
        .arg(tarvo::ports::rendezvous)
        .arg(tarvo::ports::relay)
        .toLatin1();
}

bool TarvoCore::isKeyframe(const QByteArray &frame)
{
    constexpr char kMagic[] = {'T', 'V', 'F', 'R'};
    constexpr qsizetype kFlagsAt = 5;
    constexpr char kKeyframeFlag = 0x01;
    return frame.size() > kFlagsAt && frame.startsWith(QByteArrayView(kMagic, 4))
        && (frame.at(kFlagsAt) & kKeyframeFlag) != 0;
}

bool TarvoCore::init()
{
    if (m_ready)
        return true; // this instance's share keeps the session alive
    const int32_t result = m_init(configText().constData());
    const bool counted = result == 0 || result == InitNoDisplay;
    // A retry counted a second share; this instance keeps one. The count never drops to zero in
    // between, so nobody else's capture is touched.
    if (counted && m_initialised)
        m_shutdown();
    m_initialised = m_initialised || counted;
    m_ready = result == 0;
    return m_ready;
}

void TarvoCore::shutdown()
{
    releaseDecoder();
    if (!m_initialised)
        return;
    m_initialised = false;
    m_ready = false;
    m_shutdown();
}

bool TarvoCore::captureStart()
{
    return m_captureStart(0, 0, 30) == 0;
}

void TarvoCore::captureStop()
{
    m_captureStop();
}

std::optional<QByteArray> TarvoCore::captureFrame()
{
    uint8_t *buffer = captureBuffer();
    return copyOut(buffer, m_captureFrame(buffer, FrameCapacity), FrameCapacity, "capture");
}

std::optional<QByteArray> TarvoCore::captureJpeg()
{
    uint8_t *buffer = largeBuffer();
    return copyOut(buffer, m_captureJpeg(buffer, JpegCapacity, JpegQuality), JpegCapacity, "preview capture");
}

bool TarvoCore::sendInput(const QString &text)
{
    return callWithText(m_sendInput, text, "input event");
}

// The core reads text up to its terminating zero byte. A text with a zero byte inside would
// reach it cut short, a different text from the one given, so it is not passed at all.
bool TarvoCore::callWithText(TextFn function, const QString &text, const char *what)
{
    const QByteArray utf8 = text.toUtf8(); // QByteArray keeps one zero byte after its data
    if (utf8.contains('\0')) {
        qCWarning(lcCore, "%s with an embedded zero byte not passed to the core", what);
        return false;
    }
    return function(utf8.constData()) == 0;
}

std::optional<DecodedFrame> TarvoCore::decodeFrame(const QByteArray &bytes)
{
    if (bytes.size() > INT32_MAX)
        return std::nullopt;
    uint8_t *out = largeBuffer();
    int32_t width = 0;
    int32_t height = 0;
    const int32_t result = runDecoder(bytes, out, &width, &height);
    if (result != 0)
        return std::nullopt;
    // Pixels first: width × height × 4 can overflow even 64 bits (both near 2^31), but the
    // pixel count cannot.
    const int64_t pixelCount = int64_t(width) * int64_t(height);
    if (width < 1 || height < 1 || pixelCount > DecodeCapacity / 4) {
        qCWarning(lcCore, "decoder reported %dx%d for a %d-byte buffer, frame dropped", width, height, DecodeCapacity);
        return std::nullopt;
    }
    return DecodedFrame{width, height, QByteArray(reinterpret_cast<const char *>(out), qsizetype(pixelCount * 4)), {}};
}

bool TarvoCore::decodeFrameInto(const QByteArray &bytes, DecodedFrame &frame)
{
    if (bytes.size() > INT32_MAX)
        return false;
    QByteArray &pixels = frame.pixels;
    const qsizetype previousSize = pixels.size();
    // The pixels of the last frame stay in the array, and only what a frame changes is written
    // over them, unless the array is new.
    bool keepsLastPicture = previousSize > 0;
    if (pixels.capacity() < DecodeCapacity || !pixels.isDetached()) {
        pixels = QByteArray(); // an array shared with someone else is left to them
        pixels.reserve(DecodeCapacity);
        keepsLastPicture = false;
    }
    pixels.resize(DecodeCapacity); // within the capacity: no allocation, no fill
    int32_t width = 0;
    int32_t height = 0;
    frame.changed.clear();
    const int32_t result = runDecoder(bytes, reinterpret_cast<uint8_t *>(pixels.data()), &width, &height,
                                      keepsLastPicture ? &frame.changed : nullptr);
    const int64_t pixelCount = int64_t(width) * int64_t(height);
    if (result != 0 || width < 1 || height < 1 || pixelCount > DecodeCapacity / 4) {
        if (result == 0)
            qCWarning(lcCore, "decoder reported %dx%d for a %d-byte buffer, frame dropped", width, height,
                      DecodeCapacity);
        pixels.resize(previousSize);
        return false;
    }
    pixels.resize(qsizetype(pixelCount * 4));
    frame.width = width;
    frame.height = height;
    return true;
}

// The input is read only during the call, straight from the caller's array; an empty array still
// reaches the core, with length 0.
int32_t TarvoCore::runDecoder(const QByteArray &bytes, uint8_t *out, int32_t *width, int32_t *height,
                              QList<QRect> *changed)
{
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const auto length = int32_t(bytes.size());
    if (!m_decoderExports.create)
        return m_decodeFrame(data, length, out, DecodeCapacity, width, height);
    // Without a handle of its own the frame is dropped rather than given to the shared decoder,
    // which may hold another stream.
    if (!m_decoder)
        m_decoder = m_decoderExports.create();
    if (!m_decoder)
        return -1;
    if (!m_decoderExports.decodeChanges)
        return m_decoderExports.decode(m_decoder, data, length, out, DecodeCapacity, width, height);
    std::array<int32_t, kMaxChangedAreas * 4> areas;
    int32_t count = 0;
    const int32_t result = m_decoderExports.decodeChanges(m_decoder, data, length, out, DecodeCapacity, width, height,
                                                          areas.data(), changed ? kMaxChangedAreas : 0, &count);
    if (result == 0 && changed) {
        for (int32_t i = 0; i < std::min(count, kMaxChangedAreas); ++i)
            changed->append(QRect(areas[size_t(i) * 4], areas[size_t(i) * 4 + 1], areas[size_t(i) * 4 + 2],
                                  areas[size_t(i) * 4 + 3]));
    }
    return result;
}

void TarvoCore::releaseDecoder()
{
    if (m_decoder)
        m_decoderExports.destroy(std::exchange(m_decoder, nullptr));
}

bool TarvoCore::requestKeyframe()
{
    return m_requestKeyframe && m_requestKeyframe() == 0;
}

bool TarvoCore::setQuality(int level)
{
    return m_setQuality && m_setQuality(level) == 0;
}

TarvoCore::PointerExports TarvoCore::bindPointerExports() const
{
    const PointerExports exports{
        reinterpret_cast<SetPointerDrawnFn>(m_lib.resolveOptional("tarvo_set_pointer_drawn")),
        reinterpret_cast<PointerPositionFn>(m_lib.resolveOptional("tarvo_pointer_position")),
        reinterpret_cast<PointerShapeFn>(m_lib.resolveOptional("tarvo_pointer_shape")),
    };
    if (exports.setDrawn && exports.position && exports.shape)
        return exports;
    return {};
}

bool TarvoCore::setPointerDrawn(bool drawn)
{
    return m_pointerExports.setDrawn && m_pointerExports.setDrawn(drawn ? 1 : 0) == 0;
}

std::optional<TarvoCore::PointerPosition> TarvoCore::pointerPosition()
{
    if (!m_pointerExports.position)
        return std::nullopt;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t serial = 0;
    if (m_pointerExports.position(&x, &y, &serial) != 0)
        return std::nullopt;
    return PointerPosition{int(x), int(y), quint32(serial)};
}

// Read through the capture buffer: the host has it already, and no pointer comes near its size.
std::optional<TarvoCore::PointerShape> TarvoCore::pointerShape()
{
    if (!m_pointerExports.shape)
        return std::nullopt;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    uint32_t serial = 0;
    uint8_t *buffer = captureBuffer();
    if (m_pointerExports.shape(buffer, FrameCapacity, &width, &height, &hotX, &hotY, &serial) != 0 || width < 1
        || height < 1 || qint64(width) * height * 4 > FrameCapacity)
        return std::nullopt;
    return PointerShape{int(width), int(height), int(hotX), int(hotY), quint32(serial),
                        QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(width) * height * 4)};
}

std::optional<TarvoCore::CaptureDue> TarvoCore::captureDue()
{
    if (!m_captureDue)
        return std::nullopt;
    int32_t descriptor = -1;
    const int32_t waitMs = m_captureDue(&descriptor);
    return CaptureDue{waitMs < 0 ? -1 : int(waitMs), descriptor < 0 ? -1 : int(descriptor)};
}

uint8_t *TarvoCore::captureBuffer()
{
    if (!m_captureBuffer)
        m_captureBuffer = allocateBuffer(FrameCapacity);
    return m_captureBuffer.get();
}

uint8_t *TarvoCore::largeBuffer()
{
    if (!m_largeBuffer)
        m_largeBuffer = allocateBuffer(DecodeCapacity);
    return m_largeBuffer.get();
}
