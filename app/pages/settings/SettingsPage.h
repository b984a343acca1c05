#pragma once

#include "SavedPasswords.h"
#include "TrustedHosts.h"

#include <QWidget>

class Card;
class FilledButton;
class OutlinedField;
class RadioList;
class Switch;

// The settings screen: the rendezvous and relay server address and ports, handed to the
// rendezvous client on save; the connection switches, of which P2P and clipboard sync are kept
// at once and file transfer lives only while the screen is open; the picture quality this
// viewer asks its hosts for and how many viewers a sharing host serves, both kept at once; the
// trusted hosts; and a few lines about the application. The server fields start from the
// defaults each time the screen opens, whatever the client currently holds.
class QVBoxLayout;

class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    // `viewerDataDir`: where the viewer keeps its pins and remembered passwords (the data
    // directory when empty).
    explicit SettingsPage(const QString &viewerDataDir = {}, QWidget *parent = nullptr);

    // The value shown on the "基于" line.
    static QString builtOnText();

    bool p2pEnabled() const;
    bool clipboardSyncEnabled() const;
    bool fileTransferEnabled() const;
    int qualityLevel() const;

private:
    QWidget *buildServerSection();
    QWidget *buildConnectionSection();
    QWidget *buildMaxViewersEntry();
    void saveMaxViewers();
    QWidget *buildQualitySection();
    QWidget *buildTrustedHostsSection();
    void refreshTrustedHosts();
    void forgetTrustedHost(const TrustedHosts::Entry &host);
    QWidget *buildAboutSection();
    Card *section(const QString &iconName, const QString &title);
    Switch *addSwitchEntry(Card *card, const QString &title, const QString &description);
    void saveServerConfig();

    OutlinedField *m_host;
    OutlinedField *m_idPort;
    OutlinedField *m_relayPort;
    FilledButton *m_save;
    Switch *m_p2p = nullptr;
    Switch *m_clipboardSync = nullptr;
    Switch *m_fileTransfer = nullptr;
    RadioList *m_quality = nullptr;
    OutlinedField *m_maxViewers = nullptr;
    TrustedHosts m_trusted;
    SavedPasswords m_saved;
    QVBoxLayout *m_trustedList = nullptr;
};
