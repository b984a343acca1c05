#include "AppServices.h"
#include "LaunchOptions.h"
#include "ServiceScope.h"
#include "TarvoApp.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcEntry, "tarvo.app.entry")

namespace {

[[noreturn]] void exitWithUsage(const QString &problem)
{
    std::fprintf(stderr, "tarvo_remote: %s\n%s\n", qPrintable(problem), qPrintable(LaunchOptions::usageLine()));
    std::exit(2);
}

} // namespace

// Called once by tarvo_remote after it has created the QApplication and its window, with the
// command line after the program's name. A bad command line ends the process with status 2, and
// --help with 0, before any window is shown.
extern "C" Q_DECL_EXPORT QWidget *tarvo_app_main(int argc, char **argv)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcEntry) << "tarvo_app_main needs a QApplication created by the host program";
        return nullptr;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    QString problem;
    const std::optional<LaunchOptions> options = LaunchOptions::parse(arguments, &problem);
    if (!options)
        exitWithUsage(problem);
    if (options->help) {
        std::fputs(qPrintable(LaunchOptions::helpText()), stdout);
        std::exit(0);
    }

    qCDebug(lcEntry) << "application library started with" << argc << "arguments";
    // The texts are fixed Chinese literals; number and date formats stay those of en_US.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto scope = std::make_unique<ServiceScope>();
    registerAppServices(*scope);
    auto *app = new TarvoApp(std::move(scope));
    if (!app->open(*options)) {
        delete app;
        exitWithUsage(QStringLiteral("unknown route %1").arg(options->route));
    }
    return app;
}
