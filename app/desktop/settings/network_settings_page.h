// The Network settings tab: the ID/Relay servers, the proxy, WebSocket,
// insecure TLS fallback and UDP; locked on an installed copy behind the
// Security tab's unlock card. Also the proxy dialog it opens.
#pragma once

#include "desktop/settings/settings_scroll_page.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class OverlayDialogManager;

// Opens the proxy dialog on the main window's dialog manager with the
// core's proxy record; completes once it is shown.
QCoro::Task<void> changeSocks5Proxy(AppInstance &app);

// The server the core tests for a proxy address: what follows the first
// "://", or the whole address without one.
QString proxyServerToTest(const QString &address);

class NetworkSettingsPage : public SettingsScrollPage {
    Q_OBJECT
public:
    // The server dialog opens on dialogManager.
    NetworkSettingsPage(AppInstance &app, OverlayDialogManager &dialogManager, QWidget *parent = nullptr);

    bool locked() const { return locked_; }
    bool rebuildsWhenShown() const override { return false; }
    // The core's answer whether the public server is in use; none until it came.
    std::optional<bool> usingPublicServer() const { return usingPublicServer_; }

protected:
    void build(QVBoxLayout *column) override;

private:
    QCoro::Task<void> askPublicServer();

    OverlayDialogManager &dialogManager_;
    bool locked_ = false;
    std::optional<bool> usingPublicServer_;
};

} // namespace velmora
