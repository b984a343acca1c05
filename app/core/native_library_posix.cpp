#include "NativeLibrary.h"

#include <dlfcn.h>

QString NativeLibrary::fileName(const QString &baseName)
{
    return QStringLiteral("lib") + baseName + QStringLiteral(".so");
}

// dlopen is called from here, inside our own object, so glibc searches with the RUNPATH of the
// object this code is linked into (app.so: $ORIGIN, the data directory) besides
// LD_LIBRARY_PATH and the system paths. RTLD_NODELETE keeps the code mapped after the last
// close: the core may run threads of its own, and unmapping code under them would crash.
NativeLibrary::NativeLibrary(const QString &fileName)
    : m_fileName(fileName)
{
    dlerror();
    m_handle = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m_handle) {
        const char *reason = dlerror();
        throw NativeLibraryError(reason ? std::string(reason) : fileName.toStdString() + ": cannot be opened");
    }
}

NativeLibrary::~NativeLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

void *NativeLibrary::resolveOptional(const char *symbol) const
{
    dlerror();
    return dlsym(m_handle, symbol);
}

void *NativeLibrary::resolve(const char *symbol) const
{
    dlerror();
    void *address = dlsym(m_handle, symbol);
    if (!address) {
        const char *reason = dlerror();
        throw NativeLibraryError(reason ? std::string(reason)
                                        : m_fileName.toStdString() + ": undefined symbol: " + symbol);
    }
    return address;
}
