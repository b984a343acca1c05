#pragma once

#include "KitButton.h"
#include "RemoteTarget.h"

#include <QJsonObject>

#include <optional>

class Avatar;
class PreviewThumbnail;
class QDateTime;
class QImage;
class QLabel;
class StatusChip;

// One device of the account on a card: its system symbol in a round avatar, its name, "ID: "
// and its identifier in a monospaced line, and an online/offline chip; for an online device
// with a preview, the picture as a thumbnail and when it was taken. The whole card is one
// button whose click is the card's tap, the thumbnail's included.
class DeviceCard : public KitButton
{
    Q_OBJECT
public:
    explicit DeviceCard(const QJsonObject &record, QWidget *parent = nullptr);

    // The symbol for an operating system, by exact, case-sensitive name; 💻 for any other.
    static QString osIcon(const QString &osType);
    // Online exactly when "status" is the number 1.
    static bool isOnline(const QJsonObject &record);
    // The host identity the backend keeps for the device ("fingerprint", 64 hex digits): 32
    // bytes, or empty when it is missing or malformed.
    static QByteArray fingerprint(const QJsonObject &record);
    // Where the host said it listens on its own network ("addresses"), as "IP:port" texts.
    static QStringList directAddresses(const QJsonObject &record);
    // What a viewer needs to reach the device by its id (its id, identity and direct
    // addresses), or nothing when it cannot be reached that way: offline, or no identity known.
    // The caller adds its own device id and whether to try direct addresses.
    static std::optional<RemoteTarget> reachableTarget(const QJsonObject &record);

    const QJsonObject &record() const { return m_record; }
    Avatar *avatar() const { return m_avatar; }
    StatusChip *statusChip() const { return m_chip; }
    QString idText() const;
    // Shows the device's screen preview taken at `takenAt`; a null image hides it.
    void setPreview(const QImage &image, const QDateTime &takenAt);
    PreviewThumbnail *thumbnail() const { return m_thumbnail; }
    QString previewTimeText() const;
    // "预览更新于 " and the local time it was taken, the date too when it was not today.
    static QString takenText(const QDateTime &takenAt, const QDateTime &now);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QJsonObject m_record;
    Avatar *m_avatar;
    QLabel *m_name;
    QLabel *m_id;
    QLabel *m_taken;
    PreviewThumbnail *m_thumbnail;
    StatusChip *m_chip;
};
