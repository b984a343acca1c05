// Costs of the server's per-request building blocks: argon2id verification (what bounds
// sign-ins per second), token digests (every authenticated request) and the request size meter
// (every received chunk).
#include "api/Credentials.h"
#include "api/RequestMeter.h"

#include <benchmark/benchmark.h>

namespace {

void verifyPassword(benchmark::State &state)
{
    credentials::initialise();
    const QString hash = credentials::hashPassword(QStringLiteral("bench-password"));
    for (auto _ : state)
        benchmark::DoNotOptimize(credentials::verifyPassword(hash, QStringLiteral("bench-password")));
    state.SetLabel("argon2id, libsodium interactive limits");
}
BENCHMARK(verifyPassword)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void tokenDigest(benchmark::State &state)
{
    credentials::initialise();
    const QByteArray token = credentials::newToken();
    for (auto _ : state)
        benchmark::DoNotOptimize(credentials::tokenDigest(token));
}
BENCHMARK(tokenDigest);

void meterHeartbeatStream(benchmark::State &state)
{
    const QByteArray body = R"({"device_id":"42"})";
    const QByteArray request = "POST /api/v1/device/heartbeat HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                               "Authorization: Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
                               "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    RequestMeter meter(16 * 1024, [](const QByteArray &) { return qint64(16 * 1024); });
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.feed(request.constData(), request.size()));
    state.SetBytesProcessed(qint64(state.iterations()) * request.size());
}
BENCHMARK(meterHeartbeatStream);

void meterUploadBody(benchmark::State &state)
{
    const QByteArray chunk(64 * 1024, 'A'); // one socket read of a preview upload
    RequestMeter meter(16 * 1024, [](const QByteArray &) { return qint64(1) << 60; });
    const QByteArray head = "POST /api/v1/frame/upload HTTP/1.1\r\nContent-Length: 1152921504606846975\r\n\r\n";
    meter.feed(head.constData(), head.size());
    // Body bytes are counted off, never scanned: the cost per chunk does not grow with its size.
    for (auto _ : state)
        benchmark::DoNotOptimize(meter.feed(chunk.constData(), chunk.size()));
    state.SetLabel("per 64 KiB chunk");
}
BENCHMARK(meterUploadBody);

} // namespace

BENCHMARK_MAIN();
