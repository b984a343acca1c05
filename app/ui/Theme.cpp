/*
 * Derives two colour schemes from a seed and puts the one in use on the whole application as a
 * style sheet, palette and font. install() names the root widget and applies the look for the
 * first time; setBrightness() then switches schemes, fading over that root when it is visible, and
 * emits changed(). Code without a Theme at hand reads the colours through the static colors(),
 * which goes by the pointer the constructor and destructor keep.
 */
#include "Theme.h"

#include "Fonts.h"
#include "ThemeTransition.h"

#include <QApplication>
#include <QWidget>

namespace {
Theme *g_current = nullptr;

// HexRgb gives "#rrggbb" and drops any alpha, so a translucent colour has to go through
// stateLayer() instead.
QString hex(const QColor &c)
{
    return c.name(QColor::HexRgb);
}

// The tint Material 3 lays over a row under the pointer: its content colour at 10 %.
QString stateLayer(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, 0.10)").arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

Theme::Theme(QRgb seed, QObject *parent)
    : QObject(parent)
    , m_seed(seed)
    , m_light(ColorScheme::fromSeed(seed, Brightness::Light))
    , m_dark(ColorScheme::fromSeed(seed, Brightness::Dark))
{
    // The first Theme built becomes the app-wide one and a second built while it lives does not
    // replace it. When the first is destroyed the pointer goes back to null and is not handed on
    // to another.
    if (!g_current)
        g_current = this;
}

Theme::~Theme()
{
    if (g_current == this)
        g_current = nullptr;
}

Theme *Theme::current()
{
    return g_current;
}

// Returns a reference into the app-wide Theme, so it must not be kept past that Theme's life, and
// after a brightness change it still refers to the earlier scheme; ask again after changed(). The
// fallback is built once, on first need, and lives until the program ends.
const ColorScheme &Theme::colors()
{
    if (g_current)
        return g_current->scheme();
    static const ColorScheme fallback = ColorScheme::fromSeed(0xFF22D3EE, Brightness::Light);
    return fallback;
}

const ColorScheme &Theme::scheme() const
{
    return m_brightness == Brightness::Dark ? m_dark : m_light;
}

void Theme::install(QWidget *root)
{
    // Held in a QPointer, which turns null when the widget is destroyed; setBrightness() then
    // switches without a fade.
    m_root = root;
    Fonts::registerIconFont();
    applyToApplication();
}

// Works before install() too: with no root there is no fade, but the application still gets the
// new look. A transition time of 0 or less also switches at once.
void Theme::setBrightness(Brightness brightness)
{
    if (brightness == m_brightness)
        return;
    // The old look is captured before the switch so it can fade out over the new one.
    if (m_root && m_root->isVisible() && m_transitionMs > 0)
        ThemeTransition::start(m_root, m_transitionMs);
    m_brightness = brightness;
    applyToApplication();
    // Emitted last, so a slot that reads scheme() or the application's palette already sees the
    // new look.
    emit changed();
}

void Theme::applyToApplication()
{
    // Without an application object there is nothing to style, but the chosen brightness is kept
    // for scheme().
    if (!qApp)
        return;
    // The style sheet first: installing it swaps the style, which would reset a palette set before.
    qApp->setStyleSheet(styleSheetFor(scheme()));
    QApplication::setPalette(paletteFor(scheme()));
    QApplication::setFont(Fonts::textFont(14));
}

// Fills the three colour groups alike, then fades the text roles of the disabled group. That
// second step must stay after the loop, which would otherwise overwrite it with opaque colours.
QPalette Theme::paletteFor(const ColorScheme &s)
{
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, s.surface);
        p.setColor(group, QPalette::WindowText, s.onSurface);
        p.setColor(group, QPalette::Base, s.surfaceContainerHighest);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainerLow);
        p.setColor(group, QPalette::Text, s.onSurface);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(group, QPalette::Button, s.primary);
        p.setColor(group, QPalette::ButtonText, s.onPrimary);
        p.setColor(group, QPalette::BrightText, s.error);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        p.setColor(group, QPalette::Mid, s.outline);
        p.setColor(group, QPalette::Midlight, s.outlineVariant);
        p.setColor(group, QPalette::Dark, s.surfaceContainerHigh);
        p.setColor(group, QPalette::Shadow, s.shadow);
    }
    // Disabled content is the on-surface colour at 38 %, as the kit's own widgets draw it.
    QColor disabledText = s.onSurface;
    // Only the alpha changes, so the text blends with whatever surface lies beneath it.
    disabledText.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

// Builds the sheet in two substitutions, since one multi-argument arg() call takes at most nine
// strings. The first fills %1 to %9 in one pass and leaves %10, which the second fills with the
// translucent row tint. A new colour needs the next free number and a place in the second chain.
QString Theme::styleSheetFor(const ColorScheme &s)
{
    // Only stock widgets are styled here; the kit's widgets paint themselves from the palette.
    return QStringLiteral("QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                          " border-radius: 4px; padding: 8px 12px; selection-background-color: %4;"
                          " selection-color: %5; }"
                          "QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %4; }"
                          "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: %6; border-radius: 4px; min-height: 32px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
                          "QToolTip { background: %7; color: %8; border: none; padding: 4px 8px; }"
                          // Menus as Material 3 draws them: a raised surface, roomy rows, a tint under the pointer.
                          "QMenu { background: %9; color: %2; border: 1px solid %6; padding: 8px 0; }"
                          "QMenu::item { padding: 10px 24px 10px 16px; min-width: 168px; }"
                          "QMenu::item:selected { background: %10; }"
                          "QMenu::icon { padding-left: 14px; }"
                          "QMenu::separator { height: 1px; background: %6; margin: 8px 0; }")
        .arg(hex(s.surfaceContainerHighest), hex(s.onSurface), hex(s.outline), hex(s.primary), hex(s.onPrimary),
             hex(s.outlineVariant), hex(s.inverseSurface), hex(s.onInverseSurface), hex(s.surfaceContainer))
        .arg(stateLayer(s.onSurface));
}
