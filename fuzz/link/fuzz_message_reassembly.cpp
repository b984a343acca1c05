// Feeds arbitrary bytes to the reassembler in arbitrary chunk sizes and checks it against a
// straightforward one-pass reading of the same stream: same payloads, same order, the same
// verdict on an over-long length, and never more than one message's worth of bytes held.
// Payloads accepted as text must turn back into the very same bytes.
#include "MessageReassembler.h"
#include "PeerMessage.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

struct Reading
{
    std::vector<QByteArray> payloads;
    bool violation = false;
};

Reading readWhole(const QByteArray &stream, quint32 bound)
{
    Reading result;
    qsizetype pos = 0;
    while (stream.size() - pos >= 4) {
        const quint32 length = PeerMessage::readLength(stream.constData() + pos);
        if (length > bound) {
            result.violation = true;
            break;
        }
        if (stream.size() - pos - 4 < qsizetype(length))
            break;
        result.payloads.push_back(stream.mid(pos + 4, length));
        pos += 4 + length;
    }
    return result;
}

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the bound; second: the seed of the chunk sizes.
    static constexpr quint32 bounds[] = {0, 3, 255, 4096, PeerMessage::InputEventBound};
    const quint32 bound = bounds[data[0] % std::size(bounds)];
    uint32_t seed = data[1] | 1u;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const Reading expected = readWhole(stream, bound);

    MessageReassembler reassembler(bound);
    std::vector<QByteArray> got;
    qsizetype pos = 0;
    while (pos < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype step = qMin<qsizetype>(1 + (seed >> 16) % 300, stream.size() - pos);
        reassembler.append(QByteArrayView(stream.constData() + pos, step));
        pos += step;
        while (auto payload = reassembler.takeMessage()) {
            // What the host does with each input event before injecting it.
            if (std::optional<QString> text = PeerMessage::decodeText(*payload))
                check(text->toUtf8() == *payload);
            got.push_back(*payload);
        }
        check(reassembler.pendingBytes() < qsizetype(bound) + 4);
    }

    check(got == expected.payloads);
    check(reassembler.hasViolation() == expected.violation);
    return 0;
}
