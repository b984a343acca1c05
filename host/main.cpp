#include "HostWindow.h"
#include "platform/HostPlatform.h"

#include <QApplication>

#include <cstdio>

namespace {
const QPoint kOrigin(10, 10);
const QSize kSize(1280, 720);

int fail(const QString &line)
{
    std::fprintf(stderr, "tarvo_remote: %s\n", qPrintable(line));
    tarvo::host::finishProcess();
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    tarvo::host::prepareProcess();
    // Taken before QApplication removes the options it understands from argv.
    std::vector<QByteArray> arguments = tarvo::host::entryArguments(argc, argv);
    if (const QString problem = tarvo::host::displayProblem(); !problem.isEmpty())
        return fail(problem);

    QApplication app(argc, argv);
    const QString dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/data");
    int code = 0;
    {
        HostWindow window(dataDir, std::move(arguments));
        if (!window.create(QStringLiteral("TARVO Remote"), kOrigin, kSize))
            return fail(window.errorString());
        code = QApplication::exec();
    }
    tarvo::host::finishProcess();
    return code;
}
