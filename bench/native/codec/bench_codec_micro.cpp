// Micro benchmarks of the codec's inner parts on the same synthetic screens as bench_codec.
#include "Workloads.h"

#include "codec/ChangeDetector.h"
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"
#include "codec/ThreadPool.h"
#include "codec/TileClassifier.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>

using namespace tarvo;
using workload::Picture;

namespace {

const Picture &desktop()
{
    static const Picture p = workload::desktop(1920, 1080);
    return p;
}

const Picture &motion(int frame)
{
    static Picture a(1920, 1080), b(1920, 1080);
    static bool made = false;
    if (!made) {
        workload::drawMotion(a, 0);
        workload::drawMotion(b, 1);
        made = true;
    }
    return frame ? b : a;
}

// Comparing an unchanged 1920×1080 screen with no damage hint: the cost of an idle tick.
void BM_CompareUnchangedScreen(benchmark::State &state)
{
    codec::ThreadPool pool(int(state.range(0)));
    codec::ChangeDetector detector;
    const Picture copy = desktop();
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.find(desktop().view(), copy.view(), {}, pool).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * 1920 * 1080 * 4);
}
BENCHMARK(BM_CompareUnchangedScreen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Classifying one 64×64 tile: text (few colours, read to the end) and photo (gives up early).
void BM_ClassifyTile(benchmark::State &state)
{
    const bool photo = state.range(0) != 0;
    const Picture &p = photo ? motion(0) : desktop();
    const codec::Rect tile = photo ? codec::Rect{640, 320, 64, 64} : codec::Rect{320, 192, 64, 64};
    codec::TileClassifier classifier;
    codec::TileAnalysis analysis;
    for (auto _ : state) {
        classifier.analyse(p.view(), tile, analysis);
        benchmark::DoNotOptimize(analysis.kind);
    }
    state.SetLabel(photo ? "photo" : "text");
}
BENCHMARK(BM_ClassifyTile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Encoding full-screen motion deltas, frame after frame (processor time of all the encoder's
// threads), against the floor: one JPEG of the whole picture at the encoder's settings.
void BM_EncodeMotionDelta(benchmark::State &state)
{
    codec::FrameEncoder encoder(1);
    std::vector<uint8_t> out(4194304);
    encoder.encode(motion(0).view(), {}, out.data(), int(out.size()));
    int frame = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(motion(++frame % 2).view(), {}, out.data(), int(out.size())));
}
BENCHMARK(BM_EncodeMotionDelta)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same, as the capture pipeline runs it: the encoder takes each picture over and hands back
// the one before, on which the next picture is drawn (untimed: the capture's work).
void BM_EncodeMotionDeltaAdopting(benchmark::State &state)
{
    codec::FrameEncoder encoder(1);
    std::vector<uint8_t> out(4194304);
    codec::PixelMemory buffer(motion(0).pixels.size());
    std::memcpy(buffer.data(), motion(0).pixels.data(), buffer.size());
    std::vector<codec::Rect> stale;
    encoder.encodeAndAdopt(buffer, 1920, 1080, {}, out.data(), int(out.size()), stale);
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<uint8_t> &next = motion(++frame % 2).pixels;
        std::memcpy(buffer.data(), next.data(), next.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(encoder.encodeAndAdopt(buffer, 1920, 1080, {}, out.data(), int(out.size()), stale));
    }
}
BENCHMARK(BM_EncodeMotionDeltaAdopting)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_JpegWholeMotionPicture(benchmark::State &state)
{
    tjhandle handle = tjInitCompress();
    const Picture &p = motion(1);
    std::vector<uint8_t> out(tjBufSize(p.width, p.height, TJSAMP_420));
    for (auto _ : state) {
        unsigned char *buffer = out.data();
        unsigned long size = out.size();
        tjCompress2(handle, p.pixels.data(), p.width, p.stride(), p.height, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                    int(state.range(0)), TJFLAG_NOREALLOC | TJFLAG_FASTDCT);
        benchmark::DoNotOptimize(size);
    }
    tjDestroy(handle);
}
BENCHMARK(BM_JpegWholeMotionPicture)->Arg(75)->Arg(50)->Unit(benchmark::kMillisecond);

// Decoding one full-screen motion delta (JPEG), including the copy out.
void BM_DecodeMotionDelta(benchmark::State &state)
{
    codec::FrameEncoder encoder(1);
    std::vector<uint8_t> key(4194304), delta(4194304), out(8388608);
    const int k = encoder.encode(motion(0).view(), {}, key.data(), int(key.size()));
    const int d = encoder.encode(motion(1).view(), {}, delta.data(), int(delta.size()));
    codec::FrameDecoder decoder;
    int w = 0, h = 0;
    for (auto _ : state) {
        state.PauseTiming();
        decoder.decode(key.data(), size_t(k), out.data(), out.size(), &w, &h);
        state.ResumeTiming();
        benchmark::DoNotOptimize(decoder.decode(delta.data(), size_t(d), out.data(), out.size(), &w, &h));
    }
}
BENCHMARK(BM_DecodeMotionDelta)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same once the motion has gone on: a delta at half resolution, scaled up by the decoder.
void BM_DecodeHalfMotionDelta(benchmark::State &state)
{
    codec::FrameEncoder encoder(1);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> frame(4194304), out(8388608);
    for (int i = 0; i < 4; ++i) {
        const int n = encoder.encode(motion(i % 2).view(), {}, frame.data(), int(frame.size()));
        frames.emplace_back(frame.begin(), frame.begin() + std::max(n, 0));
    }
    codec::FrameDecoder decoder;
    int w = 0, h = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i + 1 < frames.size(); ++i)
            decoder.decode(frames[i].data(), frames[i].size(), out.data(), out.size(), &w, &h);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            decoder.decode(frames.back().data(), frames.back().size(), out.data(), out.size(), &w, &h));
    }
}
BENCHMARK(BM_DecodeHalfMotionDelta)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
