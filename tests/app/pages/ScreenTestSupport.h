#pragma once

#include "MessageBar.h"
#include "Navigator.h"
#include "PageDirectory.h"
#include "Theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

// A window as the application builds one: the theme, the page stack and the message bar.
struct TestWindow
{
    QWidget root;
    Theme theme{0xFF22D3EE};
    Navigator *navigator = new Navigator(&root);
    MessageBar *messageBar = new MessageBar(&root);

    TestWindow()
    {
        theme.setTransitionDuration(0);
        theme.install(&root);
        auto *layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        root.resize(420, 760);
    }

    bool show()
    {
        root.show();
        root.activateWindow();
        return QTest::qWaitForWindowActive(&root);
    }
};

// What the pages asked the directory for, with stand-in pages where the real one is not tested.
// Where a remote desktop page was asked to connect, and for which of this viewer's devices.
inline std::tuple<QString, int, QString> whereTo(const RemoteTarget &target)
{
    return {target.host, target.port, target.deviceId};
}

struct RecordingDirectory
{
    QStringList opened;
    QList<RemoteTarget> desktops;
    QStringList connectIds;
    QList<QByteArray> connectFingerprints;

    static QWidget *stub(const QString &name)
    {
        auto *page = new QWidget;
        page->setObjectName(name);
        return page;
    }

    // Fills the application's directory; `connectPage` builds the real connect screen when given.
    void install(std::function<QWidget *(const QString &)> connectPage = {})
    {
        PageDirectory &pages = PageDirectory::instance();
        pages = PageDirectory{};
        pages.login = [this] {
            opened << "login";
            return stub(QStringLiteral("fakeLogin"));
        };
        pages.settings = [this] {
            opened << "settings";
            return stub(QStringLiteral("fakeSettings"));
        };
        pages.remoteDesktop = [this](const RemoteTarget &target) {
            desktops.append(target);
            opened << "desktop";
            return stub(QStringLiteral("fakeDesktop"));
        };
        pages.connect = [this, connectPage](const QString &deviceId, const QByteArray &knownFingerprint) {
            connectIds << deviceId;
            connectFingerprints << knownFingerprint;
            return connectPage ? connectPage(deviceId) : stub(QStringLiteral("fakeConnect"));
        };
    }
};

// The accessible object under `root` with this name and role, searched depth first; null if none.
inline QAccessibleInterface *findAccessible(QAccessibleInterface *root, const QString &name, QAccessible::Role role)
{
    if (!root)
        return nullptr;
    if (root->role() == role && root->text(QAccessible::Name) == name && !root->state().invisible)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *found = findAccessible(root->child(i), name, role))
            return found;
    }
    return nullptr;
}

inline QAccessibleInterface *findAccessible(QWidget *root, const QString &name, QAccessible::Role role)
{
    return findAccessible(QAccessible::queryAccessibleInterface(root), name, role);
}

// Presses through the interface's default action.
inline bool pressAccessible(QAccessibleInterface *iface)
{
    if (!iface || !iface->actionInterface())
        return false;
    const QStringList actions = iface->actionInterface()->actionNames();
    if (!actions.contains(QAccessibleActionInterface::pressAction()))
        return false;
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}
