// Backend calls: not implemented yet in this step; every call answers with its failure value.
#include "AuthService.h"

QCoro::Task<std::pair<bool, QString>> AuthService::login(const QString &, const QString &)
{
    co_return std::pair<bool, QString>{false, QString()};
}

QCoro::Task<std::pair<bool, QString>> AuthService::registerUser(const QString &, const QString &, const QString &)
{
    co_return std::pair<bool, QString>{false, QString()};
}

QCoro::Task<std::pair<bool, QList<QJsonObject>>> AuthService::listDevices()
{
    co_return std::pair<bool, QList<QJsonObject>>{false, {}};
}

QCoro::Task<AuthService::BindResult> AuthService::bindDevice(const QString &)
{
    co_return BindResult{};
}

QCoro::Task<bool> AuthService::sendHeartbeat(const QString &)
{
    co_return false;
}

QCoro::Task<bool> AuthService::uploadFrame(const QString &, const QByteArray &)
{
    co_return false;
}

QCoro::Task<std::optional<qint64>> AuthService::startSession(const QString &)
{
    co_return std::nullopt;
}

QCoro::Task<bool> AuthService::endSession(qint64, int)
{
    co_return false;
}

QCoro::Task<QString> AuthService::getMachineId()
{
    throw std::runtime_error("machine identity not implemented yet");
    co_return QString();
}
