#include "Avatar.h"

#include "Fonts.h"
#include "Theme.h"

#include <QPainter>
#include <QTextBoundaryFinder>

namespace {
// Device and system symbols are colour emoji; the family is named explicitly because the text
// family's fallback would pick a monochrome glyph or none.
QFont emojiFont(int pixelSize)
{
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

Avatar::Avatar(int radius, QWidget *parent)
    : QLabel(parent)
    , m_radius(radius)
    , m_contentSize(radius)
{
    setFixedSize(sizeHint());
    setText(m_content);
}

QString Avatar::letterFor(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    // One character is one grapheme: a name may start outside the basic plane or with a letter
    // followed by combining marks, and neither may be cut.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

void Avatar::setLetterOf(const QString &name)
{
    display(Kind::Letter, letterFor(name));
}

void Avatar::setIconName(const QString &ligature)
{
    display(Kind::Icon, ligature);
}

void Avatar::setEmoji(const QString &emoji)
{
    display(Kind::Emoji, emoji);
}

void Avatar::setContentSize(int pixels)
{
    m_contentSize = pixels;
    update();
}

void Avatar::setColors(const QColor &background, const QColor &foreground)
{
    m_background = background;
    m_foreground = foreground;
    update();
}

QSize Avatar::sizeHint() const
{
    return {2 * m_radius, 2 * m_radius};
}

QSize Avatar::minimumSizeHint() const
{
    return sizeHint();
}

void Avatar::display(Kind kind, const QString &content)
{
    m_kind = kind;
    m_content = content;
    setText(content);
    update();
}

QFont Avatar::contentFont() const
{
    switch (m_kind) {
    case Kind::Icon:
        return Fonts::iconFont(m_contentSize);
    case Kind::Emoji:
        return emojiFont(m_contentSize);
    case Kind::Letter:
        break;
    }
    return Fonts::textFont(m_contentSize);
}

void Avatar::paintEvent(QPaintEvent *)
{
    const ColorScheme &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_background.isValid() ? m_background : colors.primaryContainer);
    const QRectF circle((width() - 2.0 * m_radius) / 2, (height() - 2.0 * m_radius) / 2, 2.0 * m_radius,
                        2.0 * m_radius);
    painter.drawEllipse(circle);
    painter.setPen(m_foreground.isValid() ? m_foreground : colors.onPrimaryContainer);
    painter.setFont(contentFont());
    painter.drawText(circle, Qt::AlignCenter, m_content);
}
