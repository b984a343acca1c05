/*
 * Loads the application library from the data directory and wraps the widget its entry point
 * returns in an Engine that owns it. The command-line path calls a separate, optional entry and
 * builds no engine. Once a view exists, its paint events pass through the engine's event filter,
 * which turns the first paint after onNextFrame() into one deferred callback. redraw() is what
 * brings such a paint about, even while the window is hidden.
 */
#include "Engine.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLibrary>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

Q_LOGGING_CATEGORY(lcEngine, "tarvo.host.engine")

QString Engine::libraryPath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/app.so");
}

namespace {

bool loadLibrary(QLibrary &library, QString *error)
{
    if (library.load())
        return true;
    *error =
        QStringLiteral("cannot load the application library %1: %2").arg(library.fileName(), library.errorString());
    return false;
}

// argv-style pointers into `arguments`, valid as long as they are, ending with a null pointer.
std::vector<char *> argumentPointers(std::vector<QByteArray> &arguments)
{
    std::vector<char *> pointers;
    for (QByteArray &argument : arguments)
        pointers.push_back(argument.data());
    // The null is not counted in argc: two arguments give three pointers, and the entry is passed
    // 2.
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// A load failure gives status 1 with the error set. No value means the command line was not
// answered, because the library lacks this entry or the entry returned a negative status; the
// error is then left untouched.
std::optional<int> Engine::answerCommandLine(const QString &dataDir, const std::vector<QByteArray> &arguments,
                                             QString *error)
{
    QLibrary library(libraryPath(dataDir));
    if (!loadLibrary(library, error))
        return 1;
    auto entry = reinterpret_cast<CommandLineEntryPoint>(library.resolve(kCommandLineEntryName));
    if (!entry)
        return std::nullopt;
    // The entry takes writable strings, so it works on a copy and the caller's arguments stay as
    // they were.
    std::vector<QByteArray> storage = arguments;
    std::vector<char *> argv = argumentPointers(storage);
    const int status = entry(int(storage.size()), argv.data());
    return status < 0 ? std::nullopt : std::optional<int>(status);
}

std::unique_ptr<Engine> Engine::create(const QString &dataDir, const std::vector<QByteArray> &arguments, QString *error)
{
    const QString path = libraryPath(dataDir);
    QLibrary library(path);
    if (!loadLibrary(library, error))
        return nullptr;
    auto entry = reinterpret_cast<EntryPoint>(library.resolve(kEntryName));
    if (!entry) {
        *error = QStringLiteral("the application library %1 has no entry %2: %3")
                     .arg(path, QLatin1String(kEntryName), library.errorString());
        return nullptr;
    }

    std::unique_ptr<Engine> engine(new Engine);
    // The entry gets argv-style storage that stays valid for the engine's whole life.
    engine->m_arguments = arguments;
    // The pointers must come from the engine's own copy, taken after the assignment; changing
    // m_arguments later would leave them dangling.
    engine->m_argv = argumentPointers(engine->m_arguments);
    QWidget *view = entry(int(engine->m_arguments.size()), engine->m_argv.data());
    if (!view) {
        *error =
            QStringLiteral("the application library %1 returned no view from %2").arg(path, QLatin1String(kEntryName));
        return nullptr;
    }
    engine->m_view = view;
    view->installEventFilter(engine.get());
    qCDebug(lcEngine) << "application library loaded from" << path;
    return engine;
}

Engine::~Engine()
{
    delete m_view.data();
}

// Holds one callback at a time: a second call before the next paint replaces the first. It
// requests no paint itself.
void Engine::onNextFrame(std::function<void()> callback)
{
    m_nextFrame = std::move(callback);
}

void Engine::redraw()
{
    if (!m_view)
        return;
    if (m_view->window()->isVisible()) {
        m_view->update();
        return;
    }
    // A hidden window gets no paint events, so the frame is drawn offscreen: the same paint
    // code runs over the laid-out view, and the window can then appear with its content ready.
    QTimer::singleShot(0, this, [this] {
        // The view may have gone since the timer was set. grab() sends it a paint event, so a
        // waiting callback is released here too.
        if (m_view)
            m_view->grab();
    });
}

void Engine::reloadFonts()
{
    if (!m_view)
        return;
    QEvent fontChange(QEvent::ApplicationFontChange);
    QApplication::sendEvent(m_view, &fontChange);
    for (QWidget *child : m_view->findChildren<QWidget *>())
        QApplication::sendEvent(child, &fontChange);
    m_view->updateGeometry();
    m_view->update();
}

bool Engine::eventFilter(QObject *watched, QEvent *event)
{
    // The exchange empties m_nextFrame, so later paints don't run the same callback again.
    if (watched == m_view && event->type() == QEvent::Paint && m_nextFrame) {
        // The callback runs after this paint has finished, never inside it.
        QTimer::singleShot(0, this, [callback = std::exchange(m_nextFrame, {})] { callback(); });
    }
    return QObject::eventFilter(watched, event);
}
