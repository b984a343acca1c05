// Figures of the native core on workloads drawn on a real X screen (run it on Xvfb):
// per workload, milliseconds to capture (read the screen and compose the picture), to encode
// and to decode a frame, bytes per frame and PSNR of the decoded picture against the captured
// one; for the static screen, the core's CPU use while it is polled at 30 Hz.
//
//   tests/with-xvfb.sh build/bin/bench_capture [--frames N] [--idle-seconds S]
#include "CapturePipeline.h"
#include "XTestScreen.h"
#include "codec/FrameDecoder.h"
#include "tarvo_core.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

// Room for one encoded frame, 4 MiB; the same number is passed to the encoder as its limit.
constexpr int kCap = 4194304;
// Room for one decoded picture at 4 bytes per pixel, 2,097,152 pixels at most. A 1920x1080 picture
// takes 8,294,400 of the 8,388,608 bytes.
constexpr size_t kOutCap = 8388608;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User plus system time of the whole process. RUSAGE_SELF sums all threads, so work the core does
// on threads of its own is counted too.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Compares colour only, skipping the fourth byte. The captured rows are `stride` bytes apart,
// while the decoded rows are packed at width * 4. If every channel is off by 5, the mean square is
// 25 and the result is 10 * log10(65025 / 25), about 34.2 dB.
double psnr(const capture::ConstImage &picture, const std::vector<uint8_t> &rgba)
{
    double squared = 0;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t *s = picture.pixels + static_cast<size_t>(y) * picture.stride;
        const uint8_t *d = rgba.data() + static_cast<size_t>(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x, s += 4, d += 4) {
            for (int c = 0; c < 3; ++c) {
                // The captured picture is B, G, R, X and the decoded one R, G, B, A, so c = 0
                // pairs s[2] with d[0], both red.
                double diff = double(s[2 - c]) - d[c];
                squared += diff * diff;
            }
        }
    }
    double mse = squared / (3.0 * picture.width * picture.height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Figures
{
    int frames = 0;
    // Calls that gave no frame, either because prepare() found nothing or because encode()
    // returned no bytes.
    int empty = 0;
    double captureMs = 0, encodeMs = 0, decodeMs = 0, bytes = 0, psnrSum = 0, psnrMin = 99;
    double worstCaptureEncodeMs = 0;
    // Per frame, for medians: on a busy machine a few descheduled frames distort the means.
    std::vector<double> capture, encode, captureEncode, decode;
};

// Takes a copy, so sorting leaves the caller's frame order alone. With an even count it returns
// the upper of the two middle values: index 2 of 4.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs one workload: `change(i)` alters the screen before frame i.
Figures run(XTestScreen &screen, int frames, const std::function<void(int)> &change)
{
    // Each workload opens its own source, pipeline and decoder, so no state carries over from the
    // workload before.
    auto source = capture::ScreenCapture::open(0);
    if (!source) {
        std::fprintf(stderr, "bench_capture: cannot read the screen\n");
        std::exit(1);
    }
    core::CapturePipeline pipeline(std::move(source), 99, {});
    pipeline.start();
    codec::FrameDecoder decoder;
    std::vector<uint8_t> out(kCap), rgba(kOutCap);
    Figures figures;
    // The keyframe first, outside the figures.
    int w = 0, h = 0;
    const int keyframe = pipeline.nextFrame(out.data(), kCap);
    // The decoder has to take the keyframe as well, since the measured frames build on it. The
    // length is tested first, so a failed call never reaches decode() as a huge size_t.
    if (keyframe <= 0 || decoder.decode(out.data(), static_cast<size_t>(keyframe), rgba.data(), kOutCap, &w, &h) != 0) {
        std::fprintf(stderr, "bench_capture: no keyframe\n");
        std::exit(1);
    }
    for (int i = 0; i < frames; ++i) {
        change(i);
        // Both the drawing and the sync come before the clock starts, which keeps their cost out
        // of the capture time.
        screen.sync();
        auto start = Clock::now();
        bool any = pipeline.prepare();
        double captureMs = msSince(start);
        if (!any) {
            ++figures.empty;
            figures.captureMs += captureMs;
            continue;
        }
        start = Clock::now();
        int length = pipeline.encode(out.data(), kCap);
        double encodeMs = msSince(start);
        if (length <= 0) {
            ++figures.empty;
            continue;
        }
        start = Clock::now();
        int rc = decoder.decode(out.data(), static_cast<size_t>(length), rgba.data(), kOutCap, &w, &h);
        double decodeMs = msSince(start);
        // A refused frame ends the program: the decoder's picture would no longer follow the
        // encoder's, and later PSNR values would mean nothing.
        if (rc != 0) {
            std::fprintf(stderr, "bench_capture: frame %d refused by the decoder (%d)\n", i, rc);
            std::exit(1);
        }
        // Computed outside the timed sections, against the picture the pipeline composed rather
        // than a fresh read of the screen.
        double quality = psnr(pipeline.picture(), rgba);
        ++figures.frames;
        figures.captureMs += captureMs;
        figures.encodeMs += encodeMs;
        figures.decodeMs += decodeMs;
        figures.bytes += length;
        figures.psnrSum += quality;
        figures.psnrMin = std::min(figures.psnrMin, quality);
        figures.worstCaptureEncodeMs = std::max(figures.worstCaptureEncodeMs, captureMs + encodeMs);
        figures.capture.push_back(captureMs);
        figures.encode.push_back(encodeMs);
        // Kept as a list of its own because medians do not add up: captures of 1, 2, 9 and encodes
        // of 9, 1, 2 both have median 2, yet the median of their sums is 10.
        figures.captureEncode.push_back(captureMs + encodeMs);
        figures.decode.push_back(decodeMs);
    }
    return figures;
}

void print(const char *name, const Figures &f)
{
    // Guards the divisions by f.frames below; a static screen can end here.
    if (f.frames == 0) {
        std::printf("%-22s frames 0 (of %d calls: nothing changed)\n", name, f.empty);
        return;
    }
    std::printf("%-22s frames %3d  median/mean ms: capture %5.2f/%5.2f  encode %5.2f/%5.2f"
                "  capture+encode %5.2f/%5.2f (worst %6.2f)  decode %5.2f/%5.2f"
                "  bytes/frame %8.0f  PSNR %5.1f dB (min %5.1f)\n",
                name, f.frames, median(f.capture), f.captureMs / f.frames, median(f.encode), f.encodeMs / f.frames,
                median(f.captureEncode), (f.captureMs + f.encodeMs) / f.frames, f.worstCaptureEncodeMs,
                median(f.decode), f.decodeMs / f.frames, f.bytes / f.frames, f.psnrSum / f.frames, f.psnrMin);
}

// The first fill covers the whole screen, so nothing from the previous workload remains. The
// window and photo positions are fixed and reach x = 1840 and y = 880, which suits a 1920x1080
// screen.
void drawDesktop(XTestScreen &screen)
{
    screen.fill(0, 0, screen.width(), screen.height(), 0x2D5F8A);
    screen.fill(0, screen.height() - 48, screen.width(), 48, 0x202428);
    screen.fill(200, 120, 1100, 760, 0xF4F4F4);
    screen.fill(200, 120, 1100, 36, 0xD0D4D8);
    screen.drawFineDetail(220, 180, 1060, 680);
    screen.drawPhoto(1360, 160, 480, 320, 3);
    screen.sync();
}

// The core's CPU use over `seconds` of tarvo_capture_frame calls at 30 Hz on an idle screen.
void measureIdle(double seconds)
{
    const char *config = "{\"rendezvous_port\": 21115, \"relay_server_port\": 21116}";
    if (tarvo_init(config) != 0 || tarvo_capture_start(0, 0, 30) != 0) {
        std::printf("idle: the core did not start\n");
        return;
    }
    std::vector<uint8_t> buffer(kCap);
    // The keyframe, then let the screen settle.
    for (int i = 0; i < 10; ++i) {
        // Ten calls 34 ms apart put about a third of a second of start-up work before the CPU
        // reading begins.
        tarvo_capture_frame(buffer.data(), kCap);
        std::this_thread::sleep_for(std::chrono::milliseconds(34));
    }
    int frames = 0, calls = 0;
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    auto next = start;
    while (msSince(start) < seconds * 1000) {
        if (tarvo_capture_frame(buffer.data(), kCap) > 0)
            ++frames;
        ++calls;
        // Deadlines advance from the start time, not from the end of the call, so the cost of a
        // call does not stretch the period: after a 10 ms call the sleep is about 23 ms.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
    }
    const double wall = msSince(start) / 1000;
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("%-22s %d calls at 30 Hz over %.1f s: %d frames, CPU %.3f s = %.2f %% of one core\n",
                "static (idle CPU)", calls, wall, frames, cpu, 100.0 * cpu / wall);
    tarvo_shutdown();
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 60;
    double idleSeconds = 5;
    // Options are read in pairs. An unknown pair is skipped, and a last option without a value is
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::atof(argv[i + 1]);
    }
    XTestScreen screen;
    if (!screen.isOpen()) {
        std::fprintf(stderr, "bench_capture: no X display (run it through tests/with-xvfb.sh)\n");
        return 1;
    }
    std::printf("screen %dx%d, %d frames per workload\n", screen.width(), screen.height(), frames);
    Display *display = screen.display();
    GC gc = XCreateGC(display, screen.window(), 0, nullptr);

    drawDesktop(screen);
    print("static", run(screen, frames, [](int) {}));
    // Nothing is drawn after the static workload, so the idle figure is taken on that same
    // desktop.
    measureIdle(idleSeconds);

    // Full-screen motion: a photographic picture larger than the screen, panned every frame.
    const int W = screen.width(), H = screen.height();
    // The 512 spare columns and rows leave room for pan offsets up to 511. XCopyArea needs equal
    // depths, so the window must be 24 bits deep too.
    Pixmap photo = XCreatePixmap(display, screen.window(), W + 512, H + 512, 24);
    {
        XTestScreen &s = screen;
        s.drawPhoto(0, 0, W, H, 11);
        s.sync();
        XCopyArea(display, screen.window(), photo, gc, 0, 0, W, H, 0, 0);
        XCopyArea(display, screen.window(), photo, gc, 0, 0, 512, H, W, 0);
        XCopyArea(display, screen.window(), photo, gc, 0, 0, W + 512, 512, 0, H);
    }
    print("full-screen motion", run(screen, frames, [&](int i) {
              // Offsets wrap separately: x reaches 511 at frame 73 and is 6 at frame 74, while y
              // wraps at frame 103.
              XCopyArea(display, photo, screen.window(), gc, (i * 7) % 512, (i * 5) % 512, W, H, 0, 0);
          }));

    // Scrolling text: the document area moves up by 24 rows, new rows come in at the bottom.
    drawDesktop(screen);
    print("scrolling text", run(screen, frames, [&](int i) {
              // Copies the window onto itself, so each frame builds on the last. Rows 204 to 859
              // land on 180 to 835, and the 24 rows from 836 are then drawn new.
              XCopyArea(display, screen.window(), screen.window(), gc, 220, 204, 1060, 656, 220, 180);
              screen.drawFineDetail(220, 836, 1060, 24);
              screen.fill(220 + (i * 37) % 900, 846, 120, 6, 0x202020);
          }));

    // Window drag: a 600x400 window moves 12 px right and 6 px down per frame.
    drawDesktop(screen);
    // A clean copy of the desktop, taken before the first drag step, from which the uncovered
    // background is restored.
    Pixmap desktop = XCreatePixmap(display, screen.window(), W, H, 24);
    XCopyArea(display, screen.window(), desktop, gc, 0, 0, W, H, 0, 0);
    print("window drag", run(screen, frames, [&](int i) {
              // The screen must be wider than 800 and higher than 600, or the remainders have no
              // valid divisor. At 1920 wide x runs from 100 to 1219 and jumps back to the left at
              // frame 94.
              const int x = 100 + (i * 12) % (W - 800), y = 100 + (i * 6) % (H - 600);
              const int px = 100 + ((i - 1) * 12) % (W - 800), py = 100 + ((i - 1) * 6) % (H - 600);
              if (i > 0)
                  XCopyArea(display, desktop, screen.window(), gc, px, py, 600, 400, px, py);
              // Drawn after the old place is restored; the two places overlap, so the reverse
              // order would erase most of the window.
              XCopyArea(display, photo, screen.window(), gc, 0, 0, 600, 400, x, y);
          }));

    // Kept until here because the window drag also takes its window content from this pixmap.
    XFreePixmap(display, photo);
    XFreePixmap(display, desktop);
    XFreeGC(display, gc);
    return 0;
}
