// What the remote-desktop and camera windows' tab host needs of a session
// page, whichever kind it is: the peer, the session bundle, the toolbar laid
// over it and the listener the toolbar registers for the pointer over the
// image; and the pieces both kinds share (the bundle that reads the page's
// view size, the tab handover map, the session's tear-down).
#pragma once

#include "desktop/tabs/tab_controller.h"
#include "models/model.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;
class RemoteToolbar;
class SessionViewPage;

// Per window: peer ids whose page must leave its session open when it goes
// (the tab moved to another window). An entry is read once and removed.
struct CloseSessionOnDispose {
    QMap<QString, bool> entries;
    static CloseSessionOnDispose &of(AppInstance &app);
    // The entry of the peer, removed; true when there was none.
    bool take(const QString &peerId) {
        const bool v = entries.value(peerId, true);
        entries.remove(peerId);
        return v;
    }
};

// The session bundle of a page: the canvas reads the size of the view the
// page shows it in.
class RemotePageBundle : public FFI {
    Q_OBJECT
public:
    RemotePageBundle(AppInstance &instance, QUuid sessionId, SessionViewPage *page);
    QSizeF windowViewSize() const override;
    double devicePixelRatio() const override;

private:
    QPointer<SessionViewPage> page_;
};

class SessionViewPage : public QWidget, public SessionTabPage, public SessionBundlePage {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual const QString &id() const = 0;
    virtual FFI &ffi() const = 0;
    QUuid sessionId() const { return ffi().sessionId(); }
    FFI *sessionBundle() const override { return &ffi(); }
    std::optional<int> currentDisplay() const override;
    // The toolbar laid over the view; none before the first layout.
    virtual RemoteToolbar *toolbar() const = 0;
    // The area the picture is painted in (below every overlay).
    virtual QWidget *viewArea() const = 0;
    // Lets go of the keyboard and the pointer before the session moves to
    // another window.
    virtual void releaseInputForTabTransfer() {}

    // Runs when the peer has described itself: its host name is known now.
    std::function<void()> onPeerInfo;

    // The one listener told when the pointer enters (true) or leaves (false)
    // the image; a new registration replaces the old one.
    void registerPointerOverImage(const QString &key, std::function<void(bool over)> callback);
    void removePointerOverImage(const QString &key);

protected:
    // A failing listener must not break the page's own pointer handling.
    void notifyPointerOverImage(bool over);

    // The end of a page's session, after the page went: the core session
    // closes (unless keepSession: the tab moved), its pictures and
    // textures go, then the bundle's registration and the peer's states.
    static QCoro::Task<void> disposeSession(std::shared_ptr<FFI> ffi, QPointer<AppInstance> app, QString peerId,
                                            QString wakelockKey, bool keepSession, Kind kind);

private:
    QString pointerOverImageKey_;
    std::function<void(bool over)> pointerOverImageCallback_;
};

} // namespace velmora
