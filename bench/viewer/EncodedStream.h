#pragma once

#include <QByteArray>
#include <QList>

// Frames of a synthetic 1920×1080 screen encoded by the native codec exactly as a sharing host
// would send them: a keyframe first, then deltas.
namespace EncodedStream {

enum class Workload { Motion, Desktop };

inline constexpr int Width = 1920;
inline constexpr int Height = 1080;

// `count` frames of the workload, encoded in order by one encoder.
QList<QByteArray> encode(Workload workload, int count);

} // namespace EncodedStream
