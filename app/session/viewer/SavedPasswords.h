#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class TokenProtector;

// The passwords the user asked the viewer to remember, one per host identity: a JSON object
// from the host's fingerprint in hex to the password sealed by the token protector (base64),
// in an owner-only file. Keyed by the fingerprint, a password is only ever offered to the host
// that proved that identity, whatever address it is reached at. The tasks hold what they need
// themselves, so they may outlive this object.
class SavedPasswords
{
public:
    static inline const QString fileName = QStringLiteral("saved-passwords.json");

    explicit SavedPasswords(const QString &filePath);
    ~SavedPasswords();
    SavedPasswords(const SavedPasswords &) = delete;
    SavedPasswords &operator=(const SavedPasswords &) = delete;

    // In `directory`; the application's data directory when empty.
    static QString pathIn(const QString &directory = {});

    bool contains(const QByteArray &fingerprint) const;
    // Nothing when none is kept for `fingerprint` or it can no longer be unsealed here.
    QCoro::Task<std::optional<QString>> passwordFor(QByteArray fingerprint);
    // False when it could not be sealed or written.
    QCoro::Task<bool> remember(QByteArray fingerprint, QString password);
    bool forget(const QByteArray &fingerprint);

private:
    QString m_filePath;
    std::shared_ptr<TokenProtector> m_protector;
};
