/*
 * Builds the pointer messages as compact JSON and reads them back, with no state between calls.
 * Each reader first passes the payload through objectOfType(), so a message of another type gives
 * nothing, while one of the right type with bad values gives a marked result: a null image or the
 * point (-1, -1). Numbers are checked by wholeIn() and pictures by readPng(), and shape() fits
 * what it sends to the same limits.
 */
#include "CursorMessage.h"

#include "PeerMessage.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>

namespace CursorMessage {

namespace {

const QString kType = QStringLiteral("type");
const QString kTakesShapes = QStringLiteral("cursor_shapes");
const QString kShape = QStringLiteral("cursor_shape");
const QString kInPicture = QStringLiteral("cursor_in_picture");
const QString kPosition = QStringLiteral("cursor_position");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The object when `payload` is a JSON object of this type; cheap for frames, which never start
// with a brace.
std::optional<QJsonObject> objectOfType(const QByteArray &payload, const QString &type)
{
    std::optional<QJsonObject> object = PeerMessage::jsonObject(payload);
    if (!object || object->value(kType).toString() != type)
        return std::nullopt;
    return object;
}

// A whole number from `low` to `high`, else -1.
int wholeIn(const QJsonValue &value, int low, int high)
{
    // Callers pass a `low` of 0 or 1, so -1 can only mean a refused value.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != int(number) || number < low || number > high)
        return -1;
    return int(number);
}

// The PNG's own size is read before its pixels, so an oversized one is never decoded.
QImage readPng(const QByteArray &png, QSize expected)
{
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    // An unreadable header gives an invalid size, which cannot match: `expected` is at least 1 by
    // 1.
    if (reader.size() != expected)
        return {};
    const QImage image = reader.read();
    // The size is compared again because a failed read gives a null image of size 0 by 0.
    return image.size() == expected ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
}

} // namespace

QByteArray takesShapes()
{
    return compact(QJsonObject{{kType, kTakesShapes}});
}

bool isTakesShapes(const QByteArray &payload)
{
    return objectOfType(payload, kTakesShapes).has_value();
}

QByteArray shape(const QImage &image, QPoint hotSpot)
{
    QImage fitted = image;
    QPoint hot = hotSpot;
    if (image.width() > kMaxSide || image.height() > kMaxSide) {
        fitted = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The hotspot shrinks by the same ratio as the picture: a 512x256 image becomes 256x128,
        // and its hotspot (100, 50) becomes (50, 25).
        hot = QPoint(hotSpot.x() * fitted.width() / image.width(), hotSpot.y() * fitted.height() / image.height());
    }
    // parseShape() refuses a hotspot outside the picture, so it is pulled to the nearest pixel: x
    // 32 in a 32-wide image becomes 31.
    hot = QPoint(qBound(0, hot.x(), fitted.width() - 1), qBound(0, hot.y(), fitted.height() - 1));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    fitted.save(&buffer, "PNG");
    // Width and height are those of the fitted picture; the receiver drops the shape if they
    // differ from the PNG's own.
    return compact(QJsonObject{{kType, kShape},
                               {QStringLiteral("width"), fitted.width()},
                               {QStringLiteral("height"), fitted.height()},
                               {QStringLiteral("hot_x"), hot.x()},
                               {QStringLiteral("hot_y"), hot.y()},
                               {QStringLiteral("png"), QString::fromLatin1(png.toBase64())}});
}

std::optional<Shape> parseShape(const QByteArray &payload)
{
    if (payload.size() > kMaxShapeBytes)
        return std::nullopt; // not parsed at all: to the receiver, a message it cannot use
    const std::optional<QJsonObject> object = objectOfType(payload, kShape);
    if (!object)
        return std::nullopt;
    const int width = wholeIn(object->value(QStringLiteral("width")), 1, kMaxSide);
    const int height = wholeIn(object->value(QStringLiteral("height")), 1, kMaxSide);
    // A refused width of -1 makes the upper bound -2, so no hotspot passes with it; a width of 32
    // allows 0 to 31.
    const int hotX = wholeIn(object->value(QStringLiteral("hot_x")), 0, width - 1);
    const int hotY = wholeIn(object->value(QStringLiteral("hot_y")), 0, height - 1);
    const QJsonValue png = object->value(QStringLiteral("png"));
    if (width < 0 || height < 0 || hotX < 0 || hotY < 0 || !png.isString())
        return Shape{};
    // Without this option Qt skips characters that are not base64 and decodes the rest; here one
    // such character makes the shape malformed.
    const auto decoded = QByteArray::fromBase64Encoding(png.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Shape{};
    return Shape{readPng(*decoded, QSize(width, height)), QPoint(hotX, hotY)};
}

QByteArray inPicture()
{
    return compact(QJsonObject{{kType, kInPicture}});
}

bool isInPicture(const QByteArray &payload)
{
    return objectOfType(payload, kInPicture).has_value();
}

QByteArray position(QPoint at)
{
    return compact(QJsonObject{{kType, kPosition}, {QStringLiteral("x"), at.x()}, {QStringLiteral("y"), at.y()}});
}

std::optional<QPoint> parsePosition(const QByteArray &payload)
{
    const std::optional<QJsonObject> object = objectOfType(payload, kPosition);
    if (!object)
        return std::nullopt;
    constexpr int kLargest = 1 << 16;
    const int x = wholeIn(object->value(QStringLiteral("x")), 0, kLargest);
    const int y = wholeIn(object->value(QStringLiteral("y")), 0, kLargest);
    // One bad coordinate spoils the point: x 10 with y -3 gives (-1, -1).
    if (x < 0 || y < 0)
        return QPoint(-1, -1);
    return QPoint(x, y);
}

} // namespace CursorMessage
