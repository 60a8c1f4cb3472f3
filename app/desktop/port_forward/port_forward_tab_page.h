// The tab host of the port-forward window: one tab per peer, each a
// PortForwardPage with a session of its own. It answers the window's
// messages: a request for a peer that has a tab only raises the window.
#pragma once

#include "common/start_args.h"

#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class DesktopTab;
class DesktopTabController;
class PortForwardPage;

class PortForwardTabPage : public QWidget {
    Q_OBJECT
public:
    // first: the request of the window's start arguments, when they make one.
    PortForwardTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent = nullptr);

    // The tab a window argument map asks for: an "isRDP" that is missing or
    // not true or false opens the tunnel; none (the reason logged, never
    // the arguments) when the map names no peer.
    static std::optional<StartArgs> requestOf(WindowArgs args);
    ~PortForwardTabPage() override;

    DesktopTabController &controller() const { return *controller_; }
    DesktopTab *tabBar() const { return tabBar_; }
    PortForwardPage *pageOf(const QString &peerId) const;

    QVariant windowMessage(const QString &method, const QVariant &argument, int fromWindowId);
    // Adds the peer's tab; a peer that has one keeps it as it is.
    void addTab(const StartArgs &request);

protected:
    void showEvent(QShowEvent *e) override;

private:
    AppInstance &instance_;
    int windowId_ = -1;
    std::shared_ptr<DesktopTabController> controller_;
    DesktopTab *tabBar_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace velmora
