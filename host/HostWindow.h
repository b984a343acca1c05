#pragma once

#include <QByteArray>
#include <QWidget>

#include <memory>
#include <vector>

class Engine;

// The main window: it starts the engine and holds the engine's view as its whole content. It is
// created hidden and appears once the view's first frame has been drawn.
class HostWindow : public QWidget
{
    Q_OBJECT
public:
    HostWindow(QString dataDir, std::vector<QByteArray> arguments);
    ~HostWindow() override;

    // False (with errorString set) when the engine or its view cannot be created.
    bool create(const QString &title, QPoint origin, QSize size);
    QString errorString() const { return m_error; }
    Engine *engine() const { return m_engine.get(); }

protected:
    void changeEvent(QEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QString m_dataDir;
    std::vector<QByteArray> m_arguments;
    std::unique_ptr<Engine> m_engine;
    QString m_error;
};
