#pragma once

#include <QString>
#include <QCoroTask>

#include <optional>

namespace tarvo {

// This installation's own identifier as an upper-case 8-4-4-4-12 GUID, or nothing when the
// platform cannot give one. Never throws.
QCoro::Task<std::optional<QString>> platformMachineGuid();

// The operating system this program runs on, as the backend's "os_type" expects it.
QString platformOsType();

} // namespace tarvo
