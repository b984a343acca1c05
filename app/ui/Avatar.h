#pragma once

#include <QColor>
#include <QLabel>

// A round avatar holding one letter, one icon glyph or one emoji. It is a label underneath, so
// assistive technology reads what it shows (the icon's ligature name is given as its name).
class Avatar : public QLabel
{
    Q_OBJECT
public:
    enum class Kind { Letter, Icon, Emoji };

    explicit Avatar(int radius = 20, QWidget *parent = nullptr);

    // The letter a name is shown by: its first character (a whole grapheme, so a character outside
    // the basic plane or with combining marks is not cut) in upper case, "?" for an empty name.
    static QString letterFor(const QString &name);

    void setLetterOf(const QString &name);
    void setIconName(const QString &ligature);
    void setEmoji(const QString &emoji);

    Kind kind() const { return m_kind; }
    // What is drawn: the letter, the icon's ligature name or the emoji.
    QString content() const { return m_content; }
    int radius() const { return m_radius; }
    // The glyph's size; by default it follows the radius.
    void setContentSize(int pixels);
    // Colours of the circle and its content; by default the primary container roles.
    void setColors(const QColor &background, const QColor &foreground);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void display(Kind kind, const QString &content);
    QFont contentFont() const;

    Kind m_kind = Kind::Letter;
    QString m_content = QStringLiteral("?");
    int m_radius;
    int m_contentSize;
    QColor m_background;
    QColor m_foreground;
};
