// Micro-benchmark of the picture scaler on random pictures, without a screen: a whole
// 2560x1600 and a 3840x2160 screen sampled down to the frame size limit, a 1920x1080 screen
// averaged down to a preview, a small changed area the pipeline refreshes on its own, and a
// whole 1920x1080 screen taken 1:1 (a plain copy: what full-screen motion costs the pipeline
// when nothing needs scaling).
//
//   build/bin/bench_scaler
#include "PictureScaler.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace tarvo::capture;

namespace {

void scaleCase(benchmark::State &state, Size source, Rect area, Size target = {})
{
    if (target.width == 0)
        target = fitToPixelCount(source);
    std::vector<uint32_t> in(static_cast<size_t>(source.width) * source.height);
    std::mt19937 random(7);
    for (uint32_t &pixel : in)
        pixel = random();
    std::vector<uint32_t> out(static_cast<size_t>(target.width) * target.height);
    PictureScaler scaler;
    scaler.configure(source, target);
    if (area.isEmpty())
        area = {0, 0, target.width, target.height};
    const ConstImage from{reinterpret_cast<const uint8_t *>(in.data()), source.width, source.height, source.width * 4};
    const Image to{reinterpret_cast<uint8_t *>(out.data()), target.width, target.height, target.width * 4};
    for (auto _ : state) {
        scaler.scale(from, to, area);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * area.width * area.height);
}

void BM_Sampled2560x1600Whole(benchmark::State &state)
{
    scaleCase(state, {2560, 1600}, {});
}
void BM_Sampled3840x2160Whole(benchmark::State &state)
{
    scaleCase(state, {3840, 2160}, {});
}
void BM_Averaged1920x1080Preview(benchmark::State &state)
{
    scaleCase(state, {1920, 1080}, {}, fitToLongerSide({1920, 1080}, 800));
}
void BM_Copied1920x1080Whole(benchmark::State &state)
{
    scaleCase(state, {1920, 1080}, {});
}
void BM_Sampled2560x1600Part(benchmark::State &state)
{
    scaleCase(state, {2560, 1600}, {300, 200, 430, 290});
}

BENCHMARK(BM_Sampled2560x1600Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sampled3840x2160Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Averaged1920x1080Preview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copied1920x1080Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sampled2560x1600Part)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
