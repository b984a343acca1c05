#include "EncodedStream.h"

#include "Workloads.h"
#include "codec/FrameEncoder.h"

#include <vector>

namespace EncodedStream {

QList<QByteArray> encode(Workload workload, int count)
{
    using namespace tarvo;
    workload::Picture screen = workload == Workload::Desktop ? workload::desktop(Width, Height)
                                                             : workload::Picture(Width, Height);
    const workload::Terminal terminal(200, 160);
    codec::FrameEncoder encoder(1);
    std::vector<uint8_t> out(4194304);
    QList<QByteArray> frames;
    for (int i = 0; frames.size() < count && i < count * 4; ++i) {
        if (workload == Workload::Motion)
            workload::drawMotion(screen, i);
        else
            terminal.render(screen, i);
        const int n = encoder.encode(screen.view(), {}, out.data(), int(out.size()));
        if (n > 0)
            frames << QByteArray(reinterpret_cast<const char *>(out.data()), n);
    }
    return frames;
}

} // namespace EncodedStream
