#pragma once

#include "DecodedFrame.h"
#include "PictureConverter.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>

#include <memory>

class TarvoCore;

// Decodes the frames of one session and converts them into pictures ready to paint, on a
// thread of its own so that a full-motion stream never stalls the event loop. Every core call
// of the session runs here, one after another (initialisation, decoding, shutdown), so they
// never overlap. Frames are handled in the order they were queued.
//
// When newer frames are already waiting, a frame is decoded (the next delta builds on it) but
// not converted: only the last of a burst becomes a picture.
class FrameDecodeWorker : public QObject
{
    Q_OBJECT

public:
    // Longest time without a new picture while frames keep arriving faster than they decode.
    static constexpr qint64 kMaxPictureGapMs = 100;

    explicit FrameDecodeWorker(std::unique_ptr<TarvoCore> core);
    ~FrameDecodeWorker() override;

    // Thread-safe: called by the session before it queues a frame.
    void frameQueued() { m_queued.ref(); }
    // Thread-safe: the body the picture is fitted into; pictures are converted to the size they
    // are painted at there. Empty: kept at the decoded size.
    void setViewSize(QSize size);
    // Thread-safe: frames still queued are skipped from now on.
    void cancel() { m_cancelled.storeRelease(1); }

    // Invoked through the worker's thread (queued).
    void initCore();
    void decode(const QByteArray &payload);
    void convertAgain();
    void shutdownCore();

signals:
    // One decoded frame of `size` remote pixels. `picture` is null when a newer frame was
    // already waiting and this one was not converted; `change` is where it differs from the
    // picture sent before, in its pixels.
    void decoded(const QImage &picture, QSize size, const QRegion &change);
    // The core refused a frame; nothing changed.
    void refused();
    // The last frame converted again after the target size changed.
    void converted(const QImage &picture, const QRegion &change);

private:
    QImage convert();
    QSize viewSize();

    std::unique_ptr<TarvoCore> m_core;
    DecodedFrame m_frame;
    bool m_holdsFrame = false;
    QElapsedTimer m_sinceConversion;
    QAtomicInt m_queued;
    QAtomicInt m_cancelled;
    QMutex m_sizeLock;
    QSize m_viewSize;
    PictureConverter m_converter;
};
