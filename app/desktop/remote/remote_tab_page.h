// The tab host of a remote-desktop window (each tab a RemotePage) or of a
// camera window (each tab a ViewCameraPage): one tab per session. It adds
// tabs from the window's arguments and from window messages, selects, lists
// and hands tabs over to other windows, keeps the window's tab count, and
// closes the window when its last tab goes.
#pragma once

#include "desktop/remote/remote_page.h"
#include "desktop/tabs/tab_controller.h"
#include "window_type.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class DesktopTab;
class RemoteToolbar;
class WindowFacility;
class WindowServices;

// A window message whose argument does not have the form the method needs.
class WindowMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConnectionTabPage : public QWidget {
    Q_OBJECT
public:
    using PageKind = SessionTabPage::Kind;
    // first: the request of the window's start arguments, when they name one.
    ConnectionTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent = nullptr,
                      PageKind kind = PageKind::remoteDesktop);
    ~ConnectionTabPage() override;

    PageKind pageKind() const { return kind_; }
    // The window kind of the pages: RemoteDesktop or ViewCamera.
    WindowType windowType() const;
    DesktopTabController &controller() const { return *controller_; }
    DesktopTab *tabBar() const { return tabBar_; }
    int windowId() const { return windowId_; }
    SessionViewPage *sessionPageOf(const QString &key) const;
    SessionViewPage *selectedSessionPage() const;
    // A remote-desktop window's pages; none in a camera window.
    RemotePage *pageOf(const QString &key) const;
    RemotePage *selectedPage() const;

    // The handler of this window's messages (installed with the window set).
    QCoro::Task<QVariant> remoteMethodHandler(QString method, QVariant argument, int fromWindowId);

    // Whether the window may close (asked by the tab bar's close flow).
    QCoro::Task<std::optional<bool>> handleWindowCloseButton();

    // Seam for the step that follows: the end-of-connection note shown
    // before a tab closes (answers true when the user cancelled).
    std::function<QCoro::Task<bool>(QString key)> tryShowAuditDialogCloseCancelled;

private:
    // Adds the session tab of the request; an existing tab of the peer is
    // selected instead.
    void addSessionTab(const StartArgs &request);
    void closeTabByButton(const QString &key);
    // Makes the toolbar of the tab of the key, with the tab's toolbar state.
    template <typename Page> std::function<RemoteToolbar *(Page &)> toolbarBuilderFor(const QString &key);
    void onSelected(const QString &key);
    void onRemoveId(int index, const QString &key);
    int updateRemoteCount();
    QCoro::Task<void> windowCloseLoop();
    QCoro::Task<void> placeNewConnection(QString peerId, int preSessionCount, std::optional<int> display,
                                         std::optional<QRectF> screenRect);
    VelmoraImpl &impl() const;

    AppInstance &instance_;
    PageKind kind_;
    int windowId_ = -1;
    std::shared_ptr<DesktopTabController> controller_;
    WindowFacility *facility_ = nullptr;
    DesktopTab *tabBar_ = nullptr;
    WindowServices *services_ = nullptr; // the instance's
    bool closeLoopRunning_ = false;
};

} // namespace velmora
