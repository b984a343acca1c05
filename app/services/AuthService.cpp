/*
 * Holds the signed-in session in memory and mirrors it in session.json: the token sealed by the
 * TokenProtector and written as Base64, the user record and server URL as plain JSON. Restoring
 * fills the members from the file, saving writes the members out, so a sign-in must set them
 * before it saves. Logging out clears both. Sealing and unsealing suspend the coroutine, and the
 * service may be destroyed meanwhile, so a QPointer is checked before members are touched again.
 */
#include "AuthService.h"

#include "BackendRequest.h"
#include "DataDirectory.h"
#include "ServicesLog.h"
#include "TokenProtector.h"

#include <QFile>
#include <QPointer>
#include <QJsonDocument>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcAuth, "tarvo.auth")

using tarvo::optionalText;
using tarvo::OrderedJson;

namespace {

const QString sessionFileName = QStringLiteral("/session.json");

} // namespace

AuthService::AuthService(QObject *parent)
    : QObject(parent)
    , m_serverUrl(defaultServerUrl())
    , m_protector(TokenProtector::create())
{
}

AuthService::~AuthService() = default;

QString AuthService::defaultServerUrl()
{
    return QStringLiteral(TARVO_DEFAULT_SERVER_URL);
}

QString AuthService::retiredHostMarker()
{
    return QStringLiteral("legacy-api.tarvo");
}

QString AuthService::serverUrl() const
{
    return m_serverUrl;
}

void AuthService::setServerUrl(const QString &url)
{
    m_serverUrl = url;
}

std::optional<QString> AuthService::token() const
{
    return m_token;
}

std::optional<QJsonObject> AuthService::user() const
{
    return m_user;
}

bool AuthService::isLoggedIn() const
{
    // An empty token counts as signed out, although token() still hands it over.
    return m_token.has_value() && !m_token->isEmpty();
}

QString AuthService::username() const
{
    if (!m_user)
        return {};
    return m_user->value(QStringLiteral("username")).toString();
}

std::optional<QJsonObject> AuthService::quota() const
{
    if (!m_user || !m_user->value(QStringLiteral("quota")).isObject())
        return std::nullopt;
    return m_user->value(QStringLiteral("quota")).toObject();
}

// Replaces the raw record and its parsed form together, so the file and the getters speak of the
// same user. The raw bytes are kept because QJsonObject sorts its keys and would not give the
// record back as received.
void AuthService::setUser(std::optional<QByteArray> compactJson)
{
    m_userJson = std::move(compactJson);
    if (m_userJson)
        m_user = QJsonDocument::fromJson(*m_userJson).object();
    else
        m_user.reset();
}

QCoro::Task<> AuthService::restoreSession()
{
    // A damaged file is logged and goes no further. changed() is not emitted then, as it comes
    // last in restoreFromFile().
    try {
        co_await restoreFromFile();
    } catch (const std::exception &error) {
        qCWarning(lcAuth).noquote() << "restore session error: " + QString::fromUtf8(error.what());
    }
}

// Throws on the first malformed step; fields set before it keep their new values.
QCoro::Task<> AuthService::restoreFromFile()
{
    const QString path = tarvo::dataDir() + sessionFileName;
    // Without a file, the members keep their values and changed() stays silent.
    if (!QFile::exists(path))
        co_return;
    const QByteArray bytes = tarvo::readWholeFile(path);
    const OrderedJson file = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
    if (!file.is_object())
        throw std::runtime_error("session file is not a JSON object");

    std::optional<QString> stored = optionalText(file, "token");
    if (stored) {
        // Clear text that is not Base64 or not sealed for this user is the token itself.
        auto decoded = QByteArray::fromBase64Encoding(stored->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        std::optional<QByteArray> plain;
        if (decoded) {
            QPointer<AuthService> self(this);
            plain = co_await m_protector->unprotect(*decoded);
            if (!self)
                co_return;
        }
        // `plain` is empty both when the text was not Base64 and when unsealing gave nothing; the
        // stored text is then taken as it stands.
        m_token = plain ? QString::fromUtf8(*plain) : *stored;
    } else {
        m_token.reset();
    }

    setUser(tarvo::optionalObjectJson(file, "user"));

    std::optional<QString> url = optionalText(file, "server_url");
    // A blank URL leaves the current one in place, and one that names the retired host is replaced
    // by the default.
    if (url && !url->trimmed().isEmpty())
        m_serverUrl = url->contains(retiredHostMarker()) ? defaultServerUrl() : url->trimmed();

    emit changed();
}

// A failure carries the error's description. When the service goes away while the token is
// being sealed, nothing is written.
QCoro::Task<ServiceResult<>> AuthService::saveSession()
{
    try {
        const QString dir = tarvo::dataDir();
        OrderedJson file = OrderedJson::object();
        if (m_token) {
            QPointer<AuthService> self(this);
            const ServiceResult<QByteArray> sealed = co_await m_protector->protect(m_token->toUtf8());
            if (!self)
                co_return ServiceResult<>::failure();
            // Returning here keeps the token from being written unsealed, and leaves an earlier
            // session file untouched.
            if (!sealed)
                co_return ServiceResult<>::failure(sealed.message());
            // Sealed bytes are arbitrary binary, which a JSON string cannot hold;
            // restoreFromFile() undoes the Base64.
            file["token"] = sealed.value().toBase64().toStdString();
        } else {
            file["token"] = nullptr;
        }
        if (m_userJson)
            file["user"] = OrderedJson::parse(m_userJson->toStdString());
        else
            file["user"] = nullptr;
        file["server_url"] = m_serverUrl.toStdString();
        tarvo::writeWholeFile(dir + sessionFileName, QByteArray::fromStdString(file.dump()));
        co_return ServiceResult<>::success();
    } catch (const std::exception &error) {
        co_return ServiceResult<>::failure(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> AuthService::logout()
{
    // Memory is cleared before the file is tried, so an unreachable data directory still leaves
    // the user signed out here and changed() is still emitted.
    m_token.reset();
    setUser(std::nullopt);
    try {
        const QString path = tarvo::dataDir() + sessionFileName;
        if (QFile::exists(path))
            QFile::remove(path);
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "logout could not reach the session file:" << error.what();
    }
    emit changed();
    co_return;
}

// A call takes its limit when it sends its request, so new values reach later requests, not those
// already waiting.
void AuthService::setTimeLimits(std::chrono::milliseconds longLimit, std::chrono::milliseconds shortLimit)
{
    m_longLimit = longLimit;
    m_shortLimit = shortLimit;
}

std::chrono::milliseconds AuthService::limit(Limit which) const
{
    return which == Limit::Long ? m_longLimit : m_shortLimit;
}
