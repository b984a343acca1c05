/*
 * Shows the consent to previews as a card with a switch and passes a change on to the saved
 * settings and to the presence object. The presence holds the value that counts: refresh reads it
 * back from there and sets icon, text and switch to match.
 */
#include "PreviewCard.h"

#include "AppSettings.h"
#include "Card.h"
#include "Fonts.h"
#include "HostPresence.h"
#include "Icon.h"
#include "Switch.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// The presence is used right here and kept as a plain pointer, so it must not be null and has to
// outlive the card's use of it.
PreviewCard::PreviewCard(HostPresence *presence, QWidget *parent)
    : QWidget(parent)
    , m_presence(presence)
{
    auto *card = new Card(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    card->contentLayout()->addLayout(row);

    m_icon = new Icon(QStringLiteral("visibility"), 28, card);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    auto *title = new QLabel(QStringLiteral("设备预览"), card);
    title->setFont(Fonts::textFont(16, QFont::Medium));
    lines->addWidget(title);
    m_subtitle = new QLabel(card);
    m_subtitle->setObjectName(QStringLiteral("hostPreviewSubtitle"));
    m_subtitle->setFont(Fonts::textFont(12));
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    m_subtitle->setWordWrap(true);
    lines->addWidget(m_subtitle);

    m_switch = new Switch(card);
    m_switch->setObjectName(QStringLiteral("hostPreviewSwitch"));
    m_switch->setText(QStringLiteral("设备预览"));
    // Set before connecting, so that the initial state is not saved as if it had been chosen.
    m_switch->setChecked(m_presence->previewsEnabled());
    connect(m_switch, &Switch::toggled, this, &PreviewCard::setEnabledByUser);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    refresh();
}

// Saves the choice for later runs and applies it to this one; leaving out either call would let
// the two disagree.
void PreviewCard::setEnabledByUser(bool enabled)
{
    AppSettings().setPreviewsEnabled(enabled);
    m_presence->setPreviewsEnabled(enabled);
    refresh();
}

void PreviewCard::refresh()
{
    const bool enabled = m_presence->previewsEnabled();
    m_icon->setName(enabled ? QStringLiteral("visibility") : QStringLiteral("visibility_off"));
    m_icon->setColor(enabled ? Theme::colors().primary : Theme::colors().onSurfaceVariant);
    m_subtitle->setText(enabled ? QStringLiteral("共享时，本账号的设备列表可看到屏幕缩略图")
                                : QStringLiteral("不上传屏幕画面"));
    // The test ends the circle of toggled, setEnabledByUser and refresh: once the switch agrees,
    // it is not set again.
    if (m_switch->isChecked() != enabled)
        m_switch->setChecked(enabled);
}
