/*
 * Shows one device record as a clickable card and offers static helpers that read such records.
 * The constructor sets name, ID, system icon and online chip from the record; the preview starts
 * hidden and arrives later through setPreview. The chip, the preview and reachableTarget all ask
 * isOnline, so they agree on whether a device is online. Fields are checked for their JSON type,
 * and a missing or malformed one gives an empty or default value instead of an error.
 */
#include "DeviceCard.h"

#include "Avatar.h"
#include "Card.h"
#include "Fonts.h"
#include "KitAccessibility.h"
#include "PreviewThumbnail.h"
#include "StatusChip.h"
#include "Theme.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QImage>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {
// A value written into a text: strings as they are, numbers in decimal, anything else empty.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Enough digits to write a whole-number ID in full up to 2^53, without an exponent.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

// The ID label is filled through idText, which reads m_record, so m_record has to be declared
// before m_id in the class.
DeviceCard::DeviceCard(const QJsonObject &record, QWidget *parent)
    : KitButton(parent)
    , m_record(record)
    , m_avatar(new Avatar(20))
    , m_name(new QLabel(textOf(record.value(QStringLiteral("name")))))
    , m_id(new QLabel(idText()))
    , m_taken(new QLabel)
    , m_thumbnail(new PreviewThumbnail)
    , m_chip(new StatusChip)
{
    // A static local is initialised once, by the first card; later cards skip the registration.
    static const bool accessible = [] {
        KitAccessibility::install();
        KitAccessibility::registerButtonRole("DeviceCard", QAccessible::Button);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("deviceCard"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const QJsonValue os = record.value(QStringLiteral("os_type"));
    // A missing or non-string type becomes "unknown", which osIcon answers with its fallback
    // picture.
    m_avatar->setEmoji(osIcon(os.isString() ? os.toString() : QStringLiteral("unknown")));
    m_avatar->setContentSize(22);
    // Labels inside a button would take its button-text role (white on the primary fill).
    m_name->setForegroundRole(QPalette::WindowText);
    m_name->setFont(Fonts::textFont(16, QFont::Medium));
    m_id->setFont(monospaceFont(12));
    m_id->setForegroundRole(QPalette::PlaceholderText);
    const bool online = isOnline(record);
    m_chip->setStatus(online ? QStringLiteral("在线") : QStringLiteral("离线"),
                      online ? StatusChip::Tone::Positive : StatusChip::Tone::Neutral);

    m_taken->setObjectName(QStringLiteral("previewTime"));
    m_taken->setFont(Fonts::textFont(12));
    m_taken->setForegroundRole(QPalette::PlaceholderText);
    // A hidden widget takes no room in the layout, so a card without a preview has no gap here or
    // at the thumbnail.
    m_taken->hide();
    m_thumbnail->setObjectName(QStringLiteral("previewThumbnail"));
    m_thumbnail->hide();

    auto *texts = new QVBoxLayout;
    // This stretch and the one at the end keep the lines vertically centred, whether two or three
    // are shown.
    texts->setSpacing(2);
    texts->addStretch(1);
    texts->addWidget(m_name);
    texts->addWidget(m_id);
    texts->addWidget(m_taken);
    texts->addStretch(1);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_thumbnail, 0, Qt::AlignVCenter);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    // A tap anywhere, the thumbnail included, is the card's.
    for (QWidget *child : {static_cast<QWidget *>(m_avatar), static_cast<QWidget *>(m_name),
                           static_cast<QWidget *>(m_id), static_cast<QWidget *>(m_taken),
                           static_cast<QWidget *>(m_thumbnail), static_cast<QWidget *>(m_chip)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // paintEvent draws no text, since the label shows the name; this gives the button itself the
    // name as well.
    setText(m_name->text());
    setAccessibleDescription(m_id->text() + QStringLiteral(" · ") + m_chip->text());
}

// The comparison is exact and case-sensitive: "Windows" gets the fallback, not the icon for
// "windows".
QString DeviceCard::osIcon(const QString &osType)
{
    if (osType == QLatin1String("windows"))
        return QStringLiteral("\U0001F5A5");
    if (osType == QLatin1String("macos"))
        return QStringLiteral("\U0001F34E");
    if (osType == QLatin1String("linux"))
        return QStringLiteral("\U0001F427");
    if (osType == QLatin1String("android"))
        return QStringLiteral("\U0001F916");
    if (osType == QLatin1String("ios"))
        return QStringLiteral("\U0001F4F1");
    return QStringLiteral("\U0001F4BB");
}

// Online is the number 1 and nothing else: "1", true or a missing status count as offline.
bool DeviceCard::isOnline(const QJsonObject &record)
{
    const QJsonValue status = record.value(QStringLiteral("status"));
    return status.isDouble() && status.toDouble() == 1.0;
}

// Entries that are not strings are skipped and the order is kept; a missing or non-array value
// gives an empty list.
QStringList DeviceCard::directAddresses(const QJsonObject &record)
{
    QStringList addresses;
    for (const QJsonValue &address : record.value(QStringLiteral("addresses")).toArray())
        if (address.isString())
            addresses << address.toString();
    return addresses;
}

QByteArray DeviceCard::fingerprint(const QJsonObject &record)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    const QString text = record.value(QStringLiteral("fingerprint")).toString();
    // 64 digits give 32 bytes. The check comes first because fromHex skips characters that are not
    // hex, so a damaged text would yield a wrong or shorter value; here it yields an empty one,
    // which reachableTarget refuses.
    return hex.match(text).hasMatch() ? QByteArray::fromHex(text.toLatin1()) : QByteArray();
}

// Needs an online device, a well-formed fingerprint and a device ID; lacking one of them there is
// no target. Direct addresses are optional, so a target may come back with an empty list.
std::optional<RemoteTarget> DeviceCard::reachableTarget(const QJsonObject &record)
{
    RemoteTarget target;
    target.knownFingerprint = fingerprint(record);
    // Going through QVariant accepts an ID sent as a string or as a number.
    target.hostDeviceId = record.value(QStringLiteral("device_id")).toVariant().toString();
    if (!isOnline(record) || target.knownFingerprint.isEmpty() || target.hostDeviceId.isEmpty())
        return std::nullopt;
    target.directAddresses = directAddresses(record);
    return target;
}

QString DeviceCard::idText() const
{
    return QStringLiteral("ID: ") + textOf(m_record.value(QStringLiteral("device_id")));
}

void DeviceCard::setPreview(const QImage &image, const QDateTime &takenAt)
{
    // An offline device shows no preview even when an image is given; a null image removes the one
    // shown before.
    const bool shown = !image.isNull() && isOnline(m_record);
    m_thumbnail->setImage(shown ? image : QImage());
    m_thumbnail->setVisible(shown);
    // An invalid time leaves the picture without a time line.
    m_taken->setText(shown && takenAt.isValid() ? takenText(takenAt, QDateTime::currentDateTime()) : QString());
    m_taken->setVisible(!m_taken->text().isEmpty());
    // Showing or hiding the preview changes sizeHint, and the surrounding layout has to be told.
    updateGeometry();
}

QString DeviceCard::previewTimeText() const
{
    // isVisible is also false while a parent is hidden, so the text is empty until the card itself
    // is on screen.
    return m_taken->isVisible() ? m_taken->text() : QString();
}

QString DeviceCard::takenText(const QDateTime &takenAt, const QDateTime &now)
{
    const QDateTime local = takenAt.toLocalTime();
    // Both times are compared as local dates, so the calendar day decides and not the age: a
    // preview from 23:59:50 seen at 00:00:10 already gets the form with month and day.
    const QString format = local.date() == now.toLocalTime().date() ? QStringLiteral("HH:mm:ss")
                                                                     : QStringLiteral("MM-dd HH:mm");
    return QStringLiteral("预览更新于 ") + local.toString(format);
}

QSize DeviceCard::sizeHint() const
{
    // At least 72 px high: a layout asking for 60 gives 72, one asking for 90 gives 90. The fixed
    // vertical policy makes this the card's height.
    return {layout()->sizeHint().width(), std::max(72, layout()->sizeHint().height())};
}

void DeviceCard::paintEvent(QPaintEvent *)
{
    // Read at each paint, so after a theme change a repaint is enough.
    const ColorScheme &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.surfaceContainerLow);
    const QRectF box(rect());
    painter.drawRoundedRect(box, Card::kRadius, Card::kRadius);
    if (underMouse() || isDown() || hasFocus()) {
        QColor layer = colors.onSurface;
        // Keyboard focus is drawn as strongly as a press and outweighs hovering.
        layer.setAlphaF(isDown() || hasFocus() ? 0.12f : 0.08f);
        painter.setBrush(layer);
        painter.drawRoundedRect(box, Card::kRadius, Card::kRadius);
    }
}
