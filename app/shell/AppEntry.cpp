#include "AppServices.h"
#include "ServiceScope.h"
#include "TarvoApp.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEntry, "tarvo.app.entry")

// Called once by tarvo_remote after it has created the QApplication and its window. The arguments
// are the command line after the program's name; nothing in the application uses them yet.
extern "C" Q_DECL_EXPORT QWidget *tarvo_app_main(int argc, char **argv)
{
    Q_UNUSED(argv);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcEntry) << "tarvo_app_main needs a QApplication created by the host program";
        return nullptr;
    }
    qCDebug(lcEntry) << "application library started with" << argc << "arguments";
    // The texts are fixed Chinese literals; number and date formats stay those of en_US.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto scope = std::make_unique<ServiceScope>();
    registerAppServices(*scope);
    return new TarvoApp(std::move(scope));
}
