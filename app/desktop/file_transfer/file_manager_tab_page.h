// The tab host of a file-transfer window: one tab per peer, each holding
// that peer's file manager page. It answers the window's messages (open or
// reuse a peer's tab, add dropped paths, select a peer's tab, the dock's
// queries and commands) and decides how tabs and the window close. A tab
// can run docked: its window stays hidden while the peer's remote window
// mirrors the tab's dropped-files panel.
#pragma once

#include "common/start_args.h"
#include "desktop/tabs/tab_controller.h"
#include "models/transfer_dock_link.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class DesktopTab;
class FileManagerPage;
class VelmoraImpl;

class FileManagerTabPage : public QWidget {
    Q_OBJECT
public:
    // first: the request of the window's start arguments, when they name one.
    FileManagerTabPage(AppInstance &instance, const std::optional<StartArgs> &first, QWidget *parent = nullptr);
    ~FileManagerTabPage() override;

    DesktopTabController &controller() const { return *controller_; }
    DesktopTab *tabBar() const { return tabBar_; }
    // The pages of the peer's tabs, in tab order.
    QList<FileManagerPage *> pages(const QString &id) const;

    QCoro::Task<QVariant> windowMessage(QString method, QVariant argument, int fromWindowId);
    QCoro::Task<std::optional<bool>> handleWindowCloseButton();
    // The answer to the dock for {"id", "command"}: a JSON text or null.
    QVariant dockAnswer(const WindowArgs &message);
    void hideNow();

private:
    // A tab's link: undocking it shows this window.
    TransferDockLinkPtr dockLink(bool docked);
    void addTab(const StartArgs &request);
    void openOrReuse(const StartArgs &request, bool dropped);
    QCoro::Task<void> closeTab(QString id);
    void onRemoveId();
    void clearWithoutCallback();
    void bringToFront();
    VelmoraImpl &impl() const;

    AppInstance &instance_;
    int windowId_ = -1;
    std::shared_ptr<DesktopTabController> controller_;
    DesktopTab *tabBar_ = nullptr;
};

} // namespace velmora
