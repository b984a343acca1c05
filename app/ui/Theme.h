#pragma once

#include "ColorScheme.h"

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

class QWidget;

// The application's look: a light and a dark colour scheme from one seed, the one in use, and the
// palette, style sheet and font that put it on every widget. One Theme is app-wide at a time.
class Theme : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTransitionMs = 200;

    explicit Theme(QRgb seed, QObject *parent = nullptr);
    ~Theme() override;

    // The app-wide theme, or null before one exists.
    static Theme *current();
    // The scheme in use by the app-wide theme; the light scheme of the seed-less default otherwise.
    static const ColorScheme &colors();

    QRgb seed() const { return m_seed; }
    Brightness brightness() const { return m_brightness; }
    const ColorScheme &scheme() const;
    const ColorScheme &lightScheme() const { return m_light; }
    const ColorScheme &darkScheme() const { return m_dark; }

    // Puts the current scheme on the application; later brightness changes fade over `root`.
    void install(QWidget *root);
    void setBrightness(Brightness brightness);
    void setTransitionDuration(int ms) { m_transitionMs = ms; }

    static QPalette paletteFor(const ColorScheme &scheme);
    static QString styleSheetFor(const ColorScheme &scheme);

signals:
    void changed();

private:
    void applyToApplication();

    QRgb m_seed;
    ColorScheme m_light;
    ColorScheme m_dark;
    Brightness m_brightness = Brightness::Light;
    QPointer<QWidget> m_root;
    int m_transitionMs = kDefaultTransitionMs;
};
