#include "NativeLibrary.h"

#include <windows.h>

#include <string>

namespace {

std::string lastErrorText(const std::string &subject)
{
    const DWORD code = GetLastError();
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString reason = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return subject + ": " + reason.toStdString();
}

// The folder of the module this code is linked into (the application library, which the core
// sits beside), ending in a separator; empty when Windows cannot say.
std::wstring ownModuleFolder()
{
    static const char inThisModule = 0;
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&inThisModule), &self))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2); // truncated: the path is longer than the buffer
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

} // namespace

QString NativeLibrary::fileName(const QString &baseName)
{
    return baseName + QStringLiteral(".dll");
}

// The default search order also tries the current directory and PATH, where anyone who can write
// a file could plant a library of the same name. The library is opened from the folder of the
// module asking for it (as the RUNPATH does on Linux), and what it depends on is looked up in that
// folder, the program's folder and System32 only.
NativeLibrary::NativeLibrary(const QString &fileName)
    : m_fileName(fileName)
{
    const std::wstring name = fileName.toStdWString();
    const std::wstring folder = ownModuleFolder();
    if (!folder.empty()) {
        m_handle = LoadLibraryExW((folder + name).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR
                                      | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        m_handle = LoadLibraryExW(name.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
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
