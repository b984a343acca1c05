#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The hosts this viewer has trusted, each pinned by its certificate's fingerprint, like a
// known-hosts file: a JSON object from "address:port" to the fingerprint in hex, kept in an
// owner-only file. A pin is added only after a password check with that host succeeded.
class TrustedHosts
{
public:
    struct Entry
    {
        QString address;
        QByteArray fingerprint;
    };

    static inline const QString fileName = QStringLiteral("trusted-hosts.json");

    explicit TrustedHosts(const QString &filePath);

    // In `directory`; the application's data directory when empty.
    static QString pathIn(const QString &directory = {});

    // Empty when `address` has no pin.
    QByteArray fingerprintFor(const QString &address) const;
    QList<Entry> entries() const;
    // False when the file could not be written.
    bool trust(const QString &address, const QByteArray &fingerprint);
    bool forget(const QString &address);

private:
    QString m_filePath;
};
