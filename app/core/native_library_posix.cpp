#include "NativeLibrary.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

QString NativeLibrary::fileName(const QString &baseName)
{
    return QStringLiteral("lib") + baseName + QStringLiteral(".so");
}

namespace {

// The folder of the object this code is linked into (app.so, which the core is installed beside),
// ending in '/'; empty when the loader cannot name it with an absolute path.
QByteArray ownObjectFolder()
{
    static const char inThisObject = 0;
    Dl_info info{};
    if (!dladdr(&inThisObject, &info) || !info.dli_fname || info.dli_fname[0] != '/')
        return {};
    const QByteArray path(info.dli_fname);
    return path.left(path.lastIndexOf('/') + 1);
}

// What dlopen is asked for: the library beside our own object by its full path when it is there,
// otherwise the bare name for the loader's own search (LD_LIBRARY_PATH, the system paths). The
// full path is taken rather than leaving it to the RUNPATH ($ORIGIN) because glibc applies the
// RUNPATH of whichever object calls dlopen, and anything that interposes dlopen (sanitizer
// runtimes, profilers preloaded into the program) becomes that caller: the lookup beside us
// would silently stop working under them.
QByteArray pathToOpen(const QString &fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    const QByteArray folder = ownObjectFolder();
    if (!folder.isEmpty() && QFileInfo::exists(QFile::decodeName(folder + name)))
        return folder + name;
    return name;
}

} // namespace

// RTLD_NODELETE keeps the code mapped after the last close: the core may run threads of its own,
// and unmapping code under them would crash.
NativeLibrary::NativeLibrary(const QString &fileName)
    : m_fileName(fileName)
{
    dlerror();
    m_handle = dlopen(pathToOpen(fileName).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
