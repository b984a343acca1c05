#include "MessageBar.h"

#include "Fonts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace {
MessageBar *g_instance = nullptr;
constexpr int kMargin = 16;
constexpr int kMaxWidth = 600;
} // namespace

MessageBar::MessageBar(QWidget *host)
    : QWidget(host)
    , m_label(new QLabel(this))
{
    if (!g_instance)
        g_instance = this;
    setObjectName(QStringLiteral("messageBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(m_label);
    m_label->setWordWrap(true);
    m_label->setFont(Fonts::textFont(14));
    // By role, not a colour copied at some moment: a message posted before the theme's palette
    // has arrived must still read, and the text follows a change to dark or light.
    m_label->setForegroundRole(QPalette::ToolTipText);

    m_timer.setSingleShot(true);
    m_timer.setInterval(kDefaultDurationMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    host->installEventFilter(this);
    hide();
}

MessageBar::~MessageBar()
{
    if (g_instance == this)
        g_instance = nullptr;
}

MessageBar *MessageBar::instance()
{
    return g_instance;
}

void MessageBar::post(const QString &text)
{
    if (g_instance)
        g_instance->showMessage(text);
}

void MessageBar::showMessage(const QString &text)
{
    m_label->setText(text);
    reposition();
    show();
    raise();
    m_timer.start();
}

QString MessageBar::text() const
{
    return m_label->text();
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    // Pages added to the host after the bar would cover it; keep it on top.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void MessageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawRoundedRect(rect(), 4, 4);
}

void MessageBar::reposition()
{
    const QWidget *host = parentWidget();
    const int width = std::clamp(host->width() - 2 * kMargin, 0, kMaxWidth);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - height - kMargin, width, height);
}
