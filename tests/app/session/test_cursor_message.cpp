// The messages of a pointer that the viewer draws itself: what a host writes is what a viewer
// reads back, and what no host should send (too large, malformed) is refused without harm.
#include "CursorMessage.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Draws a small test pointer: a black lower-left triangle with a white diagonal edge on a
// transparent ground. The inner loop stops at the last column, so images taller than they are wide
// are never written outside their bounds.
QImage arrow(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x <= qMin(y, size.width() - 1); ++x)
            image.setPixel(x, y, x == y ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 255));
    // The format holds premultiplied colour and setPixel stores the value as given, so a
    // translucent colour has to be multiplied first: (200, 40, 40) at alpha 128 becomes about
    // (100, 20, 20). The colours above need no such step, because full alpha leaves them
    // unchanged. In the one-pixel image this overwrites the white tip.
    image.setPixel(0, size.height() - 1, qPremultiply(qRgba(200, 40, 40, 128)));
    return image;
}

// Encodes a picture without going through CursorMessage, so that the refusal rows can pair a real
// PNG with members that contradict it. Base64 is plain ASCII, so the Latin-1 conversion loses
// nothing.
QString pngBase64(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

// The object is taken by value, so the type is added to a copy and the caller's object can be used
// again for the next row.
QByteArray shapeMessage(QJsonObject members)
{
    members.insert(QStringLiteral("type"), QStringLiteral("cursor_shape"));
    return QJsonDocument(members).toJson(QJsonDocument::Compact);
}

// Checks nothing on purpose: the rows need sizes, hotspots and pictures that do not agree with
// each other.
QJsonObject members(int width, int height, int hotX, int hotY, const QString &png)
{
    return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}, {QStringLiteral("hot_x"), hotX},
            {QStringLiteral("hot_y"), hotY}, {QStringLiteral("png"), png}};
}

// Changes one member of an otherwise good message, so that a row fails for that member alone. An
// undefined value takes the member out; the object passed in stays as it was, because this works
// on a copy.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace

// Checks the pointer messages through their static functions, with each test run once for every
// row of its _data function. The parser has three outcomes that must be kept apart: an empty
// optional for a payload that is not a shape message, a shape with a null image for one to be
// ignored, and a filled shape. Positions follow the same pattern, with a negative point in place
// of the null image. Some payloads come from CursorMessage itself and others are built by hand, so
// writer and reader are not only tested against each other.
class TestCursorMessage : public QObject
{
    Q_OBJECT

private slots:
    void shapeRoundTrip_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("hotSpot");
        QTest::addColumn<QSize>("sentSize");
        QTest::addColumn<QPoint>("sentHotSpot");
        QTest::newRow("arrow, hotspot at its tip") << QSize(16, 24) << QPoint(0, 0) << QSize(16, 24) << QPoint(0, 0);
        QTest::newRow("I-beam, hotspot in its middle") << QSize(9, 18) << QPoint(4, 9) << QSize(9, 18) << QPoint(4, 9);
        QTest::newRow("one pixel") << QSize(1, 1) << QPoint(0, 0) << QSize(1, 1) << QPoint(0, 0);
        // The hotspot is the last pixel inside the picture, the furthest one that is still valid.
        QTest::newRow("largest side as it is") << QSize(256, 64) << QPoint(255, 63) << QSize(256, 64)
                                               << QPoint(255, 63);
        // A larger pointer than a viewer takes is scaled down to fit, its hotspot with it.
        QTest::newRow("too large, scaled down") << QSize(512, 512) << QPoint(100, 300) << QSize(256, 256)
                                                << QPoint(50, 150);
        // The expected numbers are rounded down. The width goes from 600 to 256, and the height is
        // 30 * 256 / 600 = 12.8, so 12. The hotspot follows the resulting size on each axis: 599 *
        // 256 / 600 = 255.57 gives 255, and 29 * 12 / 30 = 11.6 gives 11, which keeps it inside
        // the picture.
        QTest::newRow("too wide, scaled down") << QSize(600, 30) << QPoint(599, 29) << QSize(256, 12)
                                               << QPoint(255, 11);
    }

    void shapeRoundTrip()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, hotSpot);
        QFETCH(QSize, sentSize);
        QFETCH(QPoint, sentHotSpot);
        const QImage image = arrow(size);
        const std::optional<CursorMessage::Shape> parsed = CursorMessage::parseShape(CursorMessage::shape(image, hotSpot));
        // A failed QVERIFY leaves the test here, so the optional is not dereferenced below when it
        // is empty.
        QVERIFY(parsed);
        QCOMPARE(parsed->image.size(), sentSize);
        QCOMPARE(parsed->hotSpot, sentHotSpot);
        // Scaling blends neighbouring pixels, so a scaled picture is compared by size and hotspot
        // only.
        if (sentSize == size) // exact pixels, translucent ones included
            QCOMPARE(parsed->image, image);
    }

    void refusedShapes_data()
    {
        QTest::addColumn<QByteArray>("payload");
        const QString png = pngBase64(arrow(QSize(16, 24)));
        // The picture is 16 by 24 in the rows up to the missing PNG, and each of them spoils just
        // one thing about it.
        QTest::newRow("width other than the PNG's") << shapeMessage(members(17, 24, 0, 0, png));
        QTest::newRow("height other than the PNG's") << shapeMessage(members(16, 20, 0, 0, png));
        // Columns run from 0 to 15, so 16 is the first one outside; in the next row 24 is likewise
        // the first line below.
        QTest::newRow("hotspot right of it") << shapeMessage(members(16, 24, 16, 0, png));
        QTest::newRow("hotspot below it") << shapeMessage(members(16, 24, 0, 24, png));
        QTest::newRow("negative hotspot") << shapeMessage(members(16, 24, -1, 0, png));
        const QJsonObject good = members(16, 24, 0, 0, png);
        QTest::newRow("fractional width") << shapeMessage(with(good, QStringLiteral("width"), 16.5));
        QTest::newRow("size as text") << shapeMessage(with(good, QStringLiteral("width"), QStringLiteral("16")));
        QTest::newRow("no png") << shapeMessage(with(good, QStringLiteral("png"), QJsonValue::Undefined));
        QTest::newRow("png not a string") << shapeMessage(with(good, QStringLiteral("png"), 5));
        QTest::newRow("png not base64") << shapeMessage(members(16, 24, 0, 0, QStringLiteral("*not base64*")));
        // This is valid base64, so decoding the text succeeds and the refusal has to come from
        // reading the picture.
        QTest::newRow("base64 of no picture") << shapeMessage(
            members(16, 24, 0, 0, QString::fromLatin1(QByteArray("no picture here").toBase64())));
        QTest::newRow("png cut short") << shapeMessage(members(16, 24, 0, 0, png.left(png.size() / 2)));
        // Declared within the bound, but the picture inside is larger: never decoded.
        const QString large = pngBase64(arrow(QSize(300, 300)));
        QTest::newRow("png larger than declared") << shapeMessage(members(16, 24, 0, 0, large));
        // Here the declared size and the picture agree, so the bound on the size is the only
        // reason left to refuse it.
        QTest::newRow("declared over the bound") << shapeMessage(members(300, 300, 0, 0, large));
        QTest::newRow("empty") << shapeMessage(members(0, 0, 0, 0, QString()));
    }

    // Each payload is recognised as a shape message but yields no picture. An empty optional would
    // be wrong here, since that is the answer for payloads of another kind, which notShapes
    // checks.
    void refusedShapes()
    {
        QFETCH(QByteArray, payload);
        const std::optional<CursorMessage::Shape> parsed = CursorMessage::parseShape(payload);
        QVERIFY(parsed); // a shape message, one to ignore
        QVERIFY(parsed->image.isNull());
    }

    void notShapes_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("a frame") << QByteArray("TVFR\x01\x01");
        // Well-formed JSON from the same family of messages, told apart by its type alone.
        QTest::newRow("another type") << CursorMessage::position(QPoint(3, 4));
        QTest::newRow("not JSON") << QByteArray("{cursor_shape");
        // Never parsed: a viewer counts it among the messages it cannot use.
        QByteArray huge = shapeMessage(members(16, 24, 0, 0, QString(CursorMessage::kMaxShapeBytes, QLatin1Char('A'))));
        // The PNG text alone is as long as the whole message may be, so the other members push the
        // payload over the bound.
        QTest::newRow("over the byte bound") << huge;
    }

    void notShapes()
    {
        QFETCH(QByteArray, payload);
        QVERIFY(!CursorMessage::parseShape(payload));
    }

    void positions_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QPoint>("parsed"); // negative: a malformed position message
        QTest::newRow("written here") << CursorMessage::position(QPoint(640, 399)) << QPoint(640, 399);
        QTest::newRow("origin") << CursorMessage::position(QPoint(0, 0)) << QPoint(0, 0);
        // A negative coordinate is itself malformed, so (-1, -1) cannot be confused with a
        // position that was really sent. The rows below expect the same point, whichever
        // coordinate is at fault.
        QTest::newRow("negative") << QByteArray(R"({"type":"cursor_position","x":-1,"y":3})") << QPoint(-1, -1);
        QTest::newRow("fractional") << QByteArray(R"({"type":"cursor_position","x":1.5,"y":3})") << QPoint(-1, -1);
        QTest::newRow("missing y") << QByteArray(R"({"type":"cursor_position","x":1})") << QPoint(-1, -1);
        // The value is a whole number but does not fit a 32-bit int, so it has to be refused
        // before it is converted.
        QTest::newRow("huge") << QByteArray(R"({"type":"cursor_position","x":1e12,"y":3})") << QPoint(-1, -1);
    }

    void positions()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QPoint, parsed);
        // The expected point is wrapped in an optional, so an empty result fails even on the
        // malformed rows: they must still be recognised as position messages.
        QCOMPARE(CursorMessage::parsePosition(payload), std::optional<QPoint>(parsed));
    }

    // Every payload goes through all three recognisers, and at most one of them may claim it.
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("takesShapes");
        QTest::addColumn<bool>("inPicture");
        QTest::addColumn<bool>("position");
        QTest::newRow("takes shapes") << CursorMessage::takesShapes() << true << false << false;
        QTest::newRow("in picture") << CursorMessage::inPicture() << false << true << false;
        QTest::newRow("position") << CursorMessage::position(QPoint(1, 2)) << false << false << true;
        QTest::newRow("quality request") << QByteArray(R"({"type":"quality","level":2})") << false << false << false;
        // It carries x and y just as a position does, so only the type keeps it from being read as
        // one.
        QTest::newRow("mouse move") << QByteArray(R"({"type":"mouse_move","x":1,"y":2})") << false << false << false;
        QTest::newRow("keep-alive") << QByteArray() << false << false << false;
    }

    void kinds()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, takesShapes);
        QFETCH(bool, inPicture);
        QFETCH(bool, position);
        QCOMPARE(CursorMessage::isTakesShapes(payload), takesShapes);
        QCOMPARE(CursorMessage::isInPicture(payload), inPicture);
        // Having a value is enough to mean the kind matches, as a malformed position also has one.
        QCOMPARE(CursorMessage::parsePosition(payload).has_value(), position);
    }
};

// The guiless main provides a core application without a window system, which is enough for
// working with QImage.
QTEST_GUILESS_MAIN(TestCursorMessage)
#include "test_cursor_message.moc"
