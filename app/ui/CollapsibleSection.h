#pragma once

#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

// A titled section whose content folds away: a header row (the title and a chevron) that toggles
// the content on a click, Enter or Space. It opens collapsed.
class CollapsibleSection : public QWidget
{
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    // The header's text look; by default the on-surface-variant colour at 14 px.
    void setTitleFont(const QFont &font);
    void setTitleColor(const QColor &color);

    bool isExpanded() const;
    void setExpanded(bool expanded);

    // The header is the section's one focusable control (accessible as a button).
    QAbstractButton *header() const { return m_header; }
    // Widgets added here are shown while the section is expanded.
    QVBoxLayout *contentLayout() const { return m_contentLayout; }

signals:
    void expandedChanged(bool expanded);

private:
    QAbstractButton *m_header;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
};
