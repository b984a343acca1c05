#include "AppServices.h"
#include "LaunchOptions.h"
#include "ServiceScope.h"
#include "TarvoApp.h"
#include "TarvoVersion.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcEntry, "tarvo.app.entry")

namespace {

void printUsageError(const QString &problem)
{
    std::fprintf(stderr, "tarvo_remote: %s\n%s\n", qPrintable(problem), qPrintable(LaunchOptions::usageLine()));
}

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    return arguments;
}

// The options when the window should open. Otherwise nothing, after answering on the terminal
// (--help, --version, a bad command line) with the exit status in `exitCode`.
std::optional<LaunchOptions> optionsForWindow(const QStringList &arguments, int *exitCode)
{
    QString problem;
    std::optional<LaunchOptions> options = LaunchOptions::parse(arguments, &problem);
    if (!options) {
        printUsageError(problem);
        *exitCode = 2;
    } else if (options->help) {
        std::fputs(qPrintable(LaunchOptions::helpText()), stdout);
        *exitCode = 0;
    } else if (options->version) {
        std::printf("tarvo_remote %s\n", TARVO_VERSION);
        *exitCode = 0;
    } else if (!options->readPassword(&problem)) {
        std::fprintf(stderr, "tarvo_remote: %s\n", qPrintable(problem));
        *exitCode = 2;
    } else {
        return options;
    }
    return std::nullopt;
}

} // namespace

// Called by tarvo_remote before it creates the QApplication or needs a display, with the command
// line after the program's name. Answers --help, --version and a bad command line on the terminal
// and returns the exit status; -1 when the window should open.
extern "C" Q_DECL_EXPORT int tarvo_app_command_line(int argc, char **argv)
{
    int exitCode = 0;
    return optionsForWindow(argumentList(argc, argv), &exitCode) ? -1 : exitCode;
}

// Called once by tarvo_remote after it has created the QApplication and its window, with the
// command line after the program's name. A command line that tarvo_app_command_line answers ends
// the process here too, before any window is shown.
extern "C" Q_DECL_EXPORT QWidget *tarvo_app_main(int argc, char **argv)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcEntry) << "tarvo_app_main needs a QApplication created by the host program";
        return nullptr;
    }
    int exitCode = 0;
    const std::optional<LaunchOptions> options = optionsForWindow(argumentList(argc, argv), &exitCode);
    if (!options)
        std::exit(exitCode);

    qCDebug(lcEntry) << "application library started with" << argc << "arguments";
    // The texts are fixed Chinese literals; number and date formats stay those of en_US.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto scope = std::make_unique<ServiceScope>();
    registerAppServices(*scope);
    auto *app = new TarvoApp(std::move(scope));
    if (!app->open(*options)) {
        delete app;
        printUsageError(QStringLiteral("unknown route %1").arg(options->route));
        std::exit(2);
    }
    return app;
}
