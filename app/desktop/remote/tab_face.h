// The face of a remote-desktop tab (icon, connection badge with the
// connection's kind and fingerprint, label, unread-chat count) and the
// tab's context menu.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace velmora {

class AppInstance;
class ConnectionTabPage;
class UnreadBadge;

// The fingerprint as the badge shows it: "N/A" when there is none; a long
// one on two lines, its group separator after the 39th character dropped.
QString fingerprintText(const QString &fingerprint);

// The badge's asset for the connection's secure and direct values.
QString connectionBadgeAsset(const QString &secure, const QString &direct);

class RemoteTabFace : public QWidget {
    Q_OBJECT
public:
    RemoteTabFace(AppInstance &app, QString peerId, QWidget *icon, QWidget *label, QWidget *parent = nullptr);
    // The badge, while the connection's kind is known.
    QLabel *badge() const { return badge_; }
    // The unread chat messages' badge.
    UnreadBadge *unread() const { return unread_; }

private:
    void refresh();
    QPointer<AppInstance> app_;
    QString peerId_;
    QLabel *badge_;
    UnreadBadge *unread_;
};

// The context menu of the tab of key; none before the tab's session knows
// its peer.
QWidget *remoteTabMenu(ConnectionTabPage &host, const QString &key);

} // namespace velmora
