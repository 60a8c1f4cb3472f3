// The root of a remote-desktop window: readies the keyboard input source
// and shows the window's tab host.
#pragma once

#include <QWidget>

#include <nlohmann/json.hpp>

namespace velmora {

class AppInstance;
class ConnectionTabPage;

class DesktopRemoteScreen : public QWidget {
    Q_OBJECT
public:
    // params: the window's arguments (they may carry a password: never
    // shown or logged).
    DesktopRemoteScreen(AppInstance &instance, nlohmann::ordered_json params, QWidget *parent = nullptr);
    const nlohmann::ordered_json &params() const { return params_; }
    ConnectionTabPage *tabPage() const { return tabPage_; }

private:
    nlohmann::ordered_json params_;
    ConnectionTabPage *tabPage_ = nullptr;
};

} // namespace velmora
