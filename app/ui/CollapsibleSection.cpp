/*
 * Stacks a painted header button above a plain content widget in one column without margins. Each
 * click on the header goes through setExpanded(), which stores the flag, repaints the header,
 * shows or hides the content and then emits the signal. The flag is kept in the header alone, so
 * the chevron and isExpanded() read the same value.
 */
#include "CollapsibleSection.h"

#include "Fonts.h"
#include "KeyboardFocus.h"
#include "KitAccessibility.h"
#include "KitButton.h"
#include "Theme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Pixel metrics that sizeHint() and paintEvent() share, so the width asked for is the width the
// painting needs.
constexpr int kHeaderHeight = 48;
constexpr int kPadding = 16;
constexpr int kChevronSize = 24;

// The header row, painted as a list row. It is a plain button, not a checkable one, so assistive
// technology announces a button rather than a check box.
class SectionHeader : public KitButton
{
    Q_OBJECT
public:
    explicit SectionHeader(const QString &title, QWidget *parent)
        : KitButton(parent)
    {
        // A function-local static runs the lambda for the first header only; later headers skip
        // the registration.
        static const bool accessible = [] {
            KitAccessibility::install();
            KitAccessibility::registerButtonRole("SectionHeader", QAccessible::Button);
            return true;
        }();
        Q_UNUSED(accessible);
        setText(title);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kHeaderHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(Fonts::textFont(14));
    }

    // Left invalid, this means the scheme's onSurfaceVariant. Both fields are plain data, so
    // whoever changes one must also call update().
    QColor titleColor;
    bool expanded = false;

    QSize sizeHint() const override
    {
        // The three paddings stand left of the title, between title and chevron, and right of the
        // chevron. A 100 px title asks for 100 + 48 + 24 = 172 px.
        return {fontMetrics().horizontalAdvance(text()) + 3 * kPadding + kChevronSize, kHeaderHeight};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colors = Theme::colors();
        const bool focusMark = showsKeyboardFocus(this);
        if (underMouse() || isDown() || focusMark) {
            QColor layer = colors.onSurface;
            // Press and keyboard focus share the stronger 12 % tint and win over the 8 % hover
            // tint.
            layer.setAlphaF(isDown() || focusMark ? 0.12f : 0.08f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(layer);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QColor content = titleColor.isValid() ? titleColor : colors.onSurfaceVariant;
        painter.setPen(content);
        painter.setFont(font());
        // Takes 16 px off the left and 56 px off the right: at a width of 172 px exactly 100 px
        // remain for the title, and a longer one is elided.
        const QRect textBox = rect().adjusted(kPadding, 0, -(2 * kPadding + kChevronSize), 0);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
        // The chevron takes the accent colour while the section is open.
        painter.setPen(expanded ? colors.primary : colors.onSurfaceVariant);
        painter.setFont(Fonts::iconFont(kChevronSize));
        const QRect chevron(width() - kPadding - kChevronSize, (height() - kChevronSize) / 2, kChevronSize,
                            kChevronSize);
        painter.drawText(chevron, Qt::AlignCenter,
                         expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    }
};

} // namespace

// m_contentLayout is built on m_content, so the class must go on declaring m_content before it.
// Both widgets are children of the section and are deleted with it.
CollapsibleSection::CollapsibleSection(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_header(new SectionHeader(title, this))
    , m_content(new QWidget(this))
    , m_contentLayout(new QVBoxLayout(m_content))
{
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    m_content->setObjectName(QStringLiteral("sectionContent"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_content);
    m_contentLayout->setContentsMargins(0, 8, 0, 8);
    m_contentLayout->setSpacing(12);
    // Matches the header's initial expanded = false. Calling setExpanded(false) here would hide
    // nothing, as it returns early when the flag already has that value.
    m_content->hide();

    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!isExpanded()); });
}

QString CollapsibleSection::title() const
{
    return m_header->text();
}

void CollapsibleSection::setTitleFont(const QFont &font)
{
    m_header->setFont(font);
}

void CollapsibleSection::setTitleColor(const QColor &color)
{
    // The cast holds because the constructor stores a SectionHeader in m_header; that type is
    // private to this file, so the class keeps only a base pointer.
    static_cast<SectionHeader *>(m_header)->titleColor = color;
    m_header->update();
}

bool CollapsibleSection::isExpanded() const
{
    return static_cast<SectionHeader *>(m_header)->expanded;
}

void CollapsibleSection::setExpanded(bool expanded)
{
    auto *header = static_cast<SectionHeader *>(m_header);
    // Without this check a repeated call would emit expandedChanged() although nothing had
    // changed.
    if (header->expanded == expanded)
        return;
    header->expanded = expanded;
    header->update();
    m_content->setVisible(expanded);
    // Emitted last, so listeners already find the new flag and the new content visibility.
    emit expandedChanged(expanded);
}

#include "CollapsibleSection.moc"
