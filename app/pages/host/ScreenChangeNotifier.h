#pragma once

#include <QObject>

#include <memory>

// Tells when something may have been drawn on the local screen, so that capture can run at once
// instead of on its next tick. Watches the display on a connection of its own; create it on the
// thread that is to receive changed(). Where the platform offers no such report it stays inactive
// and capture relies on its tick alone.
class ScreenChangeNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ScreenChangeNotifier(QObject *parent = nullptr);
    ~ScreenChangeNotifier() override;

    bool isActive() const;

signals:
    // At most once per batch of drawing; the next drawing after it is reported again.
    void changed();

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};
