/*
 * Sets the window's place and size first, then starts the engine and lets its view fill the
 * layout. The window stays hidden until a painted frame calls show(). Font changes reach the
 * engine by two paths, Qt's change event and the native message.
 */
#include "HostWindow.h"

#include "Engine.h"
#include "platform/HostPlatform.h"

#include <QEvent>
#include <QVBoxLayout>

HostWindow::HostWindow(QString dataDir, std::vector<QByteArray> arguments)
    : m_dataDir(std::move(dataDir))
    , m_arguments(std::move(arguments))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

HostWindow::~HostWindow()
{
    // The view belongs to the engine; it goes before the window's own widgets are torn down.
    m_engine.reset();
}

bool HostWindow::create(const QString &title, QPoint origin, QSize size)
{
    m_engine.reset();
    setWindowTitle(title);
    tarvo::host::placeWindow(this, origin, size);

    m_engine = Engine::create(m_dataDir, m_arguments, &m_error);
    if (!m_engine)
        return false;
    QWidget *view = m_engine->view();
    layout()->addWidget(view);
    view->setFocus();
    tarvo::host::decorateWindow(this);

    // Registered before redraw(), which makes pending the frame that runs it.
    m_engine->onNextFrame([this] { show(); });
    m_engine->redraw();
    return true;
}

void HostWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange && m_engine)
        m_engine->reloadFonts();
    QWidget::changeEvent(event);
}

bool HostWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    // Messages can arrive while create() is still placing the window, when m_engine is null. A
    // font message is not consumed here but goes on to the handlers below.
    if (m_engine && tarvo::host::isFontChangeMessage(eventType, message))
        m_engine->reloadFonts();
    if (tarvo::host::handleNativeMessage(this, eventType, message, result))
        return true;
    return QWidget::nativeEvent(eventType, message, result);
}
