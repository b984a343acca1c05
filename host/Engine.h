#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

// The application engine as the program sees it: it loads the application library from the data
// directory, starts it with the entry arguments and holds the view it returns. A "frame" is the
// view painted once: offscreen while its window is hidden, on screen once shown.
class Engine : public QObject
{
    Q_OBJECT
public:
    using EntryPoint = QWidget *(*)(int argc, char **argv);
    static constexpr const char *kEntryName = "tarvo_app_main";
    // Answers a command line that needs no window; returns the exit status, or -1 to open the window.
    using CommandLineEntryPoint = int (*)(int argc, char **argv);
    static constexpr const char *kCommandLineEntryName = "tarvo_app_command_line";

    // Lets <dataDir>/app.so answer a command line that needs no window (--help, --version, a bad
    // option) before the QApplication exists: the exit status it asks for, or nothing when the
    // window should open or the library has no such entry. 1, with `error` set to one line, when
    // the library cannot be loaded.
    static std::optional<int> answerCommandLine(const QString &dataDir, const std::vector<QByteArray> &arguments,
                                                QString *error);

    // Loads <dataDir>/app.so and calls its entry; null with `error` set to one line when the
    // library, its entry or its root widget is missing.
    static std::unique_ptr<Engine> create(const QString &dataDir, const std::vector<QByteArray> &arguments,
                                          QString *error);
    static QString libraryPath(const QString &dataDir);

    // Destroys the view. The library stays loaded: code of it may still be referenced by Qt
    // (meta types, queued events) until the process ends.
    ~Engine() override;

    QWidget *view() const { return m_view; }

    // Runs `callback` once, after the next frame of the view has been painted.
    void onNextFrame(std::function<void()> callback);
    // Makes a frame pending even when nothing changed, so a registered callback will run.
    void redraw();
    // Lays out and repaints the view again after the installed fonts changed.
    void reloadFonts();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Engine() = default;

    std::vector<QByteArray> m_arguments;
    std::vector<char *> m_argv;
    QPointer<QWidget> m_view;
    std::function<void()> m_nextFrame;
};
