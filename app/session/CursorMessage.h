#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>

#include <optional>

// The messages that let a viewer draw the host's pointer itself, at its own pointer, so that
// the pointer moves with no delay while the picture follows at the pace of the network:
//   viewer -> host {"type":"cursor_shapes"}: this viewer draws the pointer from shapes;
//   host -> viewer {"type":"cursor_shape",...}: the pointer is left out of the picture and
//     looks like this (a PNG with its hotspot), sent when it changes;
//   host -> viewer {"type":"cursor_in_picture"}: the pointer is drawn into the picture again;
//   host -> viewer {"type":"cursor_position","x":X,"y":Y}: a program on the host moved it there.
// Shapes are bounded (kMaxSide) so that no host can make a viewer decode a large picture.
namespace CursorMessage {

inline constexpr int kMaxSide = 256;
// No valid shape comes near this: a larger message is refused unread.
inline constexpr qsizetype kMaxShapeBytes = 512 * 1024;

struct Shape
{
    QImage image; // premultiplied ARGB; null when the message was malformed
    QPoint hotSpot;
};

QByteArray takesShapes();
bool isTakesShapes(const QByteArray &payload);

// The shape as a message; one larger than kMaxSide on either side is scaled down to fit, and
// its hotspot with it.
QByteArray shape(const QImage &image, QPoint hotSpot);
// Nothing when `payload` is no shape message (or is over kMaxShapeBytes, which is not parsed);
// a Shape with a null image when it is one that is malformed, larger than kMaxSide, or whose
// hotspot lies outside it (to be ignored).
std::optional<Shape> parseShape(const QByteArray &payload);

QByteArray inPicture();
bool isInPicture(const QByteArray &payload);

QByteArray position(QPoint at);
// Nothing when `payload` is no position message; a negative point when it is a malformed one.
std::optional<QPoint> parsePosition(const QByteArray &payload);

} // namespace CursorMessage
