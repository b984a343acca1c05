#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;

// The application's one transient message bar. It floats at the bottom of the window that owns it,
// above whatever page is shown, so it stays through page changes; a newer message replaces the
// one on screen and starts the full duration again.
class MessageBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDefaultDurationMs = 4000;

    // `host` is the app's root widget; the first bar created becomes the app-wide one.
    explicit MessageBar(QWidget *host);
    ~MessageBar() override;

    // The app-wide bar, or null before the app has one.
    static MessageBar *instance();
    // Shows `text` on the app-wide bar; nothing when there is none.
    static void post(const QString &text);

    void showMessage(const QString &text);
    QString text() const;
    int duration() const { return m_timer.interval(); }
    void setDuration(int ms) { m_timer.setInterval(ms); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void reposition();

    QLabel *m_label;
    QTimer m_timer;
};
