// What the remote-desktop and camera windows' tab host needs of a session
// page, whichever kind it is: the peer, the session bundle, the toolbar laid
// over it and the listener the toolbar registers for the pointer over the
// image; and the pieces both kinds share (the bundle that reads the page's
// view size and its registration, the black body the picture is shown on,
// the connecting box, how the page follows the session's state, the tab
// handover map, the session's tear-down).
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
class BlockableOverlay;
class BlockableOverlayState;
class RawPointerMouseRegion;
class RemoteToolbar;
class SessionNotices;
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
    ~SessionViewPage() override;

    const QString &id() const { return args_.id; }
    FFI &ffi() const { return *ffi_; }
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
    // Registers the peer's states and the page's session bundle under the
    // peer id, so that menus, the tab host and the window's message handler
    // find it: a moved tab attaches to its core session, a new one makes its
    // own. Then makes the black body (named bodyName) the layers stand on.
    SessionViewPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController, const QString &bodyName,
                    QWidget *parent);

    // A failing listener must not break the page's own pointer handling.
    void notifyPointerOverImage(bool over);

    // Once the session started: the wakelock, the session's event listener,
    // the quality monitor and the peer's remembered mobile-actions choice.
    void enableSessionServices();
    // Follows the session's state from now on, and once right away.
    void followSessionStateFromNow();
    // Hands the session to its tear-down, which closes it unless the tab
    // moved; the session's dialogs go with this page.
    void endSession(bool closeSession);

    // While no frame came, the loading box; its cancel closes this session's
    // tab through the window's close-connection service.
    void showConnectingBoxWhileWaiting();
    // Follows the session's state: the pointer region takes input once the
    // picture is live, a fresh picture clears what the wait showed, and the
    // peer's first description reaches the toolbar and onPeerInfo.
    void followSessionState();
    // The page's own steps in followSessionState: after frameShown_ took the
    // new state (changed: it differs from before), and once the peer is known,
    // before onPeerInfo runs.
    virtual void afterFrameShownFollowed(bool /*changed*/) {}
    virtual void onPeerKnown() {}
    // A new overlay state in place of the one the wait filled.
    virtual void renewOverlayState() = 0;
    // Places the layers over the body whenever it changes size.
    virtual void layoutLayers() = 0;

    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    AppInstance &instance_;
    StartArgs args_;
    QPointer<DesktopTabController> tabController_;
    std::shared_ptr<FFI> ffi_;
    // The session's dialogs and toasts, drawn in this page's overlay.
    std::unique_ptr<SessionNotices> notices_;
    std::shared_ptr<BlockableOverlayState> overlayState_;
    QString wakelockKey_;
    BlockableOverlay *overlay_ = nullptr;
    QWidget *body_ = nullptr;
    RawPointerMouseRegion *region_ = nullptr;
    bool frameShown_ = false;
    bool peerInfoSeen_ = false;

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
