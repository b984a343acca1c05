// End-to-end figures of the frame codec on fixed 1920×1080 workloads: one line per workload with
// encode and decode milliseconds per frame, bytes per frame, bytes per second at 30 fps and PSNR.
//
//   bench_codec [--frames N] [--quality Q] [--only desktop|scroll|motion|drag] [--detail] [--write-fuzz-seeds DIR]
//
// --detail adds the bytes and pixels of each coding per workload.
//
// TARVO_CODEC_THREADS=1 measures a single core.
#include "Workloads.h"

#include "codec/EncodeManager.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace tarvo;
using workload::Picture;

namespace {

constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Cap = 4194304;
constexpr size_t OutCap = 8388608;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every codec thread), in milliseconds: on a busy machine this
// says more about the codec's cost than the wall clock does.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Totals
{
    int frames = 0; // frames the encoder wrote
    int calls = 0;  // encode calls
    double encodeMs = 0;
    double decodeMs = 0;
    double encodeCpu = 0;
    double decodeCpu = 0;
    double bytes = 0;
    double psnrSum = 0;
    double psnrMin = 99;
    int failures = 0;
};

class Session
{
public:
    explicit Session(int quality)
        : m_encoder(7)
        , m_out(Cap)
        , m_rgba(OutCap)
    {
        m_encoder.setJpegQuality(quality);
    }

    // Encodes one picture (with its damage hint), decodes it and checks quality.
    void step(const Picture &picture, std::span<const codec::Rect> dirty, Totals &totals, bool measureQuality = true)
    {
        auto start = Clock::now();
        double cpu = cpuMs();
        const int n = m_encoder.encode(picture.view(), dirty, m_out.data(), Cap);
        totals.encodeMs += msSince(start);
        totals.encodeCpu += cpuMs() - cpu;
        ++totals.calls;
        if (n < 0) {
            ++totals.failures;
            return;
        }
        if (n == 0)
            return;
        int w = 0, h = 0;
        start = Clock::now();
        cpu = cpuMs();
        const int result = m_decoder.decode(m_out.data(), size_t(n), m_rgba.data(), OutCap, &w, &h);
        totals.decodeMs += msSince(start);
        totals.decodeCpu += cpuMs() - cpu;
        if (result != 0) {
            ++totals.failures;
            return;
        }
        ++totals.frames;
        totals.bytes += n;
        if (measureQuality) {
            const double q = workload::psnr(picture, m_rgba.data());
            totals.psnrSum += q;
            totals.psnrMin = std::min(totals.psnrMin, q);
        }
        m_lastFrame.assign(m_out.begin(), m_out.begin() + n);
    }

    codec::FrameEncoder &encoder() { return m_encoder; }
    const std::vector<uint8_t> &lastFrame() const { return m_lastFrame; }

private:
    codec::FrameEncoder m_encoder;
    codec::FrameDecoder m_decoder;
    std::vector<uint8_t> m_out;
    std::vector<uint8_t> m_rgba;
    std::vector<uint8_t> m_lastFrame;
};

bool g_detail = false;

// Bytes and pixels per coding since the encoder started: where the bytes of a workload go.
void reportCodings(const char *name, const codec::CodingStats &stats)
{
    if (!g_detail)
        return;
    const char *names[] = {"", "solid", "palette", "jpeg", "half jpeg", "raw"};
    for (int c = 1; c <= 5; ++c) {
        const auto &e = stats.byCoding[size_t(c)];
        std::printf("    %-12s %-8s %8llu rects %11llu px %10llu B  %.3f B/px\n", name, names[c],
                    (unsigned long long)e.rects, (unsigned long long)e.pixels, (unsigned long long)e.bytes,
                    e.pixels ? double(e.bytes) / double(e.pixels) : 0.0);
    }
}

void report(const char *name, const Totals &t)
{
    const int frames = std::max(t.frames, 1);
    const double perFrame = t.bytes / frames;
    // Bytes per second at 30 captures a second: calls that wrote no frame cost nothing.
    const double perSecond = t.bytes / std::max(t.calls, 1) * 30;
    const int calls = std::max(t.calls, 1);
    std::printf("%-12s encode %6.2f ms (cpu %6.2f)  decode %6.2f ms (cpu %6.2f)  %8.0f B/frame  %9.0f B/s@30fps"
                "  PSNR avg %5.2f min %5.2f dB  [%d calls, %d frames, %d failed]\n",
                name, t.encodeMs / calls, t.encodeCpu / calls, t.decodeMs / frames, t.decodeCpu / frames, perFrame,
                perSecond, t.psnrSum / frames, t.psnrMin, t.calls, t.frames, t.failures);
}

void staticDesktop(int quality)
{
    const Picture screen = workload::desktop(Width, Height);
    Totals first, key, idle;
    Session session(quality);
    session.step(screen, {}, first); // also starts the threads and library handles
    for (int i = 0; i < 5; ++i) {
        session.encoder().requestKeyframe();
        session.step(screen, {}, key);
    }
    report("desktop-key", key);
    reportCodings("desktop-key", session.encoder().stats());
    for (int i = 0; i < 30; ++i)
        session.step(screen, {}, idle);
    report("static", idle);
}

void scrollingText(int frames, int quality)
{
    Picture screen = workload::desktop(Width, Height);
    const workload::Terminal terminal(400, 160);
    terminal.render(screen, 0);
    Session session(quality);
    Totals warm, totals;
    session.step(screen, {}, warm);
    const codec::Rect damage[] = {terminal.region()};
    for (int i = 1; i <= frames; ++i) {
        terminal.render(screen, i);
        session.step(screen, damage, totals);
    }
    report("scroll-text", totals);
    reportCodings("scroll-text", session.encoder().stats());
}

void fullMotion(int frames, int quality)
{
    Picture screen(Width, Height);
    Session session(quality);
    Totals warm, totals;
    workload::drawMotion(screen, 0);
    session.step(screen, {}, warm);
    for (int i = 1; i <= frames; ++i) {
        workload::drawMotion(screen, i);
        session.step(screen, {}, totals);
    }
    report("motion", totals);
    reportCodings("motion", session.encoder().stats());
}

void windowDrag(int frames, int quality)
{
    const Picture background = workload::desktop(Width, Height);
    const Picture window = [] {
        Picture p(640, 480);
        workload::drawWindow(p, {0, 0, 640, 480}, 9);
        return p;
    }();
    Picture screen = background;
    codec::Rect at = workload::dragWindowAt(Width, Height, 0);
    screen.blit(window, {0, 0, 640, 480}, at.x, at.y);
    Session session(quality);
    Totals warm, totals;
    session.step(screen, {}, warm);
    for (int i = 1; i <= frames; ++i) {
        const codec::Rect old = at;
        at = workload::dragWindowAt(Width, Height, i);
        screen.blit(background, old, old.x, old.y);
        screen.blit(window, {0, 0, 640, 480}, at.x, at.y);
        const codec::Rect damage[] = {old, at};
        session.step(screen, damage, totals);
    }
    report("window-drag", totals);
    reportCodings("window-drag", session.encoder().stats());
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(file);
}

// Seeds for the decoder fuzzer: a sequence of frames, each as a 4-byte little-endian length and the
// frame, so that deltas are fuzzed on top of the keyframe they belong to.
int writeFuzzSeeds(const std::string &dir)
{
    const int w = 200, h = 150;
    Picture screen(w, h);
    workload::drawWallpaper(screen, 3);
    workload::drawWindow(screen, {20, 10, 150, 100}, 4);
    workload::drawIcon(screen, 140, 90, 5);
    Session session(80);
    Totals t;
    std::vector<uint8_t> sequence;
    auto append = [&](const std::vector<uint8_t> &frame) {
        const uint32_t n = uint32_t(frame.size());
        for (int i = 0; i < 4; ++i)
            sequence.push_back(uint8_t(n >> (8 * i)));
        sequence.insert(sequence.end(), frame.begin(), frame.end());
    };
    session.step(screen, {}, t);
    append(session.lastFrame());
    bool ok = writeFile(dir + "/keyframe", sequence);
    workload::drawText(screen, 30, 60, "delta", 0x000000, 0xffffff);
    session.step(screen, {}, t);
    append(session.lastFrame());
    ok = ok && writeFile(dir + "/keyframe-delta", sequence);
    Picture moved(w, h);
    workload::drawMotion(moved, 5);
    session.step(moved, {}, t);
    append(session.lastFrame());
    ok = ok && writeFile(dir + "/keyframe-delta-photo", sequence);

    // A text area scrolled by one line: a keyframe and a delta that moves rows.
    std::vector<uint8_t> scrolled;
    sequence.swap(scrolled);
    Session texts(80);
    Picture terminal(256, 192);
    auto lines = [&](int first) {
        char text[33];
        for (int row = 0; row < 12; ++row) {
            for (int i = 0; i < 32; ++i)
                text[i] = char('a' + (first + row) * 7 % 26 + i % 3);
            text[32] = 0;
            workload::drawText(terminal, 0, row * workload::CellHeight, text, 0xd0d0d0, 0x1e1e1e);
        }
    };
    lines(0);
    texts.step(terminal, {}, t);
    append(texts.lastFrame());
    lines(1);
    texts.step(terminal, {}, t);
    append(texts.lastFrame());
    ok = ok && (texts.lastFrame()[5] & 0x02) && writeFile(dir + "/keyframe-scroll", sequence);

    // A window dragged across a flat background: a keyframe and a delta that moves a block.
    std::vector<uint8_t> dragged;
    sequence.swap(dragged);
    Session drags(80);
    Picture flat(320, 240);
    flat.fill({0, 0, 320, 240}, 0x2b3a4a);
    Picture window(200, 150);
    workload::drawWindow(window, {0, 0, 200, 150}, 6);
    Picture desk = flat;
    desk.blit(window, {0, 0, 200, 150}, 40, 30);
    drags.step(desk, {}, t);
    append(drags.lastFrame());
    desk = flat;
    desk.blit(window, {0, 0, 200, 150}, 54, 35);
    drags.step(desk, {}, t);
    append(drags.lastFrame());
    ok = ok && (drags.lastFrame()[5] & 0x02) && writeFile(dir + "/keyframe-move", sequence);

    // Full motion: deltas at half resolution once it goes on, then a still picture sent in full.
    std::vector<uint8_t> moving;
    sequence.swap(moving);
    Session video(80);
    Picture film(200, 150);
    for (int frame = 0; frame < 4; ++frame) {
        workload::drawMotion(film, frame);
        video.step(film, {}, t);
        append(video.lastFrame());
    }
    const uint64_t halves = video.encoder().stats().byCoding[size_t(codec::format::Coding::HalfJpeg)].rects;
    video.step(film, {}, t); // unchanged: the refresh
    append(video.lastFrame());
    ok = ok && halves > 0 && !video.encoder().refreshPending() && writeFile(dir + "/keyframe-motion-refresh", sequence);
    std::printf("wrote %s\n", dir.c_str());
    return ok && t.failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 60;
    std::string only;
    int quality = 75;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--quality") && i + 1 < argc)
            quality = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--detail"))
            g_detail = true;
        else if (!std::strcmp(argv[i], "--write-fuzz-seeds") && i + 1 < argc)
            return writeFuzzSeeds(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--frames N] [--quality Q] [--only desktop|scroll|motion|drag] [--detail] "
                         "[--write-fuzz-seeds DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    std::printf("bench_codec %dx%d, %d frames per workload, JPEG quality %d\n", Width, Height, frames, quality);
    auto wanted = [&](const char *name) { return only.empty() || only == name; };
    if (wanted("desktop"))
        staticDesktop(quality);
    if (wanted("scroll"))
        scrollingText(frames, quality);
    if (wanted("motion"))
        fullMotion(frames, quality);
    if (wanted("drag"))
        windowDrag(frames, quality);
    return 0;
}
