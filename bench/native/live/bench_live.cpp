// The native core as a sharing host runs it, on real X clients of a real Xvfb display: the
// capture loop of the host (tarvo_capture_start(0, 0, 30), then a frame every 33 ms, or waiting
// on tarvo_capture_due's descriptor) over a few seconds of each workload, printing frames/s,
// KB/s, KB/frame, the core's CPU as % of one core and PSNR of the decoded frames.
//
//   tests/with-xvfb.sh build/bin/bench_live [--seconds S] [--loop tick|due] [--only NAME] [--font NAME]
//                                      [--stages on]  (tick loop: capture and encode timed apart)
//   (TARVO_XVFB_SCREEN=1920x1080x24 for the screen the targets are stated for)
//
// Workloads: an idle xterm; an xterm printing a numbered line every 33 ms; a full-screen
// animation at 30 frames/s (another process puts its pictures); an xterm full of text dragged 30
// times a second; and key-to-frame latency: a key typed into an idle xterm with XTest until the frame
// that shows it. The workloads run in child processes, so the CPU figure is the core's alone;
// frames are decoded after each run, outside the measured time.
#include "CapturePipeline.h"
#include "Workloads.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameParser.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kCap = 4194304;
constexpr size_t kOutCap = 8388608;
constexpr int kFps = 30;
// Every how many frames the captured picture is kept for PSNR.
constexpr int kPsnrEvery = 10;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Where a frame's time goes: reading and composing the picture (capture) against comparing and
// coding it (encode), wall time and processor time of the whole process (the encoder's workers
// included), summed over the frames delivered.
struct StageTimes
{
    double captureWall = 0, captureCpu = 0, encodeWall = 0, encodeCpu = 0;
    int frames = 0;
};

struct Recorded
{
    StageTimes stages;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> pictures; // frame index, B,G,R,X picture
    int width = 0, height = 0;
    double seconds = 0, cpu = 0;
    size_t bytes = 0;
};

double psnrOf(const std::vector<uint8_t> &bgrx, const uint8_t *rgba, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(bgrx[i * 4 + size_t(2 - c)]) - rgba[i * 4 + size_t(c)];
            sum += d * d;
        }
    const double mse = sum / (3.0 * double(pixels));
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Runs the host's capture loop for `seconds` after the keyframe.
bool splitStages = false;

Recorded runHostLoop(double seconds, bool waitOnDue)
{
    auto screen = capture::ScreenCapture::open(0);
    if (!screen) {
        std::fprintf(stderr, "bench_live: cannot read the screen\n");
        std::exit(1);
    }
    core::CapturePipeline::Options options;
    options.maxFps = kFps;
    core::CapturePipeline pipeline(std::move(screen), 77, options);
    pipeline.start();
    std::vector<uint8_t> out(kCap);
    Recorded r;
    auto keep = [&](int n) {
        r.frames.emplace_back(out.begin(), out.begin() + n);
        if (r.frames.size() % kPsnrEvery == 0) {
            const capture::ConstImage p = pipeline.picture();
            r.pictures.emplace_back(r.frames.size() - 1,
                                    std::vector<uint8_t>(p.pixels, p.pixels + size_t(p.stride) * size_t(p.height)));
        }
    };
    const int keyframe = pipeline.nextFrame(out.data(), kCap);
    if (keyframe <= 0)
        std::exit(1);
    keep(keyframe);
    r.width = pipeline.picture().width;
    r.height = pipeline.picture().height;
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    auto tick = start;
    while (secondsSince(start) < seconds) {
        if (waitOnDue) {
            const int due = pipeline.msUntilNextFrame();
            if (due != 0) {
                pollfd entry{pipeline.changeDescriptor(), POLLIN, 0};
                ::poll(&entry, entry.fd >= 0 ? 1 : 0, due > 0 ? due : 100);
                continue;
            }
        } else {
            tick += std::chrono::microseconds(1000000 / kFps);
            std::this_thread::sleep_until(tick);
        }
        int n = 0;
        if (splitStages) {
            // The two halves of nextFrame, timed apart (the tick loop is at the frame rate, so
            // the rate limit they leave out would have let these calls through anyway).
            const auto t0 = Clock::now();
            const double c0 = cpuSeconds();
            const bool changed = pipeline.prepare();
            const auto t1 = Clock::now();
            const double c1 = cpuSeconds();
            n = changed ? pipeline.encode(out.data(), kCap) : 0;
            if (n > 0) {
                r.stages.captureWall += std::chrono::duration<double>(t1 - t0).count();
                r.stages.captureCpu += c1 - c0;
                r.stages.encodeWall += secondsSince(t1);
                r.stages.encodeCpu += cpuSeconds() - c1;
                ++r.stages.frames;
            }
        } else {
            n = pipeline.nextFrame(out.data(), kCap);
        }
        if (n > 0) {
            r.bytes += size_t(n);
            keep(n);
        }
    }
    r.seconds = secondsSince(start);
    r.cpu = cpuSeconds() - cpuStart;
    return r;
}

void report(const char *name, const Recorded &r, bool waitOnDue)
{
    codec::FrameDecoder decoder;
    std::vector<uint8_t> rgba(kOutCap);
    double psnrSum = 0, psnrMin = 99;
    int psnrCount = 0;
    size_t picture = 0;
    for (size_t i = 0; i < r.frames.size(); ++i) {
        int w = 0, h = 0;
        if (decoder.decode(r.frames[i].data(), r.frames[i].size(), rgba.data(), kOutCap, &w, &h) != 0) {
            std::printf("%-18s frame %zu refused by the decoder\n", name, i);
            return;
        }
        if (std::getenv("TARVO_BENCH_FRAMES") && i < size_t(std::atoi(std::getenv("TARVO_BENCH_FRAMES")))) {
            // What each frame holds: its size, its stream part before compression, its rectangles.
            codec::FrameParser parser;
            parser.parseHeader(r.frames[i].data(), r.frames[i].size());
            std::printf("  frame %zu: %zu bytes, raw %u packed %zu, flags %u\n", i, r.frames[i].size(),
                        parser.rawLength(), parser.packedLength(), unsigned(parser.header().flags));
        }
        if (picture < r.pictures.size() && r.pictures[picture].first == i) {
            const double q = psnrOf(r.pictures[picture].second, rgba.data(), size_t(w) * size_t(h));
            psnrSum += q;
            psnrMin = std::min(psnrMin, q);
            ++psnrCount;
            ++picture;
        }
    }
    const double frames = double(r.frames.size() - 1); // without the keyframe
    std::printf("%-18s %s loop  %5.1f frames/s  %8.1f KB/s  %7.2f KB/frame  core %5.1f %% of a core  PSNR %s"
                "  (%.0f frames in %.1f s, load %.1f)\n",
                name, waitOnDue ? "due " : "tick", frames / r.seconds, double(r.bytes) / 1024 / r.seconds,
                frames > 0 ? double(r.bytes) / 1024 / frames : 0.0, 100 * r.cpu / r.seconds,
                psnrCount ? (std::to_string(int(psnrSum / psnrCount * 10) / 10.0).substr(0, 4) + " dB (min "
                             + std::to_string(int(psnrMin * 10) / 10.0).substr(0, 4) + ")")
                                .c_str()
                          : "-",
                frames, r.seconds, loadAverage());
    if (r.stages.frames > 0) {
        const double n = r.stages.frames;
        std::printf("%-18s per frame: capture %5.2f ms (cpu %5.2f ms)  encode %5.2f ms (cpu %5.2f ms)\n", "",
                    1000 * r.stages.captureWall / n, 1000 * r.stages.captureCpu / n, 1000 * r.stages.encodeWall / n,
                    1000 * r.stages.encodeCpu / n);
    }
    std::fflush(stdout);
}

pid_t spawn(const std::function<void()> &child)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        child();
        _exit(0);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

const char *kXtermGeometry = "120x40+60+40";
// The terminal's font: "fixed" (a bitmap font, two colours) or, with --font NAME, an
// antialiased one at 10 points, as desktops usually set it (many shades of grey at glyph edges).
std::string xtermFont;

// An xterm; `command` runs in it (nothing: an idle shell prompt).
pid_t startXterm(const std::string &command)
{
    return spawn([&] {
        std::vector<const char *> args{"xterm", "-geometry", kXtermGeometry, "-name", "benchterm"};
        if (xtermFont.empty())
            args.insert(args.end(), {"-fn", "fixed"});
        else
            args.insert(args.end(), {"-fa", xtermFont.c_str(), "-fs", "10"});
        if (!command.empty())
            args.insert(args.end(), {"-e", "sh", "-c", command.c_str()});
        args.push_back(nullptr);
        execvp("xterm", const_cast<char *const *>(args.data()));
        _exit(127);
    });
}

Window findWindowNamed(Display *display, Window root, const char *name)
{
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint)) {
            if (hint.res_name && std::strcmp(hint.res_name, name) == 0)
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children)
        XFree(children);
    return found;
}

Window waitForXterm(Display *display)
{
    for (int i = 0; i < 100; ++i) {
        if (Window w = findWindowNamed(display, DefaultRootWindow(display), "benchterm")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // first paint, prompt, output
            return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "bench_live: no xterm window (is xterm installed?)\n");
    std::exit(1);
}

void clearScreen(Display *display)
{
    XSetWindowBackground(display, DefaultRootWindow(display), 0x2D5F8A);
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
}

// A full-screen window showing a video-like animation at 30 frames/s: 16 pictures drawn first,
// then put in turn.
pid_t startAnimation()
{
    return spawn([] {
        Display *display = XOpenDisplay(nullptr);
        const int screen = DefaultScreen(display);
        const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(w), unsigned(h), 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        GC gc = XCreateGC(display, window, 0, nullptr);
        std::vector<workload::Picture> pictures;
        for (int i = 0; i < 16; ++i) {
            pictures.emplace_back(w, h);
            workload::drawMotion(pictures.back(), i * 2);
        }
        auto next = Clock::now();
        for (int i = 0;; ++i) {
            workload::Picture &p = pictures[size_t(i % 16)];
            XImage *image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                         reinterpret_cast<char *>(p.pixels.data()), unsigned(w), unsigned(h), 32,
                                         w * 4);
            XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
            image->data = nullptr;
            XDestroyImage(image);
            XSync(display, False);
            next += std::chrono::microseconds(1000000 / 30);
            std::this_thread::sleep_until(next);
        }
    });
}

// Moves the xterm 30 times a second along a zigzag, as a hand dragging its title bar would.
pid_t startDragging(Window xterm)
{
    return spawn([xterm] {
        Display *display = XOpenDisplay(nullptr);
        const int w = DisplayWidth(display, DefaultScreen(display)), h = DisplayHeight(display, DefaultScreen(display));
        auto next = Clock::now();
        for (int i = 0;; ++i) {
            const codec::Rect at = workload::dragWindowAt(w, h, i);
            XMoveWindow(display, xterm, at.x, at.y);
            XSync(display, False);
            next += std::chrono::microseconds(1000000 / 30);
            std::this_thread::sleep_until(next);
        }
    });
}

// Key-to-frame: a key typed into the idle xterm, timed until the first frame after it.
void measureKeyToFrame(Display *display, Window xterm, int keys, bool waitOnDue)
{
    auto screen = capture::ScreenCapture::open(0);
    core::CapturePipeline::Options options;
    options.maxFps = kFps;
    core::CapturePipeline pipeline(std::move(screen), 78, options);
    pipeline.start();
    std::vector<uint8_t> out(kCap);
    pipeline.nextFrame(out.data(), kCap);
    XSetInputFocus(display, xterm, RevertToParent, CurrentTime);
    XWarpPointer(display, None, xterm, 0, 0, 0, 0, 200, 200);
    XSync(display, False);
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("x"));
    std::vector<double> latencies;
    for (int k = 0; k < keys; ++k) {
        // Let the screen settle: nothing left to send.
        const auto settle = Clock::now();
        while (secondsSince(settle) < 0.3) {
            pipeline.nextFrame(out.data(), kCap);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto tick = Clock::now() + std::chrono::microseconds((k * 7919) % 33333); // a random phase
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        const auto typed = Clock::now();
        while (secondsSince(typed) < 2) {
            if (waitOnDue) {
                const int due = pipeline.msUntilNextFrame();
                if (due != 0) {
                    pollfd entry{pipeline.changeDescriptor(), POLLIN, 0};
                    ::poll(&entry, 1, due > 0 ? due : 100);
                    continue;
                }
            } else {
                std::this_thread::sleep_until(tick);
                tick += std::chrono::microseconds(1000000 / kFps);
            }
            if (pipeline.nextFrame(out.data(), kCap) > 0) {
                latencies.push_back(secondsSince(typed) * 1000);
                break;
            }
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("key-to-frame       no frame came\n");
        return;
    }
    std::printf("key-to-frame       %s loop  median %5.1f ms  min %5.1f  max %6.1f  (%zu keys, load %.1f)\n",
                waitOnDue ? "due " : "tick", latencies[latencies.size() / 2], latencies.front(), latencies.back(),
                latencies.size(), loadAverage());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 10;
    std::string loop = "tick", only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--loop"))
            loop = argv[i + 1];
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
        else if (!std::strcmp(argv[i], "--font"))
            xtermFont = argv[i + 1];
        else if (!std::strcmp(argv[i], "--stages"))
            splitStages = !std::strcmp(argv[i + 1], "on");
    }
    const bool due = loop == "due";
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_live: no X display (run it through tests/with-xvfb.sh)\n");
        return 1;
    }
    std::printf("screen %dx%d, %.0f s per workload, fps limit %d\n", DisplayWidth(display, 0),
                DisplayHeight(display, 0), seconds, kFps);
    auto want = [&](const char *name) { return only.empty() || only == name; };
    clearScreen(display);

    if (want("idle") || want("key")) {
        const pid_t term = startXterm("");
        const Window w = waitForXterm(display);
        if (want("idle"))
            report("idle terminal", runHostLoop(seconds, due), due);
        if (want("key")) {
            measureKeyToFrame(display, w, 30, false);
            measureKeyToFrame(display, w, 30, true);
        }
        stop(term);
    }
    if (want("print")) {
        const pid_t term = startXterm("i=0; while :; do i=$((i+1)); printf '%08d the quick brown fox jumps over the "
                                      "lazy dog while the terminal prints its numbered lines 0123456789\\n' $i; "
                                      "sleep 0.033; done");
        waitForXterm(display);
        report("printing terminal", runHostLoop(seconds, due), due);
        stop(term);
    }
    if (want("motion")) {
        const pid_t animation = startAnimation();
        std::this_thread::sleep_for(std::chrono::seconds(3)); // its pictures are drawn first
        report("full-screen motion", runHostLoop(seconds, due), due);
        stop(animation);
    }
    if (want("drag")) {
        clearScreen(display);
        // A terminal with a screenful of text in it, as a terminal one drags usually has.
        const pid_t term = startXterm("ls -l /usr/bin | head -n 39; exec sleep 3600");
        const Window w = waitForXterm(display);
        const pid_t dragger = startDragging(w);
        report("dragged terminal", runHostLoop(seconds, due), due);
        stop(dragger);
        stop(term);
    }
    XCloseDisplay(display);
    return 0;
}
