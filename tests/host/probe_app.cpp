// A stand-in application library for the program tests. It writes what it observed as JSON to
// the file named by TARVO_PROBE_REPORT and closes the window once the window has appeared.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

// Counts the paints that come before its window is visible and reports once, at the first show, so
// the test can tell whether the content was ready in time.
class ProbeView : public QWidget
{
public:
    explicit ProbeView(QJsonArray arguments)
        : m_arguments(std::move(arguments))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!window()->isVisible())
            ++m_paintsWhileHidden;
        QPainter(this).fillRect(rect(), Qt::darkCyan);
    }

    void showEvent(QShowEvent *) override
    {
        // A widget can be shown more than once; only the first show writes the report and starts
        // the timer.
        if (m_reported)
            return;
        m_reported = true;
        QJsonObject report{{"arguments", m_arguments},
                           {"paintsBeforeShown", m_paintsWhileHidden},
                           {"windowTitle", window()->windowTitle()},
                           {"width", window()->width()},
                           {"height", window()->height()}};
        QFile file(qEnvironmentVariable("TARVO_PROBE_REPORT"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(report).toJson());
        // The delay lets the show event finish before the window closes. With the window as
        // context, the timer is dropped if the window goes first.
        QTimer::singleShot(100, window(), &QWidget::close);
    }

private:
    QJsonArray m_arguments;
    int m_paintsWhileHidden = 0;
    bool m_reported = false;
};

} // namespace

#ifndef TARVO_PROBE_NO_ENTRY
// C linkage keeps the name unmangled, so it can be looked up as plain text. The view is returned
// without a parent.
extern "C" Q_DECL_EXPORT QWidget *tarvo_app_main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("TARVO_PROBE_NO_VIEW"))
        return nullptr;
    QJsonArray arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return new ProbeView(arguments);
}
#else
extern "C" Q_DECL_EXPORT int tarvo_probe_other_symbol()
{
    return 0;
}
#endif
