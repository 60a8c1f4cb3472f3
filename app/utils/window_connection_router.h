// The connect entry's road into the windows: in the main window the window
// registry opens or reuses a session window; elsewhere requests go to the
// main window as "connect".
#pragma once

#include "common/connect_entry.h"

#include <functional>

namespace velmora {

class VelmoraMultiWindowManager;
class WindowServices;

class WindowConnectionRouter : public ConnectionRouter {
public:
    WindowConnectionRouter(int selfWindowId, VelmoraMultiWindowManager &manager, WindowServices &services)
        : selfWindowId_(selfWindowId), manager_(manager), services_(services) {}

    bool isMainWindow() const override { return selfWindowId_ == 0; }
    QCoro::Task<void> openSession(StartArgs request) override;
    QCoro::Task<void> callMainConnect(QVariantMap message) override;
    void windowOnTop() override;
    IDTextEditingController *idTextController() override {
        return idTextControllerLookup ? idTextControllerLookup() : nullptr;
    }
    // Finds the id field's controller of the window, when it has one.
    std::function<IDTextEditingController *()> idTextControllerLookup;

private:
    int selfWindowId_;
    VelmoraMultiWindowManager &manager_;
    WindowServices &services_;
};

} // namespace velmora
