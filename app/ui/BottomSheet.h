#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QVBoxLayout;

// A modal sheet that rises from the bottom of a window over a dimmed scrim. A click on the scrim,
// Escape or dismiss() lowers it again; it then emits closed() and deletes itself. While it is open,
// the keyboard focus stays inside it.
class BottomSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 250;

    // Covers the window that `anchor` belongs to.
    explicit BottomSheet(QWidget *anchor);
    ~BottomSheet() override;

    // The sheet's column, under its drag handle.
    QVBoxLayout *contentLayout() const { return m_contentLayout; }
    // The surface that rises (the scrim is this widget itself).
    QWidget *panel() const { return m_panel; }

    void open();
    void dismiss();
    bool isOpen() const { return m_open; }

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutPanel();
    void focusFirstControl();
    void onFocusChanged(QWidget *old, QWidget *now);

    QWidget *m_panel;
    QVBoxLayout *m_contentLayout;
    QVariantAnimation m_slide;
    qreal m_shown = 0; // 0 = below the window, 1 = fully risen
    bool m_open = false;
    QPointer<QWidget> m_focusBefore;
};
