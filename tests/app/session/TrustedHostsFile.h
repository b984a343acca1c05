#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Writes the viewer's trusted-hosts file with one pin, as an earlier session would have left it.
inline void writeTrustedHost(const QString &path, const QString &address, const QByteArray &fingerprint)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(QJsonObject{{address, QString::fromLatin1(fingerprint.toHex())}}).toJson());
}
