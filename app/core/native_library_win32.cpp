#include "NativeLibrary.h"

#include <windows.h>

namespace {

std::string lastErrorText(const std::string &subject)
{
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString reason = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return subject + ": " + reason.toStdString();
}

} // namespace

QString NativeLibrary::fileName(const QString &baseName)
{
    return baseName + QStringLiteral(".dll");
}

// LoadLibraryW with a bare name uses the standard search order: the program's directory first,
// then the system directories and PATH.
NativeLibrary::NativeLibrary(const QString &fileName)
    : m_fileName(fileName)
{
    m_handle = LoadLibraryW(reinterpret_cast<const wchar_t *>(fileName.utf16()));
    if (!m_handle)
        throw NativeLibraryError(lastErrorText(fileName.toStdString()));
}

// The core may run threads of its own; the module stays loaded for the life of the process
// (as the posix build does with RTLD_NODELETE), so the handle is not freed here.
NativeLibrary::~NativeLibrary() = default;

void *NativeLibrary::resolveOptional(const char *symbol) const
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(m_handle), symbol));
}

void *NativeLibrary::resolve(const char *symbol) const
{
    void *address = resolveOptional(symbol);
    if (!address)
        throw NativeLibraryError(lastErrorText(m_fileName.toStdString() + ": " + symbol));
    return address;
}
