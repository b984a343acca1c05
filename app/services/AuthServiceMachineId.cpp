// This machine's identifier: cache, then the identifier file, then the platform's own
// identifier, then a random version-4 UUID; whatever comes first is kept in the file.
#include "AuthService.h"

#include "DataDirectory.h"
#include "MachineGuid.h"

#include <QFile>
#include <QUuid>

#include <exception>

// QCoro 0.8 moves from an lvalue given to co_return: hand it a copy so the cache stays filled.
static QString copyOf(const QString &text)
{
    return text;
}

QCoro::Task<ServiceResult<QString>> AuthService::getMachineId()
{
    try {
        co_return ServiceResult<QString>::success(co_await readMachineId());
    } catch (const std::exception &error) {
        co_return ServiceResult<QString>::failure(QString::fromUtf8(error.what()));
    }
}

// Throws std::exception subclasses when the data directory or the identifier file fails.
QCoro::Task<QString> AuthService::readMachineId()
{
    if (m_machineId && !m_machineId->isEmpty())
        co_return copyOf(*m_machineId);
    const QString path = tarvo::dataDir() + QStringLiteral("/machine_id");
    if (QFile::exists(path)) {
        // A hand-edited identifier is used as it stands, only without surrounding whitespace.
        m_machineId = QString::fromUtf8(tarvo::readWholeFile(path)).trimmed();
        if (!m_machineId->isEmpty())
            co_return copyOf(*m_machineId);
    }
    const std::optional<QString> guid = co_await tarvo::platformMachineGuid();
    m_machineId = guid && !guid->isEmpty() ? *guid : genUuid();
    tarvo::writeWholeFile(path, m_machineId->toUtf8());
    co_return copyOf(*m_machineId);
}

// QUuid draws from the system's secure generator and sets the version and variant bits.
QString AuthService::genUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
