// What tarvo_init sets up on the local desktop for all of the process's users of the core,
// released together by the last user's tarvo_shutdown: the input injector, the capture pipeline
// once started and the preview writer. (The frame decoder needs no desktop and lives beside it.)
#pragma once

#include "CapturePipeline.h"
#include "InputInjector.h"
#include "JpegWriter.h"
#include "Picture.h"
#include "PictureScaler.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace tarvo::core {

struct CoreConfig
{
    int rendezvousPort = 0;
    int relayServerPort = 0;
};

class CoreSession
{
public:
    // Parses the configuration text and connects to the local desktop; nothing on failure.
    static std::unique_ptr<CoreSession> create(std::string_view configJson);
    static bool parseConfig(std::string_view json, CoreConfig &config);

    ~CoreSession();

    int startCapture(int display, int flags, int fps);
    void stopCapture();
    int captureFrame(uint8_t *out, int cap);
    void requestKeyframe();
    // The picture quality, 1 (fewest bytes) to 4 (lossless), kept across capture restarts;
    // -1 for another level.
    int setQuality(int level);
    int captureDue(int *wakeDescriptor);
    // The pointer drawn into the running capture's picture (true) or left out: 0, or -1
    // without a running capture.
    int setPointerDrawn(bool drawn);
    // The pointer as of the last frame: hotspot in picture pixels and shape serial; -1 when
    // unknown.
    int pointerPosition(int32_t *x, int32_t *y, uint32_t *serial) const;
    // Its shape as premultiplied R,G,B,A rows without gaps; -1 when unknown or over cap.
    int pointerShape(uint8_t *rgba, int cap, int32_t *width, int32_t *height, int32_t *hotX, int32_t *hotY,
                     uint32_t *serial) const;
    int captureJpeg(uint8_t *out, int cap, int quality);
    int sendInput(std::string_view json);

private:
    CoreSession(CoreConfig config, std::unique_ptr<input::InputInjector> injector);
    void applyQuality(CapturePipeline &pipeline) const;

    static constexpr int kLowestQuality = 1;
    static constexpr int kLosslessQuality = 4;

    CoreConfig m_config;
    int m_quality = 2;
    std::unique_ptr<input::InputInjector> m_injector;
    std::unique_ptr<CapturePipeline> m_pipeline;
    std::unique_ptr<capture::ScreenCapture> m_previewScreen; // used while capture is stopped
    capture::JpegWriter m_jpeg;
    capture::PictureScaler m_previewScaler;
    capture::PixelBuffer m_preview;
};

} // namespace tarvo::core
