#include "Engine.h"
#include "HostWindow.h"
#include "platform/HostPlatform.h"

#include <QApplication>

#include <cstdio>
#include <optional>

namespace {
const QPoint kOrigin(10, 10);
const QSize kSize(1280, 720);

int finish(int code)
{
    tarvo::host::finishProcess();
    return code;
}

int fail(const QString &line)
{
    std::fprintf(stderr, "tarvo_remote: %s\n", qPrintable(line));
    return finish(1);
}

// The application library sits in data/ beside the program.
QString dataDirectory()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

// Lets the application library answer --help, --version or a bad command line before a display
// is needed: the exit status, or nothing when the window should open. Only a QCoreApplication
// exists meanwhile; it works on a copy of argv, so the QApplication gets the command line whole.
std::optional<int> answerWithoutWindow(int argc, char **argv, const std::vector<QByteArray> &arguments, QString *error)
{
    std::vector<char *> argvCopy(argv, argv + argc);
    argvCopy.push_back(nullptr);
    QCoreApplication app(argc, argvCopy.data());
    return Engine::answerCommandLine(dataDirectory(), arguments, error);
}
} // namespace

int main(int argc, char **argv)
{
    tarvo::host::prepareProcess();
    // Taken before QApplication removes the options it understands from argv.
    std::vector<QByteArray> arguments = tarvo::host::entryArguments(argc, argv);
    QString error;
    if (const std::optional<int> code = answerWithoutWindow(argc, argv, arguments, &error))
        return error.isEmpty() ? finish(*code) : fail(error);
    if (const QString problem = tarvo::host::displayProblem(); !problem.isEmpty())
        return fail(problem);

    QApplication app(argc, argv);
    int code = 0;
    {
        HostWindow window(dataDirectory(), std::move(arguments));
        if (!window.create(QStringLiteral("TARVO Remote"), kOrigin, kSize))
            return fail(window.errorString());
        code = QApplication::exec();
    }
    return finish(code);
}
