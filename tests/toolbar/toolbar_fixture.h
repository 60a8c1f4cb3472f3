// A remote tab of a fresh simulated peer with its toolbar shown, for the
// toolbar's and its menus' tests.
#pragma once

#include "remote_window/remote_window_fixture.h"

#include "desktop/toolbar/remote_toolbar.h"
#include "desktop/toolbar/remote_toolbar_state.h"

namespace velmora::testing {

class ToolbarSessionTest : public RemoteWindowTest {
protected:
    // A fresh peer per case, so stored options of one case never reach another.
    QString peer(const nlohmann::json &extra = nlohmann::json::object()) {
        static int n = 0;
        const std::string id = "tb-" + std::to_string(++n) + "-" + peerA_;
        addSimPeer(simPeer(id, extra));
        return QString::fromStdString(id);
    }

    // Opens the peer and waits for its toolbar to be shown.
    RemoteToolbar *openToolbar(const QString &peerId, QSize windowSize = {1000, 700}) {
        windowId_ = open(peerId);
        AppInstance *sub = windows_->instance(windowId_);
        if (!sub) return nullptr;
        sub->window().resize(windowSize);
        page_ = livePage(windowId_, peerId);
        if (!page_) return nullptr;
        settleUntil([&] {
            auto *t = page_->toolbar();
            return t && t->ready() && t->state().initialized() && t->content() && t->content()->isVisible();
        });
        settleFor(50);
        return page_->toolbar();
    }
    RemotePage *openPage(const QString &peerId, QSize windowSize = {1000, 700}) {
        return openToolbar(peerId, windowSize) ? page_ : nullptr;
    }
    // Ends the tab's session, for tables that open one peer per case.
    void closeSession(const QString &peerId) {
        call(windowId_, "onDestroy", QVariant());
        settleUntil([&] { return core().peerGetSessionsCount(peerId, 0) == 0; });
    }

    int windowId_ = -1;
    RemotePage *page_ = nullptr;
};

} // namespace velmora::testing
