#pragma once

#include <QString>

#include <stdexcept>
#include <string>

// A dynamic library could not be opened or lacks a required export. The message is the
// loader's own and names the library or the symbol.
class NativeLibraryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An opened dynamic library, closed again when the object goes away. The platform file opens the
// copy beside the module this code is linked into when there is one; otherwise, on Linux, the
// loader's own search finds it, and on Windows only the program's directory and System32 are
// searched (never the current directory or PATH).
class NativeLibrary
{
public:
    // The platform's file name for a library base name: "libNAME.so" or "NAME.dll".
    static QString fileName(const QString &baseName);

    // Opens the library by its file name as above; throws NativeLibraryError when that fails.
    explicit NativeLibrary(const QString &fileName);
    ~NativeLibrary();

    NativeLibrary(const NativeLibrary &) = delete;
    NativeLibrary &operator=(const NativeLibrary &) = delete;

    // The address of an export; throws NativeLibraryError naming the symbol when it is absent.
    void *resolve(const char *symbol) const;
    // The address of an export, or null when the library does not have it.
    void *resolveOptional(const char *symbol) const;

    QString fileName() const { return m_fileName; }

private:
    QString m_fileName;
    void *m_handle = nullptr;
};
